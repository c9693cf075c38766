// The five built-in screens, as constant data made from their layouts at build time.
#pragma once

#include "screen/crunched.h"

extern const CrunchedImage title_picture;
extern const CrunchedImage menu_screen;
extern const CrunchedImage credits_panel;
extern const CrunchedImage destination_panel;
extern const CrunchedImage progress_panel;

// Where each image is drawn, as a byte offset in video memory.
constexpr uint16_t title_picture_offset = 0;
constexpr uint16_t menu_screen_offset = 0;
constexpr uint16_t credits_panel_offset = 668;
constexpr uint16_t destination_panel_offset = 2270;
constexpr uint16_t progress_panel_offset = 1494;
