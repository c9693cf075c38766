// Text video memory, BIOS video services, the cursor and the teletype of the web machine.
#include <emscripten.h>

#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr int row_bytes = columns * 2;
constexpr uint8_t blank_character = 0x20;
constexpr uint8_t blank_attribute = 0x07;

struct VideoMemory {
    uint8_t cells[video_memory_size];
    uint8_t mode = 3;
    uint8_t cursor_row = 0, cursor_column = 0, cursor_start = 6, cursor_end = 7;
    uint32_t beep_count = 0;
};
VideoMemory video;
uint32_t generation = 0;  // only rises, across resets too

void changed() {
    ++generation;
}

void blank_cells(int from, int to) {
    for (int i = from; i < to; i += 2) {
        video.cells[i] = blank_character;
        video.cells[i + 1] = blank_attribute;
    }
}

void scroll_up_one_row() {
    for (int i = 0; i < video_memory_size - row_bytes; ++i)
        video.cells[i] = video.cells[i + row_bytes];
    blank_cells(video_memory_size - row_bytes, video_memory_size);
}

}  // namespace

void video_memory_attach() {
    video = VideoMemory{};
    blank_cells(0, video_memory_size);
    changed();
}

const uint8_t* video_cells() {
    return video.cells;
}

uint32_t video_generation() {
    return generation;
}

void video_notify_display() {
    changed();
}

WebCursor video_cursor() {
    WebCursor c;
    c.row = video.cursor_row;
    c.column = video.cursor_column;
    c.visible = (video.cursor_start & 0x20) == 0 &&
                (video.cursor_start & 0x1F) <= (video.cursor_end & 0x1F) &&
                video.cursor_row < rows && video.cursor_column < columns;
    return c;
}

uint32_t video_beep_count() {
    return video.beep_count;
}

void video_teletype(uint8_t c) {
    int row = video.cursor_row, column = video.cursor_column;
    if (row > rows - 1) row = rows - 1;
    if (column > columns - 1) column = columns - 1;
    switch (c) {
        case 7:
            ++video.beep_count;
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
            video.cells[(row * columns + column) * 2] = c;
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
    changed();
}

void video_console_write(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\t') {
            do video_teletype(' ');
            while (video.cursor_column % 8 != 0);
        } else {
            video_teletype(data[i]);
        }
    }
}

// --- machine.h -----------------------------------------------------------------------------

void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) return;
    video.cells[offset] = value;
    changed();
}

uint8_t video_read(uint16_t offset) {
    return offset < video_memory_size ? video.cells[offset] : 0;
}

void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    if (offset >= video_memory_size - 1 || (offset & 1) != 0) return;
    video.cells[offset] = character;
    video.cells[offset + 1] = attribute;
    changed();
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
    changed();
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    video.cursor_start = start_line;
    video.cursor_end = end_line;
    changed();
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    video.cursor_row = row;
    video.cursor_column = column;
    changed();
}

void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    *row = video.cursor_row;
    *column = video.cursor_column;
}

void bios_beep() {
    video_teletype(7);
}

// For the page's tests: the 4000 bytes of video memory.
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* web_video_memory() {
    return video.cells;
}
