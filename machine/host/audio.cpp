#include "machine/host/audio.h"

#include <SDL2/SDL.h>
#include <adplug/nemuopl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/host/dro_capture.h"
#include "machine/host/high_pass.h"
#include "machine/host/host_machine.h"
#include "machine/host/opl2_card.h"

namespace {

// The chip emulator and everything the audio callback shares with the card's writes.
std::mutex chip_guard;
std::unique_ptr<CNemuopl> chip;
bool waveforms_enabled = false;  // register 01h bit 5
HighPass output_stage;           // both outputs go through it, as out of a card's socket
SoundOutput output = SoundOutput::none;
bool started = false;

// Device output: writes wait in a queue until the callback renders up to their time.
struct QueuedWrite {
    uint64_t time_us;
    uint8_t reg;
    uint8_t value;
};
std::deque<QueuedWrite> queue;
SDL_AudioDeviceID device = 0;
bool clock_anchored = false;
uint64_t anchor_us = 0;      // host time of stream frame 0
uint64_t frames_played = 0;  // frames handed to the device so far
constexpr size_t queue_limit = 1 << 16;

// WAV output: rendered as the writes come, on the host clock.
FILE* wav = nullptr;
uint64_t wav_start_us = 0;
uint64_t wav_frames = 0;
std::vector<int16_t> stereo;
// Keeps the file up to the clock while no writes come (music off, no card), so that neither
// the next write nor the end has minutes of sound to make at once.
std::thread wav_writer;
std::condition_variable wav_wake;
bool wav_writer_stop = false;

void chip_write(uint8_t reg, uint8_t value) {
    if (reg == 0x01) waveforms_enabled = value & 0x20;
    // A real OPL2 ignores waveform writes while they are disabled; the emulator would not.
    if (reg >= 0xE0 && reg <= 0xF5 && !waveforms_enabled) return;
    if (reg >= 0x02 && reg <= 0x04) return;  // timers: no sound, only a place in its queue
    chip->write(reg, value);
}

void render(int16_t* mono, size_t frames) {
    if (frames == 0) return;
    stereo.resize(frames * 2);
    chip->update(stereo.data(), static_cast<int>(frames));
    for (size_t i = 0; i < frames; ++i) mono[i] = stereo[2 * i];
    apply_high_pass(output_stage, mono, frames);
}

uint64_t frames_at(uint64_t us, uint64_t origin_us) {
    return us <= origin_us ? 0 : (us - origin_us) * sound_sample_rate / 1000000;
}

void wav_render_to(uint64_t time_us) {
    const uint64_t want = frames_at(time_us, wav_start_us);
    if (want <= wav_frames) return;
    std::vector<int16_t> block;
    while (wav_frames < want) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want - wav_frames, 4096));
        block.resize(n);
        render(block.data(), n);
        std::fwrite(block.data(), sizeof(int16_t), n, wav);
        wav_frames += n;
    }
}

void put_le(uint8_t* at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void wav_header(uint32_t frames) {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + frames * 2, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, 1, 2);  // mono
    put_le(h + 24, sound_sample_rate, 4);
    put_le(h + 28, sound_sample_rate * 2, 4);
    put_le(h + 32, 2, 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, frames * 2, 4);
    std::fseek(wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, wav);
    std::fseek(wav, 0, SEEK_END);
}

void on_card_write(uint64_t time_us, uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> lock(chip_guard);
    if (!chip) return;
    if (output == SoundOutput::wav) {
        wav_render_to(time_us);
        chip_write(reg, value);
    } else if (output == SoundOutput::device) {
        if (queue.size() >= queue_limit) queue.pop_front();
        queue.push_back({time_us, reg, value});
    }
}

// Frame k of the stream stands for host time anchor + k / rate, so a write lands in the
// output at its own time, about one buffer after it was made. The anchor is set again when
// the device's clock and the host's drift apart by more than a few buffers.
void audio_callback(void*, Uint8* stream, int length) {
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const size_t frames = static_cast<size_t>(length) / sizeof(int16_t);
    std::lock_guard<std::mutex> lock(chip_guard);
    if (!chip) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    const uint64_t start = frames_played;
    const uint64_t end = start + frames;
    const int64_t now = static_cast<int64_t>(host_clock_us());
    const int64_t end_us = static_cast<int64_t>(end * 1000000 / sound_sample_rate);
    const int64_t drift = now - (static_cast<int64_t>(anchor_us) + end_us);
    if (!clock_anchored || drift > 200000 || drift < -200000) {
        clock_anchored = true;
        anchor_us = now > end_us ? static_cast<uint64_t>(now - end_us) : 0;
    }
    uint64_t done = start;
    for (;;) {
        while (!queue.empty() && frames_at(queue.front().time_us, anchor_us) <= done) {
            chip_write(queue.front().reg, queue.front().value);
            queue.pop_front();
        }
        uint64_t next = end;
        if (!queue.empty()) next = std::min(end, frames_at(queue.front().time_us, anchor_us));
        render(out + (done - start), static_cast<size_t>(next - done));
        done = next;
        if (done >= end) break;
    }
    frames_played = end;
}

