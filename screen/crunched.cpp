#include "screen/crunched.h"

#include "machine/machine.h"

void draw_crunched(const uint8_t*, uint16_t, uint16_t) {}
