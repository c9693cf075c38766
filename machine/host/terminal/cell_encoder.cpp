#include "machine/host/terminal/cell_encoder.h"

#include <cstdlib>
#include <cstring>

#include "formats/cp437.h"

namespace terminal {

ColorMode color_mode_from_environment(const char* installer_colors, const char* colorterm,
                                      const char* term) {
    auto is = [](const char* s, const char* v) { return s && std::strcmp(s, v) == 0; };
    auto has = [](const char* s, const char* v) { return s && std::strstr(s, v) != nullptr; };
    if (is(installer_colors, "24bit") || is(installer_colors, "truecolor"))
        return ColorMode::truecolor;
    if (is(installer_colors, "256")) return ColorMode::xterm256;
    if (is(installer_colors, "16")) return ColorMode::ansi16;
    if (is(installer_colors, "mono")) return ColorMode::monochrome;
    if (is(colorterm, "truecolor") || is(colorterm, "24bit")) return ColorMode::truecolor;
    if (has(term, "-direct")) return ColorMode::truecolor;
    if (has(term, "256color")) return ColorMode::xterm256;
    if (is(term, "linux") || is(term, "vt100") || is(term, "vt220") || is(term, "ansi") ||
        is(term, "dumb")) {
        return ColorMode::ansi16;
    }
    // xterm, screen, tmux and their kin all take the 256 colours.
    return ColorMode::xterm256;
}

ColorMode color_mode_for_terminal(const char* installer_colors, const char* no_color,
                                  const char* colorterm, const char* term,
                                  const TerminalCaps& caps) {
    ColorMode mode = color_mode_from_environment(installer_colors, colorterm, term);
    if (installer_colors && *installer_colors) return mode;
    if ((no_color && *no_color) || !caps.colors) return ColorMode::monochrome;
    return mode;
}

uint32_t text_color_rgb(const uint8_t* dac, int color) {
    const uint8_t* rgb = dac + text_color_dac_entry(color) * 3;
    return uint32_t{dac_to_8bit(rgb[0])} << 16 | uint32_t{dac_to_8bit(rgb[1])} << 8 |
           dac_to_8bit(rgb[2]);
}

namespace {

constexpr uint8_t cube_levels[6] = {0, 95, 135, 175, 215, 255};

int nearest_cube_level(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        if (std::abs(v - cube_levels[i]) < std::abs(v - cube_levels[best])) best = i;
    }
    return best;
}

int distance2(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// The sixteen text colours at their power-on values, in BIOS order (blue in bit 0).
constexpr uint32_t vga16[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

int nearest_vga16(uint32_t rgb) {
    int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        int d = distance2(r, g, b, vga16[i] >> 16, (vga16[i] >> 8) & 0xFF, vga16[i] & 0xFF);
        if (d < best_d) best = i, best_d = d;
    }
    return best;
}

void append_number(std::string& out, unsigned n) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (count) out += digits[--count];
}

unsigned decimal_digits(unsigned n) {
    unsigned count = 1;
    while (n >= 10) n /= 10, ++count;
    return count;
}

// A control sequence with one count, the count left out where it is the default 1.
size_t csi_count_length(unsigned n) {
    return n == 1 ? 3 : 3 + decimal_digits(n);
}

void append_csi_count(std::string& out, unsigned n, char final) {
    out += "\x1b[";
    if (n != 1) append_number(out, n);
    out += final;
}

}  // namespace

int nearest_xterm256(uint32_t rgb) {
    int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int ri = nearest_cube_level(r), gi = nearest_cube_level(g), bi = nearest_cube_level(b);
    int cube = 16 + 36 * ri + 6 * gi + bi;
    int cube_d = distance2(r, g, b, cube_levels[ri], cube_levels[gi], cube_levels[bi]);
    // Grey ramp 232..255: 8, 18, ..., 238.
    int grey = (r + g + b) / 3;
    int gi2 = grey < 8 ? 0 : (grey - 8 + 5) / 10;
    if (gi2 > 23) gi2 = 23;
    int level = 8 + 10 * gi2;
    int grey_d = distance2(r, g, b, level, level, level);
    return grey_d < cube_d ? 232 + gi2 : cube;
}

