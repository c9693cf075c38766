// The program's entry point and outermost control flow.
#pragma once

#include <stdint.h>

void hide_cursor();
void show_cursor();

// Start-up, the main menu, shut-down; ends the program through end_program.
[[noreturn]] void run_installer();

// The farewell's lines on the console, failures as errors; returns the exit code to end with.
uint8_t say_farewell();

// The installation alone, without screen, music or keyboard, into the destination given
// (mvkinstall --install): the console writes to the standard handles (nothing to standard
// output when `quiet`). Ends the program with 0, 1 or 255 as the farewell says.
[[noreturn]] void run_unattended_installer(const char* destination, uint16_t length, bool quiet);
