// The sound written to a WAV file (INSTALLER_AUDIO=wav:FILE): 16-bit mono at the output's
// rate, rendered on the host clock as the card's writes come. A writer thread keeps the file
// up to the clock while no writes come (music off, no card), so that neither the next write
// nor the end has minutes of sound to make at once; while the output idles it sleeps until a
// write or the end, which fill the gap with silence.
#pragma once

#include <cstdint>

// Creates the file and starts the writer; false when the file cannot be created. The chip
// must be running.
bool wav_output_start(const char* path);
// Renders up to now, writes the header and closes the file. Repeatable.
void wav_output_stop();
// Renders up to `time_us`, before a write of that time (sound_chip_guard held).
void wav_output_render_to(uint64_t time_us);
// The output stopped idling (sound_chip_guard held).
void wav_output_wake();
