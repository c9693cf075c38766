// The instructions one music_tick of our tune costs on the host machine, the emulated ports
// included: run under callgrind, which counts only the ticks.
//   valgrind --tool=callgrind --instr-atstart=no build/tests/music/music_tick_instructions
// prints the ticks it ran; the count over them is callgrind's "Collected" total.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "machine/host/headless.h"
#include "music/music.h"
#include "music/player.h"

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 1000;
    headless::reset(headless::Options{});
    music_timer_hooked = false;
    music_playing = false;
    music_hook_timer();
    music_play_module(music_module);
    music_tick();  // the first tick sets the card up; it is not what a tick costs
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < ticks; ++i) music_tick();
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("%d ticks\n", ticks);
    return 0;
}
