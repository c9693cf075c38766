// The host machine's timer chip (PIT channel 0 at 40h-43h) with the interrupt controller
// (20h-21h) in front of interrupt 08h, the clock they run on and the BIOS tick count.
//
// In real time a timer thread raises the interrupt request at the PIT's rate; in virtual time
// the requests fall due as the program waits (host_wait_until_us).
#pragma once

#include <chrono>
#include <cstdint>

// Clock at 0, PIT divisor 65536, no request pending or in service, nothing masked, BIOS ticks
// 0; registers the chip's ports. Needs cpu_attach first.
void timer_chip_attach(bool virtual_time);
// Starts the timer thread in real time; does nothing in virtual time.
void timer_chip_start();
// Stops the timer thread, from any thread (the timer thread itself too).
void timer_chip_stop();

// A latched request goes in as soon as nothing holds it back (CPU lock held).
void timer_chip_check_pending();
// The BIOS's own handler of interrupt 08h: counts the tick, sends the EOI.
void timer_chip_bios_clock();

// The real moment a clock reading stands for (real time).
std::chrono::steady_clock::time_point timer_chip_real_time(uint64_t clock_us);
