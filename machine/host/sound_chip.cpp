#include "machine/host/sound_chip.h"

#include <adplug/nemuopl.h>

#include <cstring>
#include <memory>

#include "machine/hardware.h"
#include "machine/host/audio.h"
#include "machine/host/high_pass.h"

std::mutex sound_chip_guard;

namespace {

constexpr uint64_t idle_after_frames = sound_sample_rate;
// The emulator renders in stereo; the card is mono. A block of this many frames at a time.
constexpr size_t block_frames = 1024;

std::unique_ptr<CNemuopl> chip;
bool waveforms_enabled = false;  // register 01h bit 5
HighPass output_stage;           // both outputs go through it, as out of a card's socket
bool idle = false;
uint64_t silent_frames = 0;  // exact 0 samples in a row, after the output stage
uint8_t key_registers[9];    // B0h-B8h as last written, for the key-on edges
uint8_t rhythm_register = 0;
int16_t stereo[block_frames * 2];

// Counts the exact 0 samples at the end of a block into the silence.
void note_silence(const int16_t* mono, size_t frames) {
    size_t last_sound = frames;
    while (last_sound > 0 && mono[last_sound - 1] == 0) --last_sound;
    silent_frames = last_sound == 0 ? silent_frames + frames : frames - last_sound;
}

}  // namespace

void sound_chip_start() {
    chip = std::make_unique<CNemuopl>(sound_sample_rate);
    chip->init();
    waveforms_enabled = false;
    output_stage = HighPass{};
    idle = false;
    silent_frames = 0;
    std::memset(key_registers, 0, sizeof key_registers);
    rhythm_register = 0;
}

void sound_chip_stop() {
    chip.reset();
}

bool sound_chip_running() {
    return chip != nullptr;
}

bool sound_chip_starts_note(uint8_t reg, uint8_t value) {
    if (reg >= opl_key_block && reg <= opl_key_block + 8) {
        uint8_t& last = key_registers[reg - opl_key_block];
        const bool rising = (value & opl_key_on_bit) && !(last & opl_key_on_bit);
        last = value;
        return rising;
    }
    if (reg == opl_rhythm) {
        // Bit 5 rhythm mode, bits 4-0 the five drums' keys.
        const uint8_t keys = (value & 0x20) ? value & 0x1F : 0;
        const uint8_t last = (rhythm_register & 0x20) ? rhythm_register & 0x1F : 0;
        rhythm_register = value;
        return (keys & ~last) != 0;
    }
    return false;
}

void sound_chip_write(uint8_t reg, uint8_t value) {
    if (reg == 0x01) waveforms_enabled = value & 0x20;
    // A real OPL2 ignores waveform writes while they are disabled; the emulator would not.
    if (reg >= 0xE0 && reg <= 0xF5 && !waveforms_enabled) return;
    if (reg >= 0x02 && reg <= 0x04) return;  // timers: no sound, only a place in its queue
    chip->write(reg, value);
}

bool sound_chip_render(int16_t* mono, size_t frames) {
    if (frames == 0) return false;
    if (idle) {
        std::memset(mono, 0, frames * sizeof(int16_t));
        return false;
    }
    for (size_t done = 0; done < frames;) {
        const size_t n = frames - done < block_frames ? frames - done : block_frames;
        chip->update(stereo, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) mono[done + i] = stereo[2 * i];
        done += n;
    }
    apply_high_pass(output_stage, mono, frames);
    note_silence(mono, frames);
    if (silent_frames < idle_after_frames) return false;
    idle = true;
    return true;
}

bool sound_chip_idle() {
    return idle;
}

void sound_chip_wake() {
    idle = false;
    silent_frames = 0;
}
