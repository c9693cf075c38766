// Text console services over the 80x25 colour text screen and the keyboard. Coordinates are
// 1-based and relative to the console window. Each output and line input returns a result
// code (0 on the console, which does not fail); callers pass it to check_io.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// The exit code of every end by Ctrl-Break.
constexpr uint8_t break_exit_code = 255;

// Console input from the keyboard, output to the screen; switches a graphics mode to mode 3;
// takes the current attribute from the screen; window = whole screen; installs the program's
// own interrupt handlers (Ctrl-Break among them).
void init_console();

// An installation without a screen: from now on write_text and write_line go to the standard
// output handle as text (nowhere when `quiet`), and after console_to_errors to standard error.
// Nothing is drawn; window, cursor and colours are kept as before, unseen.
void console_to_standard_output(bool quiet);
// The lines that follow are errors: standard error once the console writes to the standard
// handles; the screen stays as it is.
void console_to_errors();

void set_window(int x1, int y1, int x2, int y2);
void clear_window();
void goto_xy(int x, int y);
void set_text_color(uint8_t c);
void set_text_background(uint8_t c);

// The current attribute, window and cursor, for those that must look at them.
uint8_t text_attribute();
int where_x();  // window-relative, 1-based
int where_y();

uint16_t write_text(const char* chars, uint16_t count);
uint16_t write_text(const char* z);
template <unsigned N>
uint16_t write_text(const ShortString<N>& s) {
    return write_text(s.text, s.length);
}
uint16_t write_line(const char* chars, uint16_t count);
uint16_t write_line(const char* z);
template <unsigned N>
uint16_t write_line(const ShortString<N>& s) {
    return write_line(s.text, s.length);
}

// Waits for a key; 0 for a key without a character, whose scan code the next call returns.
uint8_t read_key();

// Reads an edited line of up to 126 characters. The text is cut to `capacity` into dest and
// its length stored in *length; with dest null the line is dropped.
uint16_t read_line(char* dest, uint8_t capacity, uint8_t* length);
template <unsigned N>
uint16_t read_line(ShortString<N>& s) {
    return read_line(s.text, N, &s.length);
}
inline uint16_t read_line() {
    return read_line(nullptr, 0, nullptr);
}
