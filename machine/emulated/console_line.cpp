/*
 * Reads keys into a buffer with echo and backspace until Enter, then ends the line with CR LF. A
 * break returns what was typed so far, without a line end.
 */
#include "machine/emulated/console_line.h"

#include "machine/emulated/text_video.h"
#include "machine/machine.h"

uint16_t read_console_line(uint8_t* out, uint16_t count) {
    if (count == 0) return 0;
    uint16_t n = 0;
    for (;;) {
        const uint16_t key = bios_read_key();
        if (key == 0 && break_pending()) return n;
        const uint8_t c = key & 0xFF;
        if (c == 13) break;
        if (c == 8) {
            if (n > 0) {
                --n;
                text_video_teletype(8);
                text_video_teletype(' ');
                text_video_teletype(8);
            }
            continue;
        }
        // Room is kept for the CR LF.
        if (c == 0 || n + 2 >= count) continue;
        // With a count of 128 at most 126 characters get here.
        out[n++] = c;
        text_video_teletype(c);
    }
    text_video_teletype(13);
    text_video_teletype(10);
    out[n++] = 13;
    // With a count of 1 only the CR fits.
    if (n < count) out[n++] = 10;
    return n;
}