bool has_blinking_cells(const uint8_t* video) {
    for (int i = 0; i < screen_cells; ++i) {
        if ((video[i * 2 + 1] & 0x80) && !cp437_is_blank(video[i * 2])) return true;
    }
    return false;
}

uint32_t CellEncoder::color_code(const uint8_t* dac, int color) const {
    uint32_t rgb = text_color_rgb(dac, color);
    switch (mode_) {
        case ColorMode::truecolor:
            return rgb;
        case ColorMode::xterm256:
            return static_cast<uint32_t>(nearest_xterm256(rgb));
        case ColorMode::ansi16:
            return static_cast<uint32_t>(nearest_vga16(rgb));
        case ColorMode::monochrome:
            break;  // by attribute (monochrome_look)
    }
    return rgb;
}

void CellEncoder::invalidate() {
    shown_valid_ = false;
    fg_known_ = bg_known_ = false;
    at_row_ = at_column_ = -1;
    cursor_known_ = false;
}

CellEncoder::Look CellEncoder::monochrome_look(const uint32_t* rgb, uint8_t character,
                                               uint8_t attribute, bool blink_on) const {
    const uint8_t fg = attribute & 15, bg = (attribute >> 4) & 7;
    // A monochrome adapter knows four looks: nothing (00h), reverse (70h), underlined (the
    // foreground 1) and normal, each bright with bit 3. Where the DAC shows the cell dark, as
    // at the start of a fade, it shows dark here too.
    const bool reverse = (attribute & 0x77) == 0x70 && rgb[bg] != 0;
    const bool ink = (attribute & 0x77) != 0 && rgb[fg] != rgb[bg];
    const bool hidden = (attribute & 0x80) && !blink_on;
    const uint32_t back = reverse ? mono_reverse : 0;
    if (!ink || hidden || cp437_is_blank(character)) return {U' ', back, back};
    uint32_t look = back;
    if (fg & 8) look |= mono_bold;
    if ((fg & 7) == 1) look |= mono_underline;
    return {cp437_to_unicode(character), look, back};
}

bool CellEncoder::sgr_matches(const Look& look) const {
    // In monochrome a blank shows its underline: only a plain blank matches a plain one.
    bool blank = look.glyph == U' ' && mode_ != ColorMode::monochrome;
    return bg_known_ && look.bg == sgr_bg_ && (blank || (fg_known_ && look.fg == sgr_fg_));
}

void CellEncoder::append_sgr(std::string& out, const Look& look) {
    const bool mono = mode_ == ColorMode::monochrome;
    bool fg_changed = (look.glyph != U' ' || mono) && (!fg_known_ || look.fg != sgr_fg_);
    bool bg_changed = !bg_known_ || look.bg != sgr_bg_;
    if (!fg_changed && !bg_changed) return;
    if (mono) {
        // The attributes anew each time: a VT100 cannot turn one off alone.
        out += "\x1b[0";
        if (look.fg & mono_bold) out += ";1";
        if (look.fg & mono_underline) out += ";4";
        if (look.fg & mono_reverse) out += ";7";
        out += 'm';
        fg_known_ = bg_known_ = true;
        sgr_fg_ = look.fg;
        sgr_bg_ = look.bg;
        return;
    }
    out += "\x1b[";
    auto colour = [&](uint32_t code, bool background) {
        switch (mode_) {
            case ColorMode::truecolor:
                out += background ? "48;2;" : "38;2;";
                append_number(out, code >> 16);
                out += ';';
                append_number(out, (code >> 8) & 0xFF);
                out += ';';
                append_number(out, code & 0xFF);
                break;
            case ColorMode::xterm256:
                out += background ? "48;5;" : "38;5;";
                append_number(out, code);
                break;
            case ColorMode::ansi16: {
                // ANSI puts red in bit 0 where the BIOS has blue.
                unsigned ansi = (code & 2) | (code & 1) << 2 | (code & 4) >> 2;
                unsigned base = (code & 8) ? (background ? 100 : 90) : (background ? 40 : 30);
                append_number(out, base + ansi);
                break;
            }
            case ColorMode::monochrome:
                break;
        }
    };
    if (fg_changed) colour(look.fg, false);
    if (fg_changed && bg_changed) out += ';';
    if (bg_changed) colour(look.bg, true);
    out += 'm';
    if (fg_changed) fg_known_ = true, sgr_fg_ = look.fg;
    bg_known_ = true;
    sgr_bg_ = look.bg;
}

