// DOS's line input from the console device on both emulated machines: keys from the BIOS
// keyboard echoed through the teletype, backspace taking back a character, ending in CR LF.
#pragma once

#include <stdint.h>

// At most count bytes, the CR (and LF when there is room) among them; a break ends the line
// where it is, without them.
uint16_t read_console_line(uint8_t* out, uint16_t count);
