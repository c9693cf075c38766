// FADES.EXE: times the installer's three fades (the title's fade-in, its fade-out, the menu's
// fade-in) with the built-in tune playing, as the installer runs them, and writes to
// C:\FADES.TXT one line: the frame's length in PIT clocks and each fade's length in
// hundredths of a frame. The clock is the music's own timer: its interrupts counted, and the
// PIT's count within the current one, read from channel 0 switched to mode 2 (same rate),
// where the count runs down one clock at a time.
#include "common.h"
#include "machine/hardware.h"
#include "music/music.h"
#include "music/player.h"
#include "platform/dos_services.h"
#include "screen/palette.h"

namespace {

constexpr uint8_t pit_channel0_rate_generator = 0x34;  // low then high byte, mode 2

void set_pit(uint8_t mode, uint16_t divisor) {
    disable_interrupts();
    port_out(pit_control_port, mode);
    port_out(pit_channel0_port, static_cast<uint8_t>(divisor & 0xFF));
    port_out(pit_channel0_port, static_cast<uint8_t>(divisor >> 8));
    enable_interrupts();
}
constexpr uint8_t pic_read_request_register = 0x0A;

InterruptVector bios_timer;
volatile uint32_t timer_interrupts;
uint32_t tick_clocks;  // the PIT divisor: the music's fast rate, or the BIOS's 65536

bool count_then_play() {
    timer_interrupts = timer_interrupts + 1;
    return music_timer_handler();
}

// PIT clocks since the clock was started; the music's divisor is the length of a tick.
uint32_t clocks_now() {
    disable_interrupts();
    port_out(pit_control_port, pit_channel0_latch);
    const uint16_t low = port_in(pit_channel0_port);
    const uint16_t count = static_cast<uint16_t>(low | (port_in(pit_channel0_port) << 8));
    port_out(pic_command_port, pic_read_request_register);
    const bool tick_pending = (port_in(pic_command_port) & pic_timer_bit) != 0;
    uint32_t ticks = timer_interrupts;
    enable_interrupts();
    const uint32_t divisor = tick_clocks;
    // Mode 2 counts from the divisor (0 for 65536) down to 1.
    const uint32_t into = count == 0 ? 0 : divisor - count;
    // The counter has started a new tick whose interrupt waits behind our CLI.
    if (tick_pending && into < divisor / 2) ++ticks;
    return ticks * divisor + into;
}

// Hundredths of a frame.
uint32_t frames_100(uint32_t clocks, uint32_t frame) {
    return (clocks * 10 + frame / 20) / (frame / 10);
}

}  // namespace

extern "C" {

void dos_main() {
    bios_timer = get_interrupt_vector(timer_interrupt);
    music_hook_timer();
    disable_interrupts();
    // The same entry, our counter in front of the music's handler.
    timer_entry_vector(count_then_play, &bios_timer);
    enable_interrupts();
    if (music_play_module(music_module) != 0) {
        Line line;
        line.put("no music\r\n");
        append_to_file("C:\\FADES.TXT", line);
        end_program(1);
    }
    const uint16_t divisor = music_timer_fast ? music_timer_divisor : 0;
    tick_clocks = divisor == 0 ? 65536 : divisor;
    set_pit(pit_channel0_rate_generator, divisor);

    // The frame as this machine runs it: the median of 35 from one retrace to the next. A
    // retrace lasts two lines, and a music tick that falls on one hides it from the poll.
    constexpr int samples = 35;
    uint32_t frames[samples];
    for (int i = 0; i < samples; ++i) {
        wait_vertical_retrace();
        const uint32_t from = clocks_now();
        wait_vertical_retrace();
        uint32_t length = clocks_now() - from;
        int at = i;
        for (; at > 0 && frames[at - 1] > length; --at) frames[at] = frames[at - 1];
        frames[at] = length;
    }
    const uint32_t frame = frames[samples / 2];

    save_palette();
    black_palette();
    uint32_t t[4];
    t[0] = clocks_now();
    fade_in();
    t[1] = clocks_now();
    fade_out();
    t[2] = clocks_now();
    black_palette();
    const uint32_t black_end = clocks_now();
    fade_in();
    t[3] = clocks_now();

    Line line;
    line.put("frame_clocks=");
    line.decimal(frame);
    line.put(" title_fade_in=");
    line.decimal(frames_100(t[1] - t[0], frame));
    line.put(" title_fade_out=");
    line.decimal(frames_100(t[2] - t[1], frame));
    line.put(" menu_fade_in=");
    line.decimal(frames_100(t[3] - black_end, frame));
    line.put("\r\n");
    append_to_file("C:\\FADES.TXT", line);
    set_pit(pit_channel0_square_wave, divisor);
    end_program(0);
}

void divide_error() {
    end_program(200);
}
}
