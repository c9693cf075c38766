// The render thread of the terminal front end: it wakes on a change of video memory, cursor
// or DAC, on a resize or redraw, a beep or the next blink phase, and sends at most one update
// per frame, as the frame looks halfway through, so that each step of a fade is shown whole
// and in its own frame. The answer to a key goes out sooner: when the program is about to
// wait for the next key, its main thread sends the screen itself (or, while the render thread
// is sending, has it send again at once). It shows a notice while the terminal is too small,
// and keeps the last screen's text ready for the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/host/terminal/cell_encoder.h"

namespace terminal {

// Of the front end (terminal.cpp), for the renderer: every byte to the terminal, unless it
// went away (async-signal-safe); whether raw mode and the alternate screen are in force.
void write_to_terminal(const char* data, size_t count);
bool in_program_mode();

// Starts the thread drawing on `tty` (its size is asked there) in `charset`, with fresh
// counters and no kept text; renderer_stop ends and joins it.
void renderer_start(int tty, ColorMode mode, TerminalCaps caps, const Charset& charset);
void renderer_stop();

// From the input thread: the terminal changed size, or its screen must be drawn anew.
void renderer_request_resize();
void renderer_request_redraw();

// Sends bytes of the front end's own between two frames, while in program mode.
void renderer_write_between_frames(const char* data, size_t count);
// From the main thread: sends the screen as it stands now, after a frame under way (unless a
// fade's step is, which goes out with its frame).
void renderer_present_now();
// Is a frame being sent now? Nothing is sent while in_program_mode() is false.
bool renderer_sending();
// Prints the last screen's text as last drawn (async-signal-safe).
void renderer_print_kept_text();

// What a terminal of columns x rows shows while it is too small: the notice in words wrapped
// to its width, or a shorter form where that does not fit (down to "80x25" cut to the width).
std::string too_small_notice(int columns, int rows, bool hide_cursor);

uint64_t renderer_update_count();  // frames in which bytes were sent
uint64_t renderer_byte_count();

}  // namespace terminal
