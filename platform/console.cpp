/*
 * Keeps a cursor, window and attribute in variables and draws text by writing character and
 * attribute cells straight to video memory, with the BIOS cursor moved to match after each batch.
 * Text goes through write_text, which sends it either to put_characters and the screen or to a DOS
 * handle once output_handle is set. Window bounds and cursor are stored 0-based for the whole
 * screen, while set_window, goto_xy, where_x and where_y convert from and to 1-based values. Both
 * write_text and read_key look for a pending Ctrl-Break first, so either may end the program
 * instead of returning.
 */
#include "platform/console.h"

#include "machine/machine.h"
#include "platform/dos_services.h"

namespace {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
constexpr uint8_t max_line_length = 126;

// Window corners and cursor in 0-based screen coordinates.
int window_left = 0;
int window_top = 0;
int window_right = screen_columns - 1;
int window_bottom = screen_rows - 1;
int cursor_column = 0;
int cursor_row = 0;
uint8_t attribute = 0x07;

// Without a screen the console writes to a standard handle instead; no handle: the screen.
constexpr uint16_t no_handle = 0xFFFF;
uint16_t output_handle = no_handle;
bool output_quiet = false;

// Set between the two read_key calls that deliver an extended key: the first returns 0, the second
// pending_scan_code.
bool scan_code_pending = false;
uint8_t pending_scan_code = 0;

// The line given with the last Enter, for Ctrl-D and Ctrl-F.
char previous_line[max_line_length];
uint8_t previous_length = 0;

// Each cell takes two bytes, character then attribute: column 0 of row 1 is at 160, the last cell
// (79, 24) at 3998.
uint16_t cell_offset(int column, int row) {
    return static_cast<uint16_t>((row * screen_columns + column) * 2);
}

void place_hardware_cursor() {
    bios_set_cursor_position(static_cast<uint8_t>(cursor_row), static_cast<uint8_t>(cursor_column));
}

void blank_row(int row) {
    for (int column = window_left; column <= window_right; ++column)
        video_write_cell(cell_offset(column, row), ' ', attribute);
}

// Rows are copied from the top down, so each one is read before it is overwritten. The freed
// bottom row takes the current attribute, and cells outside the window stay untouched.
void scroll_window_up() {
    for (int row = window_top; row < window_bottom; ++row) {
        for (int column = window_left; column <= window_right; ++column) {
            uint16_t from = cell_offset(column, row + 1);
            video_write_cell(cell_offset(column, row), video_read(from), video_read(from + 1));
        }
    }
    blank_row(window_bottom);
}

// The column is kept, so a new line needs CR as well as LF.
void line_down() {
    if (cursor_row < window_bottom)
        ++cursor_row;
    else
        scroll_window_up();
}

void put_character(uint8_t c) {
    switch (c) {
        case 13:
            cursor_column = window_left;
            break;
        case 10:
            line_down();
            break;
        case 8:
            if (cursor_column > window_left) --cursor_column;
            break;
        case 7:
            bios_beep();
            break;
        default:
            video_write_cell(cell_offset(cursor_column, cursor_row), c, attribute);
            // The wrap happens as soon as the last column is filled, not at the next character.
            // Filling the bottom right corner therefore scrolls at once, and a full row followed
            // by CR LF leaves an empty row.
            if (cursor_column < window_right) {
                ++cursor_column;
            } else {
                cursor_column = window_left;
                line_down();
            }
            break;
    }
}

void put_characters(const char* chars, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) put_character(static_cast<uint8_t>(chars[i]));
    place_hardware_cursor();
}

// Ctrl-Break is taken here, at the next console write or key read.
void take_break() {
    if (!break_pending()) return;
    // Cleared before end_program, whose exit actions may write text and would otherwise come back
    // here. The message uses put_characters because write_text itself calls this function.
    clear_break();
    bios_flush_keys();
    scan_code_pending = false;
    put_characters("^C\r\n", 4);
    end_program(break_exit_code);
}

// Blanks the character on screen by stepping back, writing a space and stepping back again; an
// empty line is left alone.
void erase_last(uint8_t& length) {
    if (length == 0) return;
    --length;
    write_text("\b \b", 3);
}

}  // namespace

void init_console() {
    uint8_t mode = bios_get_video_mode();
    bool text_mode = mode <= 3 || mode == 7;
    window_left = 0;
    window_top = 0;
    window_right = screen_columns - 1;
    window_bottom = screen_rows - 1;
    cursor_column = 0;
    cursor_row = 0;
    attribute = 0x07;
    scan_code_pending = false;
    if (!text_mode) {
        bios_set_video_mode(3);
    } else {
        uint8_t row, column;
        bios_get_cursor_position(&row, &column);
        // A cursor outside 80x25 is ignored, leaving the top left corner and attribute 0x07.
        if (row < screen_rows && column < screen_columns) {
            cursor_row = row;
            cursor_column = column;
            attribute = video_read(cell_offset(column, row) + 1);
        }
    }
    install_interrupt_handlers();
}

void console_to_standard_output(bool quiet) {
    output_handle = stdout_handle;
    output_quiet = quiet;
}

