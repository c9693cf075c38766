// The yardstick for the cell encoder's bytes: the same screens drawn by ncurses into a
// terminal of the same kind, counting what it sends.
#pragma once

#include <cstddef>
#include <cstdint>

struct AnchorBytes {
    size_t full_screen;  // the first screen, from a cleared terminal
    size_t changes[8];   // each following screen, from the one before
};

// Draws `count` screens (4000 bytes of video memory each, up to 9) one after the other with
// ncurses for terminal `term` (80 x 25), each text colour as the xterm colour index in
// `color_index`, and counts the bytes of each refresh.
AnchorBytes ncurses_anchor_bytes(const char* term, const uint8_t* const* screens, int count,
                                 const int* color_index);
