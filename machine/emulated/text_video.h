// The colour text adapter both emulated machines (host/, web/) have: 80 x 25 cells at
// B800:0000 with the BIOS video services over them (video mode, cursor, teletype, beep). It
// implements machine.h's video procedures; each machine tells its display of a change through
// text_video_changed, which it defines.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Blank screen (20h/07h), mode 3, cursor 6-7 at 0,0, no beeps.
void text_video_reset();

// Defined by the machine: the cells, cursor or mode changed.
void text_video_changed();

// The cells may be read from another thread while the program writes them, as the CRT reads
// them on a PC: text_video_load_cell makes that well-defined.
uint8_t* text_video_cells();
uint8_t text_video_load_cell(int offset);

struct TextCursor {
    uint8_t row, column, start, end;
};
TextCursor text_video_cursor();
uint8_t text_video_mode();
uint32_t text_video_beep_count();
void text_video_ring_bell();

// The BIOS teletype (INT 10h 0Eh): writes at the BIOS cursor, CR, LF, BS, BEL, scrolls the
// whole screen up with a new line in attribute 07h. DOS console output goes through it.
void text_video_teletype(uint8_t character);
// The teletype over a run of console output, with tabs expanded to every eighth column.
void text_video_console_write(const uint8_t* data, size_t count);
