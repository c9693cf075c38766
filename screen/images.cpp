// The five images themselves are made from the layouts in screen/images/ at build time; what
// is checked here is that each one's place agrees with the cell it is drawn from.
#include "screen/images.h"

namespace {
constexpr uint16_t cell_offset(int column, int row) {
    return static_cast<uint16_t>((row * 80 + column) * 2);
}
}  // namespace

static_assert(title_picture_offset == cell_offset(0, 0));
static_assert(menu_screen_offset == cell_offset(0, 0));
static_assert(credits_panel_offset == cell_offset(14, 4));
static_assert(destination_panel_offset == cell_offset(15, 14));
static_assert(progress_panel_offset == cell_offset(27, 9));
