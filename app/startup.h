// The program's entry point and outermost control flow.
#pragma once

void hide_cursor();
void show_cursor();

// Start-up, the main menu, shut-down; ends the program through end_program.
[[noreturn]] void run_installer();
