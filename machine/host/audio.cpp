#include "machine/host/audio.h"

#include <SDL2/SDL.h>
#include <adplug/nemuopl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#include "machine/hardware.h"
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

// A card that has been silent for a second (music off, every note decayed) is not synthesised:
// the output idles, with no rendering and no wake-ups, until the next key-on. The chip and the
// output stage keep their state meanwhile, so the sound goes on from the same silence.
constexpr uint64_t idle_after_frames = sound_sample_rate;
bool idle = false;
uint64_t silent_frames = 0;  // exact 0 samples in a row, after the output stage
uint8_t key_registers[9];    // B0h-B8h as last written, for the key-on edges
uint8_t rhythm_register = 0;

// Device output: writes wait in a queue until the callback renders up to their time.
struct QueuedWrite {
    uint64_t time_us;
    uint8_t reg;
    uint8_t value;
};
std::deque<QueuedWrite> queue;
// Opened, closed while idle and opened again by the keeper thread, so that neither the
// program's start nor the card's writes wait for the sound system.
std::atomic<SDL_AudioDeviceID> device{0};
std::thread device_keeper;
std::condition_variable keeper_wake;
bool keeper_stop = false;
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
// the next write nor the end has minutes of sound to make at once; while the output idles it
// sleeps until a write or the end, which fill the gap with silence.
std::thread wav_writer;
std::condition_variable wav_wake;
bool wav_writer_stop = false;

