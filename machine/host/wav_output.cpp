/*
 * Keeps a WAV file as long as the host clock says it should be. The writer thread and the callers
 * of wav_output_render_to share the file and its frame count under sound_chip_guard, each
 * rendering only the frames still missing. The header goes out first with zero lengths and is
 * rewritten with the real ones at the stop.
 */
#include "machine/host/wav_output.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "machine/host/audio.h"
#include "machine/host/host_machine.h"
#include "machine/host/sound_chip.h"

namespace {

// Under sound_chip_guard.
FILE* wav = nullptr;
uint64_t wav_start_us = 0;
uint64_t wav_frames = 0;
std::thread writer;
std::condition_variable wake;
bool writer_stop = false;

// Worked out from the whole time since the start, so rounding never adds up; at 44,100 Hz, say,
// 50,000 us give 2205 frames. An earlier time gives 0 instead of wrapping.
uint64_t frames_at(uint64_t us) {
    return us <= wav_start_us ? 0 : (us - wav_start_us) * sound_sample_rate / 1000000;
}

void put_le(uint8_t* at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void write_header(uint32_t frames) {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF length leaves out its own first 8 bytes: 100 frames give 236 here and 200 for the
    // data.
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

void keep_up() {
    std::unique_lock<std::mutex> lock(sound_chip_guard);
    while (!writer_stop) {
        if (sound_chip_idle())
            wake.wait(lock);
        else
            wake.wait_for(lock, std::chrono::milliseconds(50));
        // Tested again because the output may have gone idle during the wait, which releases the
        // guard.
        if (wav != nullptr && !sound_chip_idle()) wav_output_render_to(host_clock_us());
    }
}

}  // namespace

bool wav_output_start(const char* path) {
    {
        std::lock_guard<std::mutex> lock(sound_chip_guard);
        wav = host_fopen_write_cloexec(path);  // not for child programs
        if (wav == nullptr) return false;
        wav_start_us = host_clock_us();
        wav_frames = 0;
        write_header(0);
        // Cleared before the thread starts, or a restart after a stop would end it at once.
        writer_stop = false;
    }
    writer = std::thread(keep_up);
    return true;
}

void wav_output_stop() {
    if (writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(sound_chip_guard);
            writer_stop = true;
        }
        wake.notify_all();
        // Joined without the guard, which keep_up must retake to leave its wait.
        writer.join();
    }
    std::lock_guard<std::mutex> lock(sound_chip_guard);
    if (wav == nullptr) return;
    wav_output_render_to(host_clock_us());
    write_header(static_cast<uint32_t>(wav_frames));
    std::fclose(wav);
    wav = nullptr;
}

void wav_output_render_to(uint64_t time_us) {
    const uint64_t want = frames_at(time_us);
    int16_t block[4096];
    while (wav_frames < want) {
        // A gap of 10,000 frames goes out as 4096, 4096 and 1808.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want - wav_frames, 4096));
        sound_chip_render(block, n);
        std::fwrite(block, sizeof(int16_t), n, wav);
        wav_frames += n;
    }
}

void wav_output_wake() {
    wake.notify_all();
}
