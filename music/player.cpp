/*
 * Plays a module from the timer interrupt. music_hook_timer has to run first: it looks for the
 * card and puts music_timer_handler in front of the saved vector. music_play_module then checks a
 * module and loads it into the engine, which each timer tick advances while music_playing is set.
 * State the handler uses changes with interrupts off.
 */
#include "music/player.h"

#include "formats/rad.h"
#include "machine/machine.h"
#include "music/music.h"
#include "music/rad_engine.h"
#include "platform/dos_services.h"

volatile bool music_card_present;
volatile bool music_timer_hooked;
volatile bool music_playing;
volatile bool music_timer_fast;
uint16_t music_timer_divisor;
uint16_t music_tick_accumulator;

namespace {

InterruptVector saved_timer_vector;

// The status reads are the wait the card needs after an index and after a value.
void wait_card(uint8_t reads) {
    for (uint8_t i = 0; i < reads; ++i) port_in(opl_index_port);
}

void card_test_write(uint8_t reg, uint8_t value) {
    port_out(opl_index_port, reg);
    wait_card(6);
    port_out(opl_data_port, value);
    wait_card(35);
}

void set_pit_divisor(uint16_t divisor) {
    port_out(pit_control_port, pit_channel0_square_wave);
    port_out(pit_channel0_port, static_cast<uint8_t>(divisor & 0xFF));
    port_out(pit_channel0_port, static_cast<uint8_t>(divisor >> 8));
}

}  // namespace

void opl_write(uint8_t reg, uint8_t value) {
    port_out(opl_index_port, reg);
    wait_card(6);
    port_out(opl_data_port, value);
    wait_card(22);
}

bool music_detect_card() {
    constexpr uint8_t mask_both = opl_timer1_mask | opl_timer2_mask;
    card_test_write(opl_timer_control, mask_both);
    card_test_write(opl_timer_control, opl_timer_irq_reset);
    const uint8_t s1 = port_in(opl_index_port);
    // Timer 1 starts one count short of overflow, so it expires well within the 80 ms and its
    // status bits must show by then.
    card_test_write(opl_timer1_preset, 0xFF);
    card_test_write(opl_timer_control, opl_timer2_mask | opl_timer1_start);
    delay_ms(80);
    const uint8_t s2 = port_in(opl_index_port);
    card_test_write(opl_timer_control, mask_both);
    card_test_write(opl_timer_control, opl_timer_irq_reset);
    music_card_present = (s1 & opl_status_timer_mask) == 0x00 &&
                         (s2 & opl_status_timer_mask) == (opl_status_irq | opl_status_timer1);
    return music_card_present;
}

void music_reset_card() {
    // One counter runs through all three loops; the last one's zeros at B0h-B8h release each
    // channel's key.
    uint16_t reg = 0x20;
    for (; reg <= 0x42; ++reg) opl_write(static_cast<uint8_t>(reg), 0x00);
    for (; reg <= 0x54; ++reg) opl_write(static_cast<uint8_t>(reg), 0x3F);
    for (; reg <= 0xF5; ++reg) opl_write(static_cast<uint8_t>(reg), 0x00);
}

void music_hook_timer() {
    // A second hook would save our own entry as the old vector, and the handler would then chain
    // to itself.
    if (music_timer_hooked) return;
    if (music_detect_card()) music_reset_card();
    disable_interrupts();
    saved_timer_vector = get_interrupt_vector(timer_interrupt);
    set_interrupt_vector(timer_interrupt,
                         timer_entry_vector(music_timer_handler, &saved_timer_vector));
    register_exit_action(music_exit_handler);
    music_timer_hooked = true;
    music_timer_fast = false;
    enable_interrupts();
}

uint8_t music_play_module(const uint8_t* module, uint16_t size) {
    if (!music_card_present) return 1;
    if (!music_timer_hooked) return 2;
    // Stopping first keeps ticks from writing to the card between the index and data writes below;
    // it also means a rejected module still ends the tune that was playing.
    music_stop();
    opl_write(opl_test, opl_wave_select_enable);
    opl_write(opl_note_select, 0x00);
    opl_write(opl_rhythm, 0x00);
    if (size < rad_checked_signature_size) return 3;
    for (uint8_t i = 0; i < rad_checked_signature_size; ++i) {
        if (module[i] != rad_signature[i]) return 3;
    }
    if (size < rad_header_size || module[rad_version_offset] != rad_version_1_0) return 4;
    const uint8_t flags = module[rad_flags_offset];
    if (!(flags & rad_flag_slow_timer) && !music_timer_fast) {
        disable_interrupts();
        music_timer_fast = true;
        set_pit_divisor(music_fast_divisor);
        music_timer_divisor = music_fast_divisor;
        music_tick_accumulator = 0;
        enable_interrupts();
    }
    // music_playing is still false here, so no tick enters the engine while its state is half set.
    rad_load(module, size);
    disable_interrupts();
    music_playing = true;
    enable_interrupts();
    return 0;
}

void music_stop() {
    // With interrupts off, so the timer handler sees the flag change between two ticks.
    disable_interrupts();
    music_playing = false;
    enable_interrupts();
    music_reset_card();
}

bool music_is_playing() {
    return music_playing;
}

void music_exit_handler() {
    music_stop();
    if (!music_timer_hooked) return;
    disable_interrupts();
    set_interrupt_vector(timer_interrupt, saved_timer_vector);
    if (music_timer_fast) set_pit_divisor(0);  // 0 stands for 65536
    music_timer_hooked = false;
    enable_interrupts();
}

bool music_timer_handler() {
    const uint16_t before = music_tick_accumulator;
    // Each fast tick adds its length in PIT clocks, and a wrap past 65536 means a full tick at
    // divisor 0 has gone by. From 0 the sums are 23861, 47722 and 6047, so the third tick is
    // passed on.
    music_tick_accumulator = static_cast<uint16_t>(before + music_timer_divisor);
    music_tick();
    if (!music_timer_fast || music_tick_accumulator < before) return true;
    // The saved handler does not run on this tick, so the end of interrupt has to be sent here, or
    // the controller would hold back further timer interrupts.
    port_out(pic_command_port, pic_end_of_interrupt);
    return false;
}

void music_tick() {
    if (!music_playing) return;
    rad_tick();
}
