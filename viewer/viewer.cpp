#include "viewer/viewer.h"

#include "app/menu.h"
#include "machine/hardware.h"
#include "platform/console.h"
#include "screen/crunched.h"
#include "screen/images.h"

namespace {

constexpr uint8_t key_esc = 27;

// One line more than the page, so that paging passes over one line between two pages.
constexpr int16_t page_step = 24;

const char status_text[] = "Use \x1E, \x1F, pgup, pgdn to scroll    ";
static_assert(sizeof status_text - 1 == 34);

void check_eof(TextFile& file, bool* at_end) {
    uint16_t code = 0;
    *at_end = text_eof(file, &code);
    check_io(code);
}

void reopen(ViewerPage& page, const char* name) {
    check_io(open_text_read(page.file, name));
}

// Passes over `count` lines from where the file stands.
void pass_over(ViewerPage& page, int32_t count) {
    for (int32_t i = 0; i < count; ++i) check_io(skip_text_line(page.file));
}

// Reads file line `line` into a slot, the file standing at its start. A line past the counted
// ones is shown empty, so a file cut at most_lines shows nothing of what lies beyond.
void read_slot(ViewerPage& page, int slot, int32_t line) {
    ShortString<80>& s = page.page_lines[slot - 1];
    if (line > page.line_count) {
        s.length = 0;
        return;
    }
    check_io(read_text_line(page.file, s));
}

// Reads the page from `first` on into slots `from` to `to`, the file standing at line `first`.
void read_slots(ViewerPage& page, int from, int to, int32_t first) {
    for (int slot = from; slot <= to; ++slot) read_slot(page, slot, first + (slot - from));
}

// Every move reads the file again from its start: nothing but the visible page is kept.
void rewind(ViewerPage& page) {
    reopen(page, page.name);
}

// Will this character, written at the cursor, fill the row's last column? Then the console
// moves the cursor on to the next row by itself. Bell, backspace, CR and LF write no cell.
bool fills_the_row(uint8_t c) {
    return where_x() == 80 && c != 7 && c != 8 && c != 10 && c != 13;
}

// Writes a slot's text; true when its last character filled its row.
bool write_slot(const ShortString<80>& line) {
    const uint16_t last = line.length;
    if (last == 0) return false;
    check_io(write_text(line.text, static_cast<uint16_t>(last - 1)));
    const bool fills = fills_the_row(static_cast<uint8_t>(line.text[last - 1]));
    check_io(write_text(line.text + last - 1, 1));
    return fills;
}

// On the window's bottom row the console's move after the last column scrolls. A cell in the
// last column of that row is written with the window reaching one row further down, so the
// move lands below the page without scrolling it.
void write_bottom_slot(const ShortString<80>& line) {
    const uint16_t last = line.length;
    if (last == 0) return;
    check_io(write_text(line.text, static_cast<uint16_t>(last - 1)));
    if (!fills_the_row(static_cast<uint8_t>(line.text[last - 1])) || where_y() != page_slots) {
        check_io(write_text(line.text + last - 1, 1));
        return;
    }
    set_window(1, 2, 80, 25);
    goto_xy(80, page_slots);
    check_io(write_text(line.text + last - 1, 1));
    set_window(1, 2, 80, 24);
}

}  // namespace

void show_page(ViewerPage& page) {
    set_window(1, 2, 80, 24);
    set_text_color(3);
    set_text_background(0);
    clear_window();
    goto_xy(1, 1);
    for (int slot = 1; slot < page_slots; ++slot) {
        // A line that fills its row has already taken the cursor to the next one; a line end
        // after it would leave an empty row and push the page up.
        if (!write_slot(page.page_lines[slot - 1])) check_io(write_line(""));
    }
    // No line end on the window's bottom row: it would scroll slot 1 out of view.
    write_bottom_slot(page.page_lines[page_slots - 1]);
}

void scroll_up_one(ViewerPage& page) {
    for (int slot = page_slots; slot >= 2; --slot)
        page.page_lines[slot - 1] = page.page_lines[slot - 2];
    rewind(page);
    pass_over(page, page.top_line - 1);
    read_slot(page, 1, page.top_line);
    show_page(page);
}

void scroll_down_one(ViewerPage& page) {
    for (int slot = 1; slot < page_slots; ++slot) page.page_lines[slot - 1] = page.page_lines[slot];
    rewind(page);
    pass_over(page, int32_t{page.top_line} + 21);
    read_slot(page, page_slots, int32_t{page.top_line} + 22);
    show_page(page);
}

void reload_page(ViewerPage& page) {
    rewind(page);
    int32_t first = 1;
    if (page.top_line > 1) {
        pass_over(page, page.top_line - 1);
        first = page.top_line;
    }
    read_slots(page, 1, page_slots, first);
    show_page(page);
}

void run_viewer_keys(ViewerPage& page) {
    do {
        page.last_key = read_key();
        if (page.last_key != 0) continue;
        page.last_key = read_key();
        // Signed 16-bit values, compared in 32 bits so that nothing near 32,767 wraps.
        const int32_t top = page.top_line;
        const int32_t count = page.line_count;
        switch (page.last_key) {
            case scan_up:
                if (top > 1) {
                    page.top_line = static_cast<int16_t>(top - 1);
                    scroll_up_one(page);
                }
                break;
            case scan_down:
                if (top + 22 < count) {
                    page.top_line = static_cast<int16_t>(top + 1);
                    scroll_down_one(page);
                }
                break;
            case scan_page_up:
                if (top > page_step) {
                    page.top_line = static_cast<int16_t>(top - page_step);
                    reload_page(page);
                } else if (top != 1) {
                    page.top_line = 1;
                    reload_page(page);
                }
                break;
            case scan_page_down:
                if (count - 42 > top) {
                    page.top_line = static_cast<int16_t>(top + page_step);
                    reload_page(page);
                } else if (top != count - 22) {
                    page.top_line = static_cast<int16_t>(count - 22);
                    reload_page(page);
                }
                break;
            default:
                break;
        }
    } while (page.last_key != key_esc);
}

void open_viewer(ViewerPage& page, const char* name) {
    page.name = name;
    page.top_line = 1;
    page.line_count = 0;
    reopen(page, name);
    bool at_end;
    for (check_eof(page.file, &at_end); !at_end && page.line_count < most_lines;
         check_eof(page.file, &at_end)) {
        check_io(skip_text_line(page.file));
        ++page.line_count;
    }
    rewind(page);
    read_slots(page, 1, page_slots, 1);
}

void view_text_file(const char* name) {
    ViewerPage page{};
    open_viewer(page, name);

    goto_xy(3, 25);
    set_text_color(15);
    set_text_background(3);
    check_io(write_text(status_text));

    show_page(page);
    run_viewer_keys(page);

    check_io(close_text(page.file));
    set_window(1, 1, 80, 25);
    clear_window();
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
}
