#include "machine/host/terminal/cell_encoder.h"

#include <cstdlib>
#include <cstring>

#include "machine/host/terminal/cp437.h"

namespace terminal {

ColorMode color_mode_from_environment(const char* installer_colors, const char* colorterm,
                                      const char* term) {
    auto is = [](const char* s, const char* v) { return s && std::strcmp(s, v) == 0; };
    auto has = [](const char* s, const char* v) { return s && std::strstr(s, v) != nullptr; };
    if (is(installer_colors, "24bit") || is(installer_colors, "truecolor"))
        return ColorMode::truecolor;
    if (is(installer_colors, "256")) return ColorMode::xterm256;
    if (is(installer_colors, "16")) return ColorMode::ansi16;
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
    }
    return rgb;
}

void CellEncoder::invalidate() {
    shown_valid_ = false;
    sgr_known_ = false;
    cursor_known_ = false;
}

void CellEncoder::append_sgr(std::string& out, uint32_t fg, uint32_t bg) {
    bool fg_changed = !sgr_known_ || fg != sgr_fg_;
    bool bg_changed = !sgr_known_ || bg != sgr_bg_;
    if (!fg_changed && !bg_changed) return;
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
        }
    };
    if (fg_changed) colour(fg, false);
    if (fg_changed && bg_changed) out += ';';
    if (bg_changed) colour(bg, true);
    out += 'm';
    sgr_known_ = true;
    sgr_fg_ = fg;
    sgr_bg_ = bg;
}

void CellEncoder::encode(const Frame& frame, std::string& out) {
    uint32_t codes[16];
    for (int c = 0; c < 16; ++c) codes[c] = color_code(frame.dac, c);

    std::array<Look, screen_cells> next;
    for (int i = 0; i < screen_cells; ++i) {
        uint8_t ch = frame.video[i * 2];
        uint8_t attr = frame.video[i * 2 + 1];
        uint32_t bg = codes[(attr >> 4) & 7];
        bool hidden = (attr & 0x80) && !frame.blink_on;
        if (hidden || cp437_is_blank(ch)) {
            // Nothing of the foreground shows: one look for every blank of this background.
            next[i] = {U' ', bg, bg};
        } else {
            next[i] = {cp437_to_unicode(ch), codes[attr & 15], bg};
        }
    }

    bool cells_sent = false;
    for (int row = 0; row < screen_rows; ++row) {
        bool in_run = false;
        for (int column = 0; column < screen_columns; ++column) {
            int i = row * screen_columns + column;
            if (shown_valid_ && next[i] == shown_[i]) {
                in_run = false;
                continue;
            }
            if (!cells_sent && cursor_known_ && cursor_visible_) out += "\x1b[?25l";
            cells_sent = true;
            if (!in_run) {
                out += "\x1b[";
                append_number(out, row + 1);
                out += ';';
                append_number(out, column + 1);
                out += 'H';
                in_run = true;
            }
            append_sgr(out, next[i].fg, next[i].bg);
            append_utf8(out, next[i].glyph);
        }
    }
    shown_ = next;
    shown_valid_ = true;

    // The cursor last, where the BIOS has it; hidden while cells were drawn.
    bool moved = cells_sent || !cursor_known_ || frame.cursor_row != cursor_row_ ||
                 frame.cursor_column != cursor_column_;
    if (frame.cursor_visible) {
        if (moved) {
            out += "\x1b[";
            append_number(out, frame.cursor_row + 1u);
            out += ';';
            append_number(out, frame.cursor_column + 1u);
            out += 'H';
        }
        if (!cursor_known_ || !cursor_visible_ || cells_sent) out += "\x1b[?25h";
    } else if (!cursor_known_ || cursor_visible_) {
        out += "\x1b[?25l";
    }
    cursor_known_ = true;
    cursor_visible_ = frame.cursor_visible;
    cursor_row_ = frame.cursor_row;
    cursor_column_ = frame.cursor_column;
}

std::string screen_text(const uint8_t* video) {
    std::string rows[screen_rows];
    int last = -1;
    for (int row = 0; row < screen_rows; ++row) {
        int end = screen_columns;
        while (end > 0 && cp437_is_blank(video[(row * screen_columns + end - 1) * 2])) --end;
        for (int column = 0; column < end; ++column) {
            append_utf8(rows[row], cp437_to_unicode(video[(row * screen_columns + column) * 2]));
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
