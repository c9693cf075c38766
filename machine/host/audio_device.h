// The sound played through the audio device (SDL2, loaded when the sound starts): the card's
// writes wait in a queue, each until the device's stream reaches its time. A keeper thread
// starts the sound system beside the program and keeps the device open while there is sound
// and closed while the output idles.
#pragma once

#include <cstdint>

// Starts the keeper; the chip must be running. Without a sound system or device the output
// falls silent (audio_device_gave_up).
void audio_device_start();
// Ends the keeper, closes the device and the sound system. Repeatable.
void audio_device_stop();
// A write of the card's at `time_us`; `note` says it starts one (sound_chip_guard held).
void audio_device_take_write(uint64_t time_us, uint8_t reg, uint8_t value, bool note);
bool audio_device_open();
// No sound system or no device here: the writes are dropped (sound_chip_guard held).
bool audio_device_gave_up();
