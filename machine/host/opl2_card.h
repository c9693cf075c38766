// The OPL2 card at 388h/389h: the register file, the two timers with their status flags on
// the host clock, and every register write passed on to listeners (the chip emulator that
// makes the sound, the register capture). The card is attached by host_machine_init.
#pragma once

#include <cstdint>

// Called on the writing thread, in the order of the writes; time on the host clock.
using OplWriteListener = void (*)(uint64_t time_us, uint8_t reg, uint8_t value);
// Up to four listeners; they stay across machine rebuilds until removed.
void opl2_card_add_listener(OplWriteListener listener);
void opl2_card_remove_listener(OplWriteListener listener);

bool opl2_card_present();
// The last value written to a register (0 after attach).
uint8_t opl2_card_register(uint8_t reg);
