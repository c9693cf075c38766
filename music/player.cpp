#include "music/music.h"

void music_hook_timer() {}
uint8_t music_play_module(const uint8_t*) { return 1; }
void music_stop() {}
bool music_is_playing() { return false; }