void console_to_errors() {
    if (output_handle != no_handle) output_handle = stderr_handle;
}

void set_window(int x1, int y1, int x2, int y2) {
    // Invalid corners leave the old window and cursor in force. A valid window puts the cursor at
    // its top left but clears nothing.
    if (x1 < 1 || x1 > x2 || x2 > screen_columns || y1 < 1 || y1 > y2 || y2 > screen_rows) return;
    window_left = x1 - 1;
    window_top = y1 - 1;
    window_right = x2 - 1;
    window_bottom = y2 - 1;
    cursor_column = window_left;
    cursor_row = window_top;
    place_hardware_cursor();
}

void clear_window() {
    for (int row = window_top; row <= window_bottom; ++row) blank_row(row);
    cursor_column = window_left;
    cursor_row = window_top;
    place_hardware_cursor();
}

void goto_xy(int x, int y) {
    // The limits are the window's width and height; a position outside them is ignored, not
    // clamped.
    if (x < 1 || y < 1 || x > window_right - window_left + 1 || y > window_bottom - window_top + 1)
        return;
    cursor_column = window_left + x - 1;
    cursor_row = window_top + y - 1;
    place_hardware_cursor();
}

void set_text_color(uint8_t c) {
    // Colours above 15 keep their low four bits and set the blink bit: with attribute 0x17, colour
    // 0x1E becomes 0x8E and the result is 0x9E. A colour up to 15 turns blinking off.
    if ((c & 0xF0) != 0) c = static_cast<uint8_t>((c & 0x0F) | 0x80);
    attribute = static_cast<uint8_t>((attribute & 0x70) | c);
}

void set_text_background(uint8_t c) {
    // The mask 0x8F keeps blink and foreground; background 1 turns 0x07 into 0x17.
    attribute = static_cast<uint8_t>((attribute & 0x8F) | ((c & 7) << 4));
}

uint8_t text_attribute() {
    return attribute;
}
int where_x() {
    return cursor_column - window_left + 1;
}
int where_y() {
    return cursor_row - window_top + 1;
}

uint16_t write_text(const char* chars, uint16_t count) {
    take_break();
    if (output_handle == no_handle) {
        put_characters(chars, count);
    } else if (!(output_quiet && output_handle == stdout_handle)) {
        // What cannot be reported (a closed pipe) must not stop the installation itself.
        uint16_t done;
        dos_write(output_handle, chars, count, &done);
    }
    return 0;
}

uint16_t write_text(const char* z) {
    return write_text(z, text_length(z));
}

uint16_t write_line(const char* chars, uint16_t count) {
    write_text(chars, count);
    return write_text("\r\n", 2);
}

uint16_t write_line(const char* z) {
    return write_line(z, text_length(z));
}

uint8_t read_key() {
    take_break();
    if (scan_code_pending) {
        scan_code_pending = false;
        return pending_scan_code;
    }
    uint16_t key = bios_read_key();
    // Catches a Ctrl-Break that came during the wait, before the key is handed on.
    take_break();
    uint8_t character = static_cast<uint8_t>(key & 0xFF);
    // A zero low byte marks an extended key with its scan code in the high byte: F1 arrives as
    // 0x3B00 and is returned as 0, then 0x3B.
    if (character == 0) {
        scan_code_pending = true;
        pending_scan_code = static_cast<uint8_t>(key >> 8);
    }
    return character;
}

uint16_t read_line(char* dest, uint8_t capacity, uint8_t* length) {
    static char line[max_line_length];
    uint8_t count = 0;
    for (;;) {
        uint8_t c = read_key();
        if (c == 0) {
            read_key();  // the scan code of an extended key, which has no meaning here
        } else if (c == 13) {
            write_text("\r\n", 2);
            break;
        } else if (c == 8 || c == 19) {  // Backspace, Ctrl-S
            erase_last(count);
        } else if (c == 27 || c == 1) {  // Esc, Ctrl-A
            while (count > 0) erase_last(count);
        } else if (c == 4 || c == 6) {  // Ctrl-D one, Ctrl-F all of the previous line's rest
            // Copies by position, not from the start: after "ABCDEF", typing "XY" and Ctrl-D gives
            // "XYC", and Ctrl-F then completes "XYCDEF".
            while (count < previous_length) {
                line[count] = previous_line[count];
                write_text(&line[count], 1);
                ++count;
                if (c == 4) break;
            }
        } else if (c >= 32 && count < max_line_length) {
            line[count] = static_cast<char>(c);
            write_text(&line[count], 1);
            ++count;
        }
    }
    // Saved before the cut to capacity, so recall offers the whole line. An empty line also
    // replaces the previous one, leaving nothing to recall.
    for (uint8_t i = 0; i < count; ++i) previous_line[i] = line[i];
    previous_length = count;
    if (dest != nullptr) {
        uint8_t kept = count < capacity ? count : capacity;
        for (uint8_t i = 0; i < kept; ++i) dest[i] = line[i];
        if (length != nullptr) *length = kept;
    } else if (length != nullptr) {
        *length = 0;
    }
    return 0;
}