// SDL and the sound libraries below it may complain on standard error when no sound server
// or card is there; the terminal shows the screen, so they are kept quiet while opening.
bool open_device() {
    std::fflush(stderr);
    const int saved = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null_fd >= 0) dup2(null_fd, 2);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ok) {
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = sound_sample_rate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = audio_callback;
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        ok = device != 0;
        if (!ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    return ok;
}

}  // namespace

SoundSettings sound_settings_from_environment(std::string* problem) {
    SoundSettings s;
    problem->clear();
    const char* audio = std::getenv("INSTALLER_AUDIO");
    const std::string value = audio != nullptr ? audio : "auto";
    if (value == "auto" || value.empty()) {
        s.output = SoundOutput::device;
    } else if (value == "none") {
        s.output = SoundOutput::none;
    } else if (value.rfind("wav:", 0) == 0 && value.size() > 4) {
        s.output = SoundOutput::wav;
        s.wav_path = value.substr(4);
    } else {
        s.output = SoundOutput::none;
        *problem = "INSTALLER_AUDIO=" + value + ": expected auto, none or wav:FILE; no sound";
    }
    const char* capture = std::getenv("INSTALLER_OPL_CAPTURE");
    if (capture != nullptr) s.capture_path = capture;
    return s;
}

bool sound_card_from_environment(std::string* problem) {
    problem->clear();
    const char* card = std::getenv("INSTALLER_CARD");
    const std::string value = card != nullptr ? card : "opl2";
    if (value == "opl2" || value.empty()) return true;
    if (value == "none") return false;
    *problem = "INSTALLER_CARD=" + value + ": expected opl2 or none; using opl2";
    return true;
}

void sound_start(const SoundSettings& settings) {
    sound_stop();
    host_add_exit_hook(sound_stop);  // a machine built afresh has none; a second runs idle
    started = true;
    if (!settings.capture_path.empty() && !dro_capture_start(settings.capture_path.c_str()))
        std::fprintf(stderr, "INSTALLER_OPL_CAPTURE: cannot create %s\n",
                     settings.capture_path.c_str());
    if (settings.output == SoundOutput::none) return;
    {
        std::lock_guard<std::mutex> lock(chip_guard);
        chip = std::make_unique<CNemuopl>(sound_sample_rate);
        chip->init();
        waveforms_enabled = false;
        output_stage = HighPass{};
        queue.clear();
        clock_anchored = false;
        frames_played = 0;
        output = SoundOutput::none;
        if (settings.output == SoundOutput::wav) {
            wav = host_fopen_write_cloexec(settings.wav_path.c_str());  // not for child programs
            if (wav == nullptr) {
                std::fprintf(stderr, "INSTALLER_AUDIO: cannot create %s\n",
                             settings.wav_path.c_str());
            } else {
                output = SoundOutput::wav;
                wav_start_us = host_clock_us();
                wav_frames = 0;
                wav_header(0);
            }
        }
    }
    if (output == SoundOutput::wav) {
        wav_writer_stop = false;
        wav_writer = std::thread([] {
            std::unique_lock<std::mutex> lock(chip_guard);
            while (!wav_writer_stop) {
                wav_wake.wait_for(lock, std::chrono::milliseconds(50));
                if (wav != nullptr) wav_render_to(host_clock_us());
            }
        });
    }
    if (settings.output == SoundOutput::device) {
        if (!open_device()) return;  // no sound on this machine: stay silent
        std::lock_guard<std::mutex> lock(chip_guard);
        output = SoundOutput::device;
    }
    opl2_card_add_listener(on_card_write);
    if (device != 0) SDL_PauseAudioDevice(device, 0);
}

void sound_start_from_environment() {
    std::string problem;
    const SoundSettings settings = sound_settings_from_environment(&problem);
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    sound_start(settings);
}

void sound_stop() {
    if (!started) return;
    started = false;
    opl2_card_remove_listener(on_card_write);
    if (device != 0) {
        SDL_CloseAudioDevice(device);  // waits for a running callback
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (wav_writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(chip_guard);
            wav_writer_stop = true;
        }
        wav_wake.notify_all();
        wav_writer.join();
    }
    {
        std::lock_guard<std::mutex> lock(chip_guard);
        if (wav != nullptr) {
            wav_render_to(host_clock_us());
            wav_header(static_cast<uint32_t>(wav_frames));
            std::fclose(wav);
            wav = nullptr;
        }
        output = SoundOutput::none;
        queue.clear();
        chip.reset();
    }
    dro_capture_stop();
}

bool sound_device_open() {
    return device != 0;
}
