// Text video memory and the DAC to terminal bytes: glyphs as UTF-8, colours as SGR, only the
// cells whose look changed since the last frame, each run placed with an absolute cursor move.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace terminal {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
constexpr int screen_cells = screen_columns * screen_rows;

enum class ColorMode {
    truecolor,  // 24-bit SGR 38;2 / 48;2: the DAC's colours exactly
    xterm256,   // SGR 38;5 / 48;5 into the 6x6x6 cube and grey ramp (never the themed 0-15)
    ansi16,     // SGR 30-37/90-97: the nearest of the sixteen text colours
};

// From INSTALLER_COLORS (24bit, 256, 16) if set, else COLORTERM and TERM. Null means unset.
ColorMode color_mode_from_environment(const char* installer_colors, const char* colorterm,
                                      const char* term);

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

// Does any cell blink visibly (attribute bit 7 on a glyph that is not blank)?
bool has_blinking_cells(const uint8_t* video);

class CellEncoder {
   public:
    explicit CellEncoder(ColorMode mode) : mode_(mode) { invalidate(); }

    // Appends the bytes that bring the terminal from the last encoded frame to this one.
    // After invalidate the whole screen is sent (the terminal is assumed blank or garbage).
    void encode(const Frame& frame, std::string& out);
    void invalidate();
    ColorMode mode() const { return mode_; }

   private:
    struct Look {
        char32_t glyph;
        uint32_t fg, bg;  // in the colour mode's own terms, so equal codes draw the same
        bool operator==(const Look&) const = default;
    };
    uint32_t color_code(const uint8_t* dac, int color) const;
    void append_sgr(std::string& out, uint32_t fg, uint32_t bg);

    ColorMode mode_;
    std::array<Look, screen_cells> shown_{};
    bool shown_valid_ = false;
    bool sgr_known_ = false;
    uint32_t sgr_fg_ = 0, sgr_bg_ = 0;
    bool cursor_known_ = false;
    bool cursor_visible_ = false;
    uint8_t cursor_row_ = 0, cursor_column_ = 0;
};

// The screen's text as the user reads it after the program ends: UTF-8, trailing blanks of
// each row and trailing blank rows dropped, rows ended by CR LF but for the 25th, so that all
// of a full screen stays on a terminal of 25 rows.
std::string screen_text(const uint8_t* video);

}  // namespace terminal
