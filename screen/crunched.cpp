/*
 * Unpacks a byte stream of colour changes, row moves, runs and plain characters into video memory.
 * draw_crunched carries the attribute and position from code to code, and write_cells advances the
 * position as it draws.
 */
#include "screen/crunched.h"

#include "formats/crunched.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t row_bytes = crunched_row_bytes;

// Cells past the last screen cell are dropped; a position only counts on, so a long run
// past the end costs nothing.
void write_cells(uint32_t& position, uint32_t count, uint8_t character, uint8_t attribute) {
    // Both bytes of a cell must fit.
    while (count > 0 && position + 1 < video_memory_size) {
        if ((position & 1) == 0) {
            video_write_cell(static_cast<uint16_t>(position), character, attribute);
        } else {
            video_write(static_cast<uint16_t>(position), character);
            video_write(static_cast<uint16_t>(position + 1), attribute);
        }
        position += 2;
        --count;
    }
    // Counts the cells that were dropped; adds 0 when all were written.
    position += count * 2;
}

}  // namespace

void draw_crunched(const uint8_t* source, uint16_t destination, uint16_t length) {
    uint8_t attribute = 0;
    uint32_t line_start = destination;
    uint32_t position = destination;
    uint16_t index = 0;
    while (index < length) {
        uint8_t code = source[index++];
        if (code <= crunched_last_foreground) {
            attribute = static_cast<uint8_t>((attribute & ~crunched_foreground_bits) | code);
        } else if (code <= crunched_last_background) {
            // The third background code gives 2, which becomes 0x20.
            attribute = static_cast<uint8_t>((attribute & ~crunched_background_bits) |
                                             ((code - crunched_first_background) << 4));
        } else if (code == crunched_next_row) {
            // Counted from the row's start, not the current position, so a short row needs no
            // padding.
            line_start += row_bytes;
            position = line_start;
        } else if (code == crunched_blank_run) {
            // A run cut off by the end of the data stops the drawing.
            if (length - index < 1) return;
            // The stored count is one less than the run: 0 draws one cell, 255 draws 256.
            write_cells(position, source[index] + 1u, ' ', attribute);
            index += 1;
        } else if (code == crunched_character_run) {
            if (length - index < 2) return;
            write_cells(position, source[index] + 1u, source[index + 1], attribute);
            index += 2;
        } else if (code == crunched_toggle_blink) {
            attribute ^= crunched_blink_bit;
        } else if (code >= crunched_first_character) {
            write_cells(position, 1, code, attribute);
        }
    }
}
