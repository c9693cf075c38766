#include "screen/images.h"

namespace {
const uint8_t empty_image[1] = {24};
}

const CrunchedImage title_picture = {empty_image, 1};
const CrunchedImage menu_screen = {empty_image, 1};
const CrunchedImage credits_panel = {empty_image, 1};
const CrunchedImage destination_panel = {empty_image, 1};
const CrunchedImage progress_panel = {empty_image, 1};
