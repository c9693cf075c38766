// Text video memory and the DAC to terminal bytes: glyphs as UTF-8, colours as SGR, only the
// cells whose look changed since the last frame. The bytes are kept few, as a slow line or a
// busy terminal needs: only the colour that changes is set, the cursor goes by the shortest
// move (absolute or relative, or by printing the few unchanged cells in between), runs of one
// character use the repeat sequence and trailing blanks the erase to the end of the line,
// where the terminal has them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "machine/host/terminal/charset.h"

namespace terminal {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
constexpr int screen_cells = screen_columns * screen_rows;

enum class ColorMode {
    truecolor,   // 24-bit SGR 38;2 / 48;2: the DAC's colours exactly
    xterm256,    // SGR 38;5 / 48;5 into the 6x6x6 cube and grey ramp (never the themed 0-15)
    ansi16,      // SGR 30-37/90-97: the nearest of the sixteen text colours
    monochrome,  // SGR 1, 4, 7: the attributes as a monochrome adapter shows them
};

struct TerminalCaps;

// From INSTALLER_COLORS (24bit, 256, 16, mono) if set, else COLORTERM and TERM. Null means
// unset.
ColorMode color_mode_from_environment(const char* installer_colors, const char* colorterm,
                                      const char* term);
// The same, monochrome where NO_COLOR is set and not empty (unless INSTALLER_COLORS says
// otherwise) or the terminal has no colours.
ColorMode color_mode_for_terminal(const char* installer_colors, const char* no_color,
                                  const char* colorterm, const char* term,
                                  const TerminalCaps& caps);

// Six-bit DAC value to eight bits.
constexpr uint8_t dac_to_8bit(uint8_t c) {
    return static_cast<uint8_t>(((c & 0x3F) * 255 + 31) / 63);
}

// The DAC entry a text colour (0-15) shows through, by the attribute controller's default
// palette registers.
constexpr uint8_t text_color_dac_entry(int color) {
    constexpr uint8_t entries[16] = {0,    1,    2,    3,    4,    5,    0x14, 7,
                                     0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    return entries[color & 15];
}

// A text colour as 0xRRGGBB through the DAC (768 bytes, six-bit components).
uint32_t text_color_rgb(const uint8_t* dac, int color);

// The xterm 256-colour index nearest to an RGB colour, from the cube and the grey ramp.
int nearest_xterm256(uint32_t rgb);

struct Frame {
    const uint8_t* video;  // 4000 bytes, character then attribute
    const uint8_t* dac;    // 768 bytes
    bool blink_on;         // blink phase: characters with attribute bit 7 showing
    bool cursor_visible;
    uint8_t cursor_row, cursor_column;  // from 0
};

// What the terminal can do. The defaults are those of a terminal emulator of today that
// TERM tells nothing more about: everything but the repeat, the erase and scroll regions.
struct TerminalCaps {
    bool repeat = false;            // CSI n b repeats the last character n times (any character)
    bool erase_line = false;        // CSI K erases to the end of the line in the current background
    int columns = screen_columns;   // the terminal's width: the erase is used only at 80
    bool cursor_address = true;     // cup: without it the screen cannot be drawn at all
    bool alternate_screen = true;   // smcup: the user's own screen comes back at the end
    bool cursor_visibility = true;  // civis: CSI ?25l and ?25h hide and show the cursor
    bool scroll_region = false;     // csr as CSI top;bottom r; LF on its last row scrolls it up
    bool reverse_index = false;     // ri as ESC M: on the region's first row, scrolls it down
    bool scroll_by_count = false;   // indn and rin as CSI n S and CSI n T: n rows up and down
    bool colors = true;             // eight colours or more; without them, monochrome
};

// TERM's capabilities: from its terminfo entry where the database has one (terminfo.h), else
// from what is built in for the common terminals and their families (xterm, screen and tmux,
// rxvt, linux, the VT100 and VT220, ansi, dumb). fd is unused. Inside a terminal multiplexer
// (TMUX or STY set) no repeat, whatever TERM says: tmux repeats ASCII characters only.
TerminalCaps terminal_caps_from_environment(const char* term, int fd);

// Does any cell blink visibly (attribute bit 7 on a glyph that is not blank)?
bool has_blinking_cells(const uint8_t* video);

class CellEncoder {
   public:
    explicit CellEncoder(ColorMode mode, TerminalCaps caps = {}) : mode_(mode), caps_(caps) {
        invalidate();
    }

    // Appends the bytes that bring the terminal from the last encoded frame to this one.
    // After invalidate the whole screen is sent (the terminal is assumed blank or garbage).
    void encode(const Frame& frame, std::string& out);
    void invalidate();
    ColorMode mode() const { return mode_; }
    // The set glyphs are written in (UTF-8 unless set).
    void set_charset(const Charset& charset) { charset_ = charset; }
    // After a resize: the width decides whether the erase to the end of the line may be used.
    void set_columns(int columns) { caps_.columns = columns; }
    // Someone else moved the cursor and set the colours since the last frame (a child
    // writing to the terminal itself): the next frame goes by absolute moves and full SGR.
    void forget_position() {
        at_row_ = at_column_ = -1;
        fg_known_ = bg_known_ = false;
    }

   private:
    struct Look {
        char32_t glyph;
        uint32_t fg, bg;  // in the colour mode's own terms, so equal codes draw the same
        bool operator==(const Look&) const = default;
    };
    using Looks = std::array<Look, screen_cells>;
    // Rows [top, bottom] of the terminal scrolled by `rows`: up (the content moving to lower
    // row numbers) when positive, down when negative.
    struct Scroll {
        int top = 0, bottom = 0, rows = 0;
    };
    using RowHashes = std::array<uint64_t, screen_rows>;
    Scroll find_scroll(const RowHashes& next) const;
    // Sends the scroll; move_rows makes `shown` what the terminal shows after it.
    void send_scroll(std::string& out, const Scroll& s);
    static void move_rows(const Scroll& s, Looks& shown);
    void draw_rows(std::string& out, const Looks& next, const Looks& was);
    // The monochrome looks' codes, bits of the attributes they set.
    static constexpr uint32_t mono_bold = 1, mono_underline = 2, mono_reverse = 4;
    uint32_t color_code(const uint8_t* dac, int color) const;
    // rgb: the sixteen text colours as color_code gives them in truecolor terms.
    Look monochrome_look(const uint32_t* rgb, uint8_t character, uint8_t attribute,
                         bool blink_on) const;
    // Sets the colours a look needs; a blank needs its background only.
    void append_sgr(std::string& out, const Look& look);
    bool sgr_matches(const Look& look) const;
    // The shortest way from where the terminal's cursor stands to the cell.
    std::string cursor_move(int row, int column) const;
    // Puts the cursor on a cell of `row`; unchanged cells before it on the row may be printed
    // again where that is shorter than a move.
    void go_to(std::string& out, const Looks& next, int row, int column);
    void draw_row(std::string& out, const Looks& next, const Looks& was, int row);

    ColorMode mode_;
    TerminalCaps caps_;
    Charset charset_;
    Looks shown_{};
    RowHashes shown_hashes_{};
    bool shown_valid_ = false;
    bool fg_known_ = false, bg_known_ = false;
    uint32_t sgr_fg_ = 0, sgr_bg_ = 0;
    // Where the terminal's cursor stands, -1 where not known (a column after the last one
    // depends on the terminal's width).
    int at_row_ = -1, at_column_ = -1;
    bool cursor_known_ = false;
    bool cursor_visible_ = false;
};

// The screen's text as the user reads it after the program ends: UTF-8, trailing blanks of
// each row and trailing blank rows dropped, rows ended by CR LF but for the 25th, so that all
// of a full screen stays on a terminal of 25 rows.
std::string screen_text(const uint8_t* video, const Charset& charset = Charset());

}  // namespace terminal
