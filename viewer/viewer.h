// The scrolling text viewer: one plain text file in the 23 rows between the menu screen's
// header and footer, moved through by lines and pages until Esc.
#pragma once

#include <stdint.h>

#include "platform/dos_services.h"
#include "platform/short_string.h"

// Shows the named file (looked up in the current directory) until Esc; returns with the menu
// screen and items drawn again. A file that cannot be opened ends the program (check_io).
void view_text_file(const char* name);
template <unsigned N>
void view_text_file(const ShortString<N>& name) {
    char z[N + 1];
    short_string_to_z(name, z, N + 1);
    view_text_file(z);
}

// The viewer's state while it runs: only the visible page is held, never an index of the
// file. Slot i of the page (from 1) is page_lines[i - 1].
constexpr int page_slots = 23;
constexpr int16_t most_lines = 32767;  // longer files are shown as their first 32,767 lines

struct ViewerPage {
    const char* name;  // the file, opened again for every move
    ShortString<80> page_lines[page_slots];
    int16_t top_line;    // the file line in slot 1, from 1; below 1 only for short files
    int16_t line_count;  // counted once on entry
    uint8_t last_key;
    TextFile file;
};

// The steps of view_text_file, for tests and benchmarks of single moves. open_viewer opens the
// file (page zeroed before, or its file closed), counts its lines and reads the first page.
// The others work on an open page; each re-reads the file from its start as far as it needs.
void open_viewer(ViewerPage& page, const char* name);
void show_page(ViewerPage& page);
void scroll_up_one(ViewerPage& page);    // after top_line was lowered by one
void scroll_down_one(ViewerPage& page);  // after top_line was raised by one
void reload_page(ViewerPage& page);      // after a page jump
void run_viewer_keys(ViewerPage& page);