std::string CellEncoder::cursor_move(int row, int column) const {
    std::string best = "\x1b[";
    if (row > 0) append_number(best, row + 1u);
    if (column > 0) {
        best += ';';
        append_number(best, column + 1u);
    }
    best += 'H';
    if (at_row_ < 0) return best;

    std::string vertical;
    int down = row - at_row_;
    if (down > 0 && down <= 3) {
        vertical.assign(static_cast<size_t>(down), '\n');  // raw output: LF keeps the column
    } else if (down != 0) {
        append_csi_count(vertical, static_cast<unsigned>(down > 0 ? down : -down),
                         down > 0 ? 'B' : 'A');
    }
    std::string horizontal = "\r";
    if (column > 0) append_csi_count(horizontal, static_cast<unsigned>(column), 'C');
    if (at_column_ >= 0 && column != at_column_) {
        std::string across;
        if (column == at_column_ - 1) {
            across += '\b';
        } else {
            int right = column - at_column_;
            append_csi_count(across, static_cast<unsigned>(right > 0 ? right : -right),
                             right > 0 ? 'C' : 'D');
        }
        if (across.size() < horizontal.size()) horizontal = across;
    } else if (at_column_ >= 0) {
        horizontal.clear();
    }
    if (vertical.size() + horizontal.size() < best.size()) best = vertical + horizontal;
    return best;
}

void CellEncoder::go_to(std::string& out, const Looks& next, int row, int column) {
    if (at_row_ == row && at_column_ == column) return;
    std::string move = cursor_move(row, column);
    // A short gap of cells in the colours already set costs fewer bytes printed than jumped.
    if (at_row_ == row && at_column_ >= 0 && at_column_ < column) {
        std::string gap;
        bool printable = true;
        for (int c = at_column_; c < column && printable && gap.size() < move.size(); ++c) {
            const Look& look = next[row * screen_columns + c];
            printable = sgr_matches(look);
            charset_.append(gap, look.glyph);
        }
        if (printable && gap.size() < move.size()) move = gap;
    }
    out += move;
    at_row_ = row;
    at_column_ = column;
}

void CellEncoder::draw_row(std::string& out, const Looks& next, const Looks& shown, int row) {
    const Look* now = &next[row * screen_columns];
    const Look* was = &shown[row * screen_columns];
    auto changed = [&](int c) { return !shown_valid_ || !(now[c] == was[c]); };
    int first = 0;
    while (first < screen_columns && !changed(first)) ++first;
    if (first == screen_columns) return;
    int last = screen_columns - 1;
    while (!changed(last)) --last;

    // Blanks to the end of the row in one background: erased at once where that is shorter
    // than printing them. The erase reaches the terminal's last column, hence only at 80.
    int limit = last + 1;
    int erase_from = -1;
    // In monochrome the reverse attribute would not reach the erased cells everywhere.
    if (caps_.erase_line && caps_.columns == screen_columns &&
        (mode_ != ColorMode::monochrome || now[screen_columns - 1].bg == 0)) {
        int from = screen_columns;
        uint32_t bg = now[screen_columns - 1].bg;
        while (from > 0 && now[from - 1].glyph == U' ' && now[from - 1].bg == bg) --from;
        if (from <= last) {
            while (!changed(from)) ++from;
            if (last - from + 1 > 3) erase_from = limit = from;
        }
    }

    for (int c = first; c < limit;) {
        if (!changed(c)) {
            ++c;
            continue;
        }
        // The run of this look up to its last changed cell.
        int end = c + 1;
        for (int j = c + 1; j < limit && now[j] == now[c]; ++j) {
            if (changed(j)) end = j + 1;
        }
        go_to(out, next, row, c);
        append_sgr(out, now[c]);
        size_t before = out.size();
        charset_.append(out, now[c].glyph);
        size_t glyph_bytes = out.size() - before;
        unsigned more = static_cast<unsigned>(end - c - 1);
        if (more > 0 && caps_.repeat && csi_count_length(more) < more * glyph_bytes) {
            append_csi_count(out, more, 'b');
        } else {
            for (unsigned k = 0; k < more; ++k) out.append(out, before, glyph_bytes);
        }
        // Past the last column the cursor stays or moves on, as the terminal's width has it.
        at_column_ = end < screen_columns ? end : -1;
        c = end;
    }
    if (erase_from >= 0) {
        go_to(out, next, row, erase_from);
        append_sgr(out, now[erase_from]);
        out += "\x1b[K";
    }
}

