#include "machine/host/video_memory.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "machine/host/host_internal.h"
#include "machine/host/timer_chip.h"
#include "machine/machine.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr int row_bytes = columns * 2;
constexpr uint8_t blank_character = 0x20;
constexpr uint8_t blank_attribute = 0x07;

struct VideoMemory {
    // The renderer reads the cells on its own thread while the program writes them, as the
    // CRT reads them on a PC: byte-wise relaxed atomics (store_cell, load_cell) make that
    // well-defined.
    uint8_t cells[video_memory_size];
    uint8_t mode = 3;
    HostAtomic<uint8_t> cursor_row{0}, cursor_column{0}, cursor_start{6}, cursor_end{7};
    HostAtomic<uint32_t> beep_count{0};
    DacReader dac_reader = nullptr;
};
VideoMemory video;

// What the renderer waits on; it only rises, so it outlives the resets.
std::atomic<uint32_t> video_generation{0};
std::atomic<int> display_waiters{0};
std::mutex display_mutex;
std::condition_variable display_cv;
std::atomic<bool> display_wake{false};
std::atomic<uint32_t> redraw_requests{0};

void store_cell(int i, uint8_t value) {
    std::atomic_ref<uint8_t>(video.cells[i]).store(value, std::memory_order_relaxed);
}

uint8_t load_cell(int i) {
    return std::atomic_ref<uint8_t>(video.cells[i]).load(std::memory_order_relaxed);
}

void video_changed() {
    video_generation.fetch_add(1);
    if (display_waiters.load() > 0) {
        std::lock_guard<std::mutex> lock(display_mutex);
        display_cv.notify_all();
    }
}

void blank_cells(int from, int to) {
    for (int i = from; i < to; i += 2) {
        store_cell(i, blank_character);
        store_cell(i + 1, blank_attribute);
    }
}

void scroll_up_one_row() {
    for (int i = 0; i < video_memory_size - row_bytes; ++i) store_cell(i, load_cell(i + row_bytes));
    blank_cells(video_memory_size - row_bytes, video_memory_size);
}

}  // namespace

void video_memory_attach() {
    video = VideoMemory{};
    blank_cells(0, video_memory_size);
    video_changed();
}

// --- host_machine.h ------------------------------------------------------------------------

uint8_t* host_video_memory() {
    return video.cells;
}

void host_copy_video(uint8_t out[video_memory_size]) {
    for (int i = 0; i < video_memory_size; ++i) out[i] = load_cell(i);
}

uint32_t host_video_generation() {
    return video_generation.load();
}

void host_notify_display() {
    video_changed();
}

uint32_t host_wait_display_change(uint32_t seen, uint64_t deadline_us) {
    if (host_virtual_time()) return video_generation.load();
    std::unique_lock<std::mutex> lock(display_mutex);
    display_waiters.fetch_add(1);
    display_cv.wait_until(lock, timer_chip_real_time(deadline_us),
                          [&] { return video_generation.load() != seen || display_wake.load(); });
    display_waiters.fetch_sub(1);
    display_wake.store(false);
    return video_generation.load();
}

void host_request_redraw() {
    redraw_requests.fetch_add(1);
    video_changed();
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
    HostCursor c;
    c.row = video.cursor_row;
    c.column = video.cursor_column;
    c.start = video.cursor_start;
    c.end = video.cursor_end;
    c.visible = (c.start & 0x20) == 0 && (c.start & 0x1F) <= (c.end & 0x1F);
    return c;
}

uint8_t host_video_mode() {
    return video.mode;
}

uint32_t host_beep_count() {
    return video.beep_count.load();
}

void host_set_dac_reader(DacReader reader) {
    video.dac_reader = reader;
}

void host_read_dac(uint8_t out[768]) {
    if (video.dac_reader != nullptr)
        video.dac_reader(out);
    else
        std::memset(out, 0, 768);
}

void host_teletype(uint8_t c) {
    int row = video.cursor_row, column = video.cursor_column;
    if (row > rows - 1) row = rows - 1;
    if (column > columns - 1) column = columns - 1;
    switch (c) {
        case 7:
            video.beep_count.fetch_add(1);
            break;
        case 8:
            if (column > 0) --column;
            break;
        case 10:
            ++row;
            break;
        case 13:
            column = 0;
            break;
        default:
            store_cell((row * columns + column) * 2, c);
            if (++column >= columns) {
                column = 0;
                ++row;
            }
    }
    if (row > rows - 1) {
        scroll_up_one_row();
        row = rows - 1;
    }
    video.cursor_row = static_cast<uint8_t>(row);
    video.cursor_column = static_cast<uint8_t>(column);
    video_changed();
}

void host_console_draw(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\t') {
            do host_teletype(' ');
            while (video.cursor_column % 8 != 0);
        } else {
            host_teletype(data[i]);
        }
    }
}

void host_ring_bell() {
    video.beep_count.fetch_add(1);
    video_changed();
}

// --- machine.h -----------------------------------------------------------------------------

void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) return;
    store_cell(offset, value);
    video_changed();
}

uint8_t video_read(uint16_t offset) {
    return offset < video_memory_size ? load_cell(offset) : 0;
}

void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    if (offset >= video_memory_size - 1 || (offset & 1) != 0) return;
    store_cell(offset, character);
    store_cell(offset + 1, attribute);
    video_changed();
}

uint8_t bios_get_video_mode() {
    return video.mode;
}

void bios_set_video_mode(uint8_t mode) {
    video.mode = mode & 0x7F;
    if ((mode & 0x80) == 0) blank_cells(0, video_memory_size);
    video.cursor_row = 0;
    video.cursor_column = 0;
    video.cursor_start = 6;
    video.cursor_end = 7;
    video_changed();
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    video.cursor_start = start_line;
    video.cursor_end = end_line;
    video_changed();
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    video.cursor_row = row;
    video.cursor_column = column;
    video_changed();
}

void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    *row = video.cursor_row;
    *column = video.cursor_column;
}

void bios_beep() {
    host_teletype(7);
}
