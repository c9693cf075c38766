// What the page's canvas shows: video memory drawn in the VGA 9x16 font into 720x400 RGBA
// pixels, each colour through the attribute's palette register and the DAC as it stands, with
// blinking characters and the cursor at the VGA's rates. The page calls web_render when the
// screen may have changed and copies the pixels to its canvas when they did.
#include <emscripten.h>

#include "machine/web/vga_font.h"
#include "machine/web/web_machine.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
constexpr int cell_width = 9;
constexpr int cell_height = 16;
constexpr int width = columns * cell_width;
constexpr int height = rows * cell_height;
// The VGA's blink counters at 70.086 frames a second: characters change every 16 frames, the
// cursor every 8.
constexpr double frame_ms = 1000.0 / 70.086;
constexpr int cursor_first_line = 13;
constexpr int cursor_last_line = 14;
// The palette registers as text mode sets them: colour 6 shows DAC entry 20, 8-15 entries 56-63.
constexpr uint8_t palette_register[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

uint32_t pixels[width * height];
uint32_t drawn_generation = ~0u;
int drawn_blink = -1, drawn_cursor_blink = -1;

// 0xAABBGGRR as canvas ImageData reads memory on a little-endian machine.
uint32_t colour_of(int index) {
    const uint8_t* e = vga_dac_entries() + palette_register[index & 15] * 3;
    auto eight = [](uint8_t v) { return static_cast<uint32_t>((v << 2) | (v >> 4)); };
    return 0xFF000000u | eight(e[2]) << 16 | eight(e[1]) << 8 | eight(e[0]);
}

}  // namespace

// Draws the screen if anything on it changed since the last call: bit 0 set when it did, bit 1
// when something on it blinks (characters or the cursor), so it changes by itself.
extern "C" EMSCRIPTEN_KEEPALIVE int web_render(double now_ms) {
    const int frame = static_cast<int>(now_ms / frame_ms);
    const int blink = frame / 16 % 2;
    const int cursor_blink = frame / 8 % 2;
    const uint8_t* cells = video_cells();
    const WebCursor cursor = video_cursor();
    bool any_blink = false;
    for (int i = 1; i < 4000 && !any_blink; i += 2) any_blink = (cells[i] & 0x80) != 0;
    const int animated = any_blink || cursor.visible ? 2 : 0;
    if (video_generation() == drawn_generation && (!any_blink || blink == drawn_blink) &&
        (!cursor.visible || cursor_blink == drawn_cursor_blink))
        return animated;
    drawn_generation = video_generation();
    drawn_blink = blink;
    drawn_cursor_blink = cursor_blink;
    uint32_t palette[16];
    for (int c = 0; c < 16; ++c) palette[c] = colour_of(c);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t character = cells[(row * columns + column) * 2];
            const uint8_t attribute = cells[(row * columns + column) * 2 + 1];
            const uint32_t background = palette[attribute >> 4 & 7];
            const uint32_t foreground = palette[attribute & 15];
            const bool hidden = (attribute & 0x80) != 0 && blink == 1;
            const bool with_cursor =
                cursor.visible && cursor_blink == 0 && cursor.row == row && cursor.column == column;
            uint32_t* out = pixels + row * cell_height * width + column * cell_width;
            for (int y = 0; y < cell_height; ++y, out += width) {
                unsigned bits = hidden ? 0 : vga_font[character][y];
                if (with_cursor && y >= cursor_first_line && y <= cursor_last_line) bits = 0x1FF;
                for (int x = 0; x < cell_width; ++x)
                    out[x] = (bits & (0x100u >> x)) ? foreground : background;
            }
        }
    }
    return 1 | animated;
}

// Milliseconds from now_ms to the next turn of the cursor's blink (the characters' turns are
// every other one).
extern "C" EMSCRIPTEN_KEEPALIVE double web_next_blink_ms(double now_ms) {
    const double period = 8 * frame_ms;
    return period - (now_ms - static_cast<double>(static_cast<int64_t>(now_ms / period)) * period);
}

extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_display_generation() {
    return video_generation();
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint32_t* web_pixels() {
    return pixels;
}