void CellEncoder::draw_rows(std::string& out, const Looks& next, const Looks& was) {
    for (int row = 0; row < screen_rows; ++row) draw_row(out, next, was, row);
}

namespace {

// A look no cell has: a row of them is one the terminal's contents are not known for.
constexpr char32_t unknown_glyph = 0xFFFFFFFF;

// Eight bytes at a time: a row's hash costs about as much as comparing it once.
uint64_t row_hash(const void* looks) {
    const auto* bytes = static_cast<const unsigned char*>(looks);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < screen_columns * 12; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

}  // namespace

// The shift that leaves most of the changed rows unchanged: for each distance, the longest
// band of rows that are the shown rows that far off.
// Rows are told apart by their hashes alone: a row taken for another by a collision is only
// drawn again, since what is sent is the difference from what the terminal then shows.
CellEncoder::Scroll CellEncoder::find_scroll(const RowHashes& now) const {
    Scroll best;
    if (!shown_valid_ || !caps_.scroll_region || !(caps_.scroll_by_count || caps_.reverse_index))
        return best;
    const RowHashes& was = shown_hashes_;
    auto same = [&](int r, int s) { return now[r] == was[s]; };
    int best_gain = 0;
    for (int k = 1 - screen_rows; k < screen_rows; ++k) {
        if (k == 0) continue;
        int first = -1, gain = 0;
        const int from = k < 0 ? -k : 0, to = k < 0 ? screen_rows : screen_rows - k;
        for (int r = from; r <= to; ++r) {
            if (r < to && same(r, r + k)) {
                if (first < 0) first = r, gain = 0;
                if (!same(r, r)) ++gain;
                continue;
            }
            if (first >= 0 && gain > best_gain) {
                best_gain = gain;
                // The band and the rows the scroll empties beside it.
                best = k > 0 ? Scroll{first, r - 1 + k, k} : Scroll{first + k, r - 1, k};
            }
            first = -1;
        }
    }
    return best;
}

void CellEncoder::send_scroll(std::string& out, const Scroll& s) {
    // Beyond the 80 columns the emptied rows would take the current background.
    if (caps_.columns != screen_columns && bg_known_) {
        out += "\x1b[m";
        fg_known_ = bg_known_ = false;
    }
    out += "\x1b[";
    append_number(out, s.top + 1u);
    out += ';';
    append_number(out, s.bottom + 1u);
    out += 'r';
    const unsigned count = static_cast<unsigned>(s.rows > 0 ? s.rows : -s.rows);
    if (caps_.scroll_by_count) {
        append_csi_count(out, count, s.rows > 0 ? 'S' : 'T');
    } else {
        // Setting the region put the cursor home.
        at_row_ = 0;
        at_column_ = 0;
        out += cursor_move(s.rows > 0 ? s.bottom : s.top, 0);
        for (unsigned i = 0; i < count; ++i) out += s.rows > 0 ? "\n" : "\x1bM";
    }
    out += "\x1b[r";  // the whole screen again, and the cursor home
    at_row_ = 0;
    at_column_ = 0;
}

void CellEncoder::move_rows(const Scroll& s, Looks& shown) {
    const Look unknown{unknown_glyph, 0, 0};
    const Looks before = shown;
    for (int r = s.top; r <= s.bottom; ++r) {
        const int source = r + s.rows;
        const bool inside = source >= s.top && source <= s.bottom;
        for (int c = 0; c < screen_columns; ++c)
            shown[r * screen_columns + c] = inside ? before[source * screen_columns + c] : unknown;
    }
}

void CellEncoder::encode(const Frame& frame, std::string& out) {
    uint32_t codes[16];
    for (int c = 0; c < 16; ++c) codes[c] = color_code(frame.dac, c);

    Looks next;
    for (int i = 0; i < screen_cells; ++i) {
        uint8_t ch = frame.video[i * 2];
        uint8_t attr = frame.video[i * 2 + 1];
        if (mode_ == ColorMode::monochrome) {
            next[i] = monochrome_look(codes, ch, attr, frame.blink_on);
            continue;
        }
        uint32_t bg = codes[(attr >> 4) & 7];
        bool hidden = (attr & 0x80) && !frame.blink_on;
        if (hidden || cp437_is_blank(ch)) {
            // Nothing of the foreground shows: one look for every blank of this background.
            next[i] = {U' ', bg, bg};
        } else {
            next[i] = {cp437_to_unicode(ch), codes[attr & 15], bg};
        }
    }

    size_t start = out.size();
    // Hidden while cells are drawn, so it is not seen running over the screen.
    const bool can_hide = caps_.cursor_visibility;
    if (can_hide && cursor_known_ && cursor_visible_) out += "\x1b[?25l";
    size_t hide_end = out.size();
    static_assert(sizeof(Look) == 12, "rows are hashed as bytes");
    RowHashes hashes;
    for (int r = 0; r < screen_rows; ++r) hashes[r] = row_hash(&next[r * screen_columns]);
    const Scroll scrolled = find_scroll(hashes);
    if (scrolled.rows == 0) {
        draw_rows(out, next, shown_);
    } else {
        // Scrolled, or drawn as it stands: whichever leaves fewer cells to send (each a byte
        // or more; the scroll itself costs some fifteen).
        Looks was = shown_;
        move_rows(scrolled, was);
        auto changed_cells = [&](const Looks& from) {
            int count = 0;
            for (int i = 0; i < screen_cells; ++i) count += !(next[i] == from[i]);
            return count;
        };
        const int scroll_cost = 16 + (caps_.scroll_by_count ? 0 : std::abs(scrolled.rows));
        if (changed_cells(was) + scroll_cost < changed_cells(shown_)) {
            send_scroll(out, scrolled);
            draw_rows(out, next, was);
        } else {
            draw_rows(out, next, shown_);
        }
    }
    bool cells_sent = out.size() > hide_end;
    if (!cells_sent) out.resize(start);
    shown_ = next;
    shown_hashes_ = hashes;
    shown_valid_ = true;

    // The cursor last, where the BIOS has it.
    if (frame.cursor_visible) {
        go_to(out, next, frame.cursor_row, frame.cursor_column);
        if (can_hide && (!cursor_known_ || !cursor_visible_ || cells_sent)) out += "\x1b[?25h";
    } else if (can_hide && (!cursor_known_ || cursor_visible_)) {
        out += "\x1b[?25l";
    }
    cursor_known_ = true;
    cursor_visible_ = frame.cursor_visible;
}

std::string screen_text(const uint8_t* video, const Charset& charset) {
    std::string rows[screen_rows];
    int last = -1;
    for (int row = 0; row < screen_rows; ++row) {
        int end = screen_columns;
        while (end > 0 && cp437_is_blank(video[(row * screen_columns + end - 1) * 2])) --end;
        for (int column = 0; column < end; ++column) {
            charset.append(rows[row], cp437_to_unicode(video[(row * screen_columns + column) * 2]));
        }
        if (end > 0) last = row;
    }
    std::string text;
    for (int row = 0; row <= last; ++row) {
        text += rows[row];
        // After the last row of all a line end would scroll the first off a terminal of 25
        // rows; the shell's prompt follows on that row instead.
        if (row < screen_rows - 1) text += "\r\n";
    }
    return text;
}

}  // namespace terminal
