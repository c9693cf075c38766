/*
 * Links the text screen and the DAC to the renderer. Changes to the screen raise a generation
 * number, and the renderer sleeps in host_wait_display_change until that number differs from the
 * one it last saw, its deadline passes or it is woken. The DAC is read through a function pointer
 * that video_memory_attach clears, so the reader has to be set after it.
 */
#include "machine/host/video_memory.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "machine/emulated/text_video.h"
#include "machine/host/host_internal.h"
#include "machine/host/timer_chip.h"
#include "machine/machine.h"

namespace {

DacReader dac_reader = nullptr;

// What the renderer waits on; it only rises, so it outlives the resets.
std::atomic<uint32_t> video_generation{0};
std::atomic<int> display_waiters{0};
std::mutex display_mutex;
std::condition_variable display_cv;
std::atomic<bool> display_wake{false};
std::atomic<uint32_t> redraw_requests{0};

}  // namespace

void text_video_changed() {
    video_generation.fetch_add(1);
    // The count rises before this test, while a waiter registers before testing the count, so one
    // of them always sees the other. Taking the mutex keeps the notification from falling between
    // a waiter's test and its sleep.
    if (display_waiters.load() > 0) {
        std::lock_guard<std::mutex> lock(display_mutex);
        display_cv.notify_all();
    }
}

void video_memory_attach() {
    dac_reader = nullptr;
    text_video_reset();
}

// --- host_machine.h ------------------------------------------------------------------------

uint8_t* host_video_memory() {
    return text_video_cells();
}

void host_copy_video(uint8_t out[video_memory_size]) {
    for (int i = 0; i < video_memory_size; ++i) out[i] = text_video_load_cell(i);
}

uint32_t host_video_generation() {
    return video_generation.load();
}

void host_notify_display() {
    text_video_changed();
}

uint32_t host_wait_display_change(uint32_t seen, uint64_t deadline_us) {
    if (host_virtual_time()) return video_generation.load();
    std::unique_lock<std::mutex> lock(display_mutex);
    display_waiters.fetch_add(1);
    display_cv.wait_until(lock, timer_chip_real_time(deadline_us),
                          [&] { return video_generation.load() != seen || display_wake.load(); });
    display_waiters.fetch_sub(1);
    // A wake sent while nobody waits stays set and ends the next wait at once; clearing it here
    // keeps it from ending later ones too.
    display_wake.store(false);
    return video_generation.load();
}

void host_request_redraw() {
    // Counted before the generation rises, so a renderer woken by the new generation already finds
    // the request.
    redraw_requests.fetch_add(1);
    text_video_changed();
}

uint32_t host_redraw_requests() {
    return redraw_requests.load();
}

void host_wake_display_waiters() {
    std::lock_guard<std::mutex> lock(display_mutex);
    display_wake.store(true);
    display_cv.notify_all();
}

HostCursor host_cursor() {
    const TextCursor t = text_video_cursor();
    HostCursor c;
    c.row = t.row;
    c.column = t.column;
    c.start = t.start;
    c.end = t.end;
    // Bit 5 of the start line hides the cursor, and so does a start below the end: 6-7 shows, 7-6
    // does not.
    c.visible = (c.start & 0x20) == 0 && (c.start & 0x1F) <= (c.end & 0x1F);
    return c;
}

uint8_t host_video_mode() {
    return text_video_mode();
}

uint32_t host_beep_count() {
    return text_video_beep_count();
}

void host_set_dac_reader(DacReader reader) {
    dac_reader = reader;
}

void host_read_dac(uint8_t out[768]) {
    if (dac_reader != nullptr)
        dac_reader(out);
    else
        std::memset(out, 0, 768);
}

void host_ring_bell() {
    text_video_ring_bell();
}
