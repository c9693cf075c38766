/*
 * Defines the built-in tune and the size music_play_module takes by default.
 */
#include "music/music.h"

const uint8_t music_module[] = {0};
const uint16_t music_module_size = 0;
