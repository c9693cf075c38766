// The host machine's BIOS keyboard (INT 16h): the keystroke buffer, key reads that block
// without spinning, and Ctrl-Break (INT 1Bh).
#pragma once

// Empty buffer, no break pending.
void bios_keyboard_attach();