// Does this write start a note (a key bit going on)?
bool starts_note(uint8_t reg, uint8_t value) {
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

void chip_write(uint8_t reg, uint8_t value) {
    if (reg == 0x01) waveforms_enabled = value & 0x20;
    // A real OPL2 ignores waveform writes while they are disabled; the emulator would not.
    if (reg >= 0xE0 && reg <= 0xF5 && !waveforms_enabled) return;
    if (reg >= 0x02 && reg <= 0x04) return;  // timers: no sound, only a place in its queue
    chip->write(reg, value);
}

void render(int16_t* mono, size_t frames) {
    if (frames == 0) return;
    if (idle) {
        std::memset(mono, 0, frames * sizeof(int16_t));
        return;
    }
    stereo.resize(frames * 2);
    chip->update(stereo.data(), static_cast<int>(frames));
    for (size_t i = 0; i < frames; ++i) mono[i] = stereo[2 * i];
    apply_high_pass(output_stage, mono, frames);
    size_t last_sound = frames;
    while (last_sound > 0 && mono[last_sound - 1] == 0) --last_sound;
    silent_frames = last_sound == 0 ? silent_frames + frames : frames - last_sound;
    if (silent_frames >= idle_after_frames) {
        idle = true;
        keeper_wake.notify_all();  // the device can close
    }
}

// The next key-on ends the idling; the writes in between went straight to the chip.
void wake_from_idle() {
    idle = false;
    silent_frames = 0;
    clock_anchored = false;  // a new stream: its frame 0 is when it starts again
    frames_played = 0;
    keeper_wake.notify_all();
    wav_wake.notify_all();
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
    const bool note = starts_note(reg, value);
    if (output == SoundOutput::wav) {
        wav_render_to(time_us);
        if (note && idle) wake_from_idle();
        chip_write(reg, value);
    } else if (output == SoundOutput::device) {
        if (idle) {
            // Nothing renders: the write takes effect at once, and a note wakes the output.
            chip_write(reg, value);
            if (note) wake_from_idle();
            return;
        }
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
    if (!chip || idle) {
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
// or card is there; the terminal shows the screen, so they are kept quiet while starting and
// opening. (Child programs get descriptors of their own, not this one.)
class QuietStandardError {
   public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null_fd >= 0) dup2(null_fd, 2);
        if (null_fd >= 0) close(null_fd);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

   private:
    int saved_ = -1;
};

// SDL and the sound libraries under it are some fifty shared libraries: loaded with the
// program they would hold its start up by several milliseconds, so the keeper loads them
// when it starts the sound system. They stay loaded to the end.
struct SdlAudio {
    decltype(&SDL_SetHint) set_hint;
    decltype(&SDL_InitSubSystem) init_sub_system;
    decltype(&SDL_QuitSubSystem) quit_sub_system;
    decltype(&SDL_OpenAudioDevice) open_audio_device;
    decltype(&SDL_PauseAudioDevice) pause_audio_device;
    decltype(&SDL_CloseAudioDevice) close_audio_device;
    decltype(&SDL_TLSCleanup) tls_cleanup;
};
SdlAudio sdl{};
std::atomic<bool> sdl_started{false};  // the subsystem is up: sound_stop quits it

template <typename Function>
bool find(void* library, const char* name, Function* out) {
    *out = reinterpret_cast<Function>(dlsym(library, name));
    return *out != nullptr;
}

bool load_sdl() {
    if (sdl.close_audio_device != nullptr) return true;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    SdlAudio found{};
    if (!find(library, "SDL_SetHint", &found.set_hint) ||
        !find(library, "SDL_InitSubSystem", &found.init_sub_system) ||
        !find(library, "SDL_QuitSubSystem", &found.quit_sub_system) ||
        !find(library, "SDL_OpenAudioDevice", &found.open_audio_device) ||
        !find(library, "SDL_PauseAudioDevice", &found.pause_audio_device) ||
        !find(library, "SDL_CloseAudioDevice", &found.close_audio_device) ||
        !find(library, "SDL_TLSCleanup", &found.tls_cleanup))
        return false;
    sdl = found;
    return true;
}

bool start_sound_system() {
    QuietStandardError quiet;
    if (!load_sdl()) return false;
    sdl.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl.init_sub_system(SDL_INIT_AUDIO) != 0) return false;
    sdl_started.store(true);
    return true;
}

SDL_AudioDeviceID open_device() {
    QuietStandardError quiet;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = sound_sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = audio_callback;
    const SDL_AudioDeviceID id = sdl.open_audio_device(nullptr, 0, &want, &have, 0);
    if (id != 0) sdl.pause_audio_device(id, 0);
    return id;
}

// Starts the sound system beside the program, then keeps the device open while there is
// sound and closed while the output idles. Opening and closing wait for SDL's audio thread,
// which takes chip_guard in the callback: they run with the guard let go.
void keep_device() {
    // SDL keeps an error message per thread, which it frees only on its own threads.
    struct ForgetThreadData {
        ~ForgetThreadData() {
            if (sdl.tls_cleanup != nullptr) sdl.tls_cleanup();
        }
    } forget;
    if (!start_sound_system()) {
        std::lock_guard<std::mutex> lock(chip_guard);
        output = SoundOutput::none;  // no sound on this machine: stay silent
        queue.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(chip_guard);
    while (!keeper_stop) {
        const SDL_AudioDeviceID open_id = device.load();
        if (!idle && open_id == 0) {
            lock.unlock();
            const SDL_AudioDeviceID id = open_device();
            lock.lock();
            if (id == 0) {
                output = SoundOutput::none;
                queue.clear();
                break;
            }
            device.store(id);
        } else if (idle && open_id != 0) {
            lock.unlock();
            sdl.close_audio_device(open_id);
            lock.lock();
            device.store(0);
        } else {
            keeper_wake.wait(lock);
        }
    }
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
        idle = false;
        silent_frames = 0;
        std::memset(key_registers, 0, sizeof key_registers);
        rhythm_register = 0;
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
        } else {
            output = SoundOutput::device;  // the writes queue until the device plays them
            keeper_stop = false;
        }
    }
    if (output == SoundOutput::wav) {
        wav_writer_stop = false;
        wav_writer = std::thread([] {
            std::unique_lock<std::mutex> lock(chip_guard);
            while (!wav_writer_stop) {
                if (idle)
                    wav_wake.wait(lock);
                else
                    wav_wake.wait_for(lock, std::chrono::milliseconds(50));
                if (wav != nullptr && !idle) wav_render_to(host_clock_us());
            }
        });
    }
    if (output == SoundOutput::device) {
        // The keeper takes no signals, nor does SDL's audio thread that it starts.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        device_keeper = std::thread(keep_device);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (output != SoundOutput::none) opl2_card_add_listener(on_card_write);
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
    if (device_keeper.joinable()) {
        {
            std::lock_guard<std::mutex> lock(chip_guard);
            keeper_stop = true;
        }
        keeper_wake.notify_all();
        device_keeper.join();  // waits for the sound system's start, if it is still going
        const SDL_AudioDeviceID id = device.exchange(0);
        if (id != 0) sdl.close_audio_device(id);  // waits for a running callback
        if (sdl_started.exchange(false)) sdl.quit_sub_system(SDL_INIT_AUDIO);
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
    return device.load() != 0;
}

bool sound_output_idle() {
    std::lock_guard<std::mutex> lock(chip_guard);
    return idle;
}
