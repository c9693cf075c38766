#include "machine/host/audio_device.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "machine/host/audio.h"
#include "machine/host/host_machine.h"
#include "machine/host/sound_chip.h"

namespace {

// Frames the device asks for at a time: the music starts about this late, and the callback
// and the emulator's working set come round this seldom.
constexpr int device_frames = 2048;

struct QueuedWrite {
    uint64_t time_us;
    uint8_t reg;
    uint8_t value;
};
// A ring of the writes not yet played, under sound_chip_guard; when full the oldest goes.
constexpr size_t queue_limit = 1 << 16;
QueuedWrite queue[queue_limit];
size_t queue_head = 0, queue_count = 0;

std::atomic<SDL_AudioDeviceID> device{0};
std::thread keeper;
std::condition_variable keeper_wake;
// Under sound_chip_guard.
bool keeper_stop = false;
bool gave_up = false;
bool clock_anchored = false;
uint64_t anchor_us = 0;      // host time of stream frame 0
uint64_t frames_played = 0;  // frames handed to the device so far

void clear_queue() {
    queue_head = queue_count = 0;
}

void push_write(const QueuedWrite& w) {
    if (queue_count == queue_limit) {
        queue_head = (queue_head + 1) % queue_limit;
        --queue_count;
    }
    queue[(queue_head + queue_count++) % queue_limit] = w;
}

uint64_t frames_at(uint64_t us, uint64_t origin_us) {
    return us <= origin_us ? 0 : (us - origin_us) * sound_sample_rate / 1000000;
}

// Frame k of the stream stands for host time anchor + k / rate, so a write lands in the
// output at its own time, about one buffer after it was made. The anchor is set again when
// the device's clock and the host's drift apart by more than a few buffers.
void audio_callback(void*, Uint8* stream, int length) {
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const size_t frames = static_cast<size_t>(length) / sizeof(int16_t);
    std::lock_guard<std::mutex> lock(sound_chip_guard);
    if (!sound_chip_running() || sound_chip_idle()) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    constexpr int64_t drift_limit_us = 4ll * device_frames * 1000000 / sound_sample_rate;
    const uint64_t start = frames_played;
    const uint64_t end = start + frames;
    const int64_t now = static_cast<int64_t>(host_clock_us());
    const int64_t end_us = static_cast<int64_t>(end * 1000000 / sound_sample_rate);
    const int64_t drift = now - (static_cast<int64_t>(anchor_us) + end_us);
    if (!clock_anchored || drift > drift_limit_us || drift < -drift_limit_us) {
        clock_anchored = true;
        anchor_us = now > end_us ? static_cast<uint64_t>(now - end_us) : 0;
    }
    bool began_idling = false;
    for (uint64_t done = start; done < end;) {
        while (queue_count > 0 && frames_at(queue[queue_head].time_us, anchor_us) <= done) {
            sound_chip_write(queue[queue_head].reg, queue[queue_head].value);
            queue_head = (queue_head + 1) % queue_limit;
            --queue_count;
        }
        uint64_t next = end;
        if (queue_count > 0) next = std::min(end, frames_at(queue[queue_head].time_us, anchor_us));
        began_idling |= sound_chip_render(out + (done - start), static_cast<size_t>(next - done));
        done = next;
    }
    frames_played = end;
    if (began_idling) keeper_wake.notify_all();  // the device can close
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
std::atomic<bool> sdl_started{false};  // the subsystem is up: audio_device_stop quits it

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
    want.samples = device_frames;
    want.callback = audio_callback;
    const SDL_AudioDeviceID id = sdl.open_audio_device(nullptr, 0, &want, &have, 0);
    if (id != 0) sdl.pause_audio_device(id, 0);
    return id;
}

void give_up() {
    gave_up = true;  // no sound on this machine: stay silent
    clear_queue();
}

// Opening and closing wait for SDL's audio thread, which takes sound_chip_guard in the
// callback: they run with the guard let go.
void keep_device() {
    // SDL keeps an error message per thread, which it frees only on its own threads.
    struct ForgetThreadData {
        ~ForgetThreadData() {
            if (sdl.tls_cleanup != nullptr) sdl.tls_cleanup();
        }
    } forget;
    if (!start_sound_system()) {
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        give_up();
        return;
    }
    std::unique_lock<std::mutex> lock(sound_chip_guard);
    while (!keeper_stop) {
        const SDL_AudioDeviceID open_id = device.load();
        const bool idle = sound_chip_idle();
        if (!idle && open_id == 0) {
            lock.unlock();
            const SDL_AudioDeviceID id = open_device();
            lock.lock();
            if (id == 0) {
                give_up();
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

void audio_device_start() {
    {
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        clear_queue();
        clock_anchored = false;
        frames_played = 0;
        keeper_stop = false;
        gave_up = false;
    }
    // The keeper takes no signals, nor does SDL's audio thread that it starts.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    keeper = std::thread(keep_device);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void audio_device_stop() {
    if (!keeper.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        keeper_stop = true;
    }
    keeper_wake.notify_all();
    keeper.join();  // waits for the sound system's start, if it is still going
    const SDL_AudioDeviceID id = device.exchange(0);
    if (id != 0) sdl.close_audio_device(id);  // waits for a running callback
    if (sdl_started.exchange(false)) sdl.quit_sub_system(SDL_INIT_AUDIO);
    std::lock_guard<std::mutex> lock(sound_chip_guard);
    clear_queue();
}

void audio_device_take_write(uint64_t time_us, uint8_t reg, uint8_t value, bool note) {
    if (gave_up) return;
    if (sound_chip_idle()) {
        // Nothing renders: the write takes effect at once, and a note wakes the output.
        sound_chip_write(reg, value);
        if (!note) return;
        sound_chip_wake();
        clock_anchored = false;  // a new stream: its frame 0 is when it starts again
        frames_played = 0;
        keeper_wake.notify_all();
        return;
    }
    push_write({time_us, reg, value});
}

bool audio_device_open() {
    return device.load() != 0;
}

bool audio_device_gave_up() {
    return gave_up;
}
