// The web machine's text video memory: the shared adapter (machine/emulated/text_video) and
// what the canvas waits on.
#include <emscripten.h>

#include "machine/emulated/text_video.h"
#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;
uint32_t generation = 0;  // only rises, across resets too

}  // namespace

void text_video_changed() {
    ++generation;
}

void video_memory_attach() {
    text_video_reset();
}

const uint8_t* video_cells() {
    return text_video_cells();
}

uint32_t video_generation() {
    return generation;
}

void video_notify_display() {
    text_video_changed();
}

WebCursor video_cursor() {
    const TextCursor t = text_video_cursor();
    WebCursor c;
    c.row = t.row;
    c.column = t.column;
    c.visible = (t.start & 0x20) == 0 && (t.start & 0x1F) <= (t.end & 0x1F) && t.row < rows &&
                t.column < columns;
    return c;
}

uint32_t video_beep_count() {
    return text_video_beep_count();
}

// For the page's tests: the 4000 bytes of video memory.
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* web_video_memory() {
    return text_video_cells();
}
