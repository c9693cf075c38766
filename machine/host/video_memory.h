// The host machine's colour text video memory (80 x 25 cells at B800:0000) with the BIOS video
// services over it (INT 10h: video mode, cursor, teletype, beep), and what the renderer waits on.
#pragma once

#include <cstddef>
#include <cstdint>

// Blank screen (20h/07h), mode 3, cursor 6-7 at 0,0, no beeps, no DAC reader. The cells,
// cursor and teletype are machine/emulated/text_video.h's.
void video_memory_attach();

// A beep that is no console output (a key the keyboard cannot give, say); any thread.
void host_ring_bell();
