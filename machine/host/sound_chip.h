// The chip emulator that the sound outputs play the card's register writes through, and its
// idling: a card silent for a second (music off, every note decayed) is not synthesised until
// the next key-on. The chip and the output stage keep their state meanwhile, so the sound goes
// on from the same silence. Everything here is called with sound_chip_guard held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

extern std::mutex sound_chip_guard;

// A fresh chip at the output's rate, not idling; sound_chip_stop lets it go.
void sound_chip_start();
void sound_chip_stop();
bool sound_chip_running();

// Notes a write of the card's; true when it starts a note (a key bit going on).
bool sound_chip_starts_note(uint8_t reg, uint8_t value);
// The write as a real OPL2 takes it.
void sound_chip_write(uint8_t reg, uint8_t value);
// The next frames of the output (mono, after the output stage); silence while idling. True
// when the output has just begun to idle.
bool sound_chip_render(int16_t* mono, size_t frames);
bool sound_chip_idle();
// A key-on ends the idling.
void sound_chip_wake();
