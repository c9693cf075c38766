/*
 * Keeps an 80 x 25 text screen in a byte array and carries out the BIOS video calls on it.
 * Characters and attributes alternate, so the cell at row r, column c starts at (r * 80 + c) * 2.
 * Calls that change the screen store the new state first and then call text_video_changed, so the
 * display finds it complete. Console text goes through text_video_teletype, which alone scrolls.
 */
#include "machine/emulated/text_video.h"

#include "machine/machine.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr int row_bytes = columns * 2;
constexpr uint8_t blank_character = 0x20;
constexpr uint8_t blank_attribute = 0x07;

// Byte-wise atomics, for the host's renderer thread: relaxed for the cells, as the CRT reads
// them; sequentially consistent for the cursor and the beeps. Plain moves on the web.
struct TextVideo {
    uint8_t cells[video_memory_size];
    uint8_t mode = 3;
    uint8_t cursor_row = 0, cursor_column = 0, cursor_start = 6, cursor_end = 7;
    uint32_t beep_count = 0;
};
TextVideo video;

// Does not check the index; callers keep it inside the array.
void store_cell(int i, uint8_t value) {
    __atomic_store_n(&video.cells[i], value, __ATOMIC_RELAXED);
}

uint8_t load_cell(int i) {
    return __atomic_load_n(&video.cells[i], __ATOMIC_RELAXED);
}

template <typename T>
void put(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

template <typename T>
T get(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

// Covers from up to but not including to; both must be even, or characters and attributes change
// places.
void blank_cells(int from, int to) {
    for (int i = from; i < to; i += 2) {
        store_cell(i, blank_character);
        store_cell(i + 1, blank_attribute);
    }
}

void scroll_up_one_row() {
    // Copying upwards in address reads each byte 160 ahead, before the loop overwrites it, so no
    // second buffer is needed.
    for (int i = 0; i < video_memory_size - row_bytes; ++i) store_cell(i, load_cell(i + row_bytes));
    blank_cells(video_memory_size - row_bytes, video_memory_size);
}

}  // namespace

void text_video_reset() {
    put(video.cursor_row, uint8_t{0});
    put(video.cursor_column, uint8_t{0});
    put(video.cursor_start, uint8_t{6});
    put(video.cursor_end, uint8_t{7});
    put(video.beep_count, uint32_t{0});
    video.mode = 3;
    blank_cells(0, video_memory_size);
    text_video_changed();
}

// Stores made through this pointer do not call text_video_changed.
uint8_t* text_video_cells() {
    return video.cells;
}

uint8_t text_video_load_cell(int offset) {
    return load_cell(offset);
}

TextCursor text_video_cursor() {
    return {get(video.cursor_row), get(video.cursor_column), get(video.cursor_start),
            get(video.cursor_end)};
}

uint8_t text_video_mode() {
    return video.mode;
}

uint32_t text_video_beep_count() {
    return get(video.beep_count);
}

void text_video_ring_bell() {
    // One atomic step, so bells rung from two threads at once are both counted.
    __atomic_fetch_add(&video.beep_count, 1, __ATOMIC_SEQ_CST);
    text_video_changed();
}

void text_video_teletype(uint8_t c) {
    int row = get(video.cursor_row), column = get(video.cursor_column);
    // bios_set_cursor_position stores any values, so they are limited here: row 200 writes on row
    // 24 and not beyond the array.
    if (row > rows - 1) row = rows - 1;
    if (column > columns - 1) column = columns - 1;
    switch (c) {
        case 7:
            __atomic_fetch_add(&video.beep_count, 1, __ATOMIC_SEQ_CST);
            break;
        case 8:
            // Only the cursor moves; the character stays, and column 0 does not go back to the row
            // above.
            if (column > 0) --column;
            break;
        case 10:
            ++row;
            break;
        case 13:
            column = 0;
            break;
        default:
            // The attribute byte is left alone, so text takes the colour already in the cell. Row
            // 24, column 79 gives offset 3998.
            store_cell((row * columns + column) * 2, c);
            if (++column >= columns) {
                column = 0;
                ++row;
            }
    }
    // A line feed or a wrap adds at most one row, so a single scroll is enough.
    if (row > rows - 1) {
        scroll_up_one_row();
        row = rows - 1;
    }
    put(video.cursor_row, static_cast<uint8_t>(row));
    put(video.cursor_column, static_cast<uint8_t>(column));
    text_video_changed();
}

void text_video_console_write(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\t') {
            // Writes at least one space, so a tab at column 8 goes on to 16 and one at column 5
            // writes three. From column 72 the eighth space wraps to column 0, which also ends the
            // loop.
            do text_video_teletype(' ');
            while (get(video.cursor_column) % 8 != 0);
        } else {
            text_video_teletype(data[i]);
        }
    }
}

// --- machine.h -----------------------------------------------------------------------------

void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) return;
    store_cell(offset, value);
    text_video_changed();
}

uint8_t video_read(uint16_t offset) {
    return offset < video_memory_size ? load_cell(offset) : 0;
}

void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    // Refuses odd offsets, which would swap character and attribute, and a cell whose second byte
    // would lie outside.
    if (offset >= video_memory_size - 1 || (offset & 1) != 0) return;
    store_cell(offset, character);
    store_cell(offset + 1, attribute);
    text_video_changed();
}

uint8_t bios_get_video_mode() {
    return video.mode;
}

void bios_set_video_mode(uint8_t mode) {
    // Bit 7 is the BIOS flag for keeping the screen: 83h sets mode 3 and leaves the cells, while
    // 03h blanks them.
    video.mode = mode & 0x7F;
    if ((mode & 0x80) == 0) blank_cells(0, video_memory_size);
    put(video.cursor_row, uint8_t{0});
    put(video.cursor_column, uint8_t{0});
    put(video.cursor_start, uint8_t{6});
    put(video.cursor_end, uint8_t{7});
    text_video_changed();
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    put(video.cursor_start, start_line);
    put(video.cursor_end, end_line);
    text_video_changed();
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    put(video.cursor_row, row);
    put(video.cursor_column, column);
    text_video_changed();
}

void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    *row = get(video.cursor_row);
    *column = get(video.cursor_column);
}

void bios_beep() {
    // Through the teletype the beep also pulls an out-of-range cursor back onto the screen.
    text_video_teletype(7);
}
