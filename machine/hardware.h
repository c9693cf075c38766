// Facts of the PC's hardware, shared by the program, both machines' device models and the
// tests: I/O ports and their bits, the OPL2's registers, the keyboard's scan codes. Nothing
// else defines them. This header is freestanding.
#pragma once

#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// Interrupt controller (8259A), master.
//   20h  write: a command; 001xxxxxb is an end-of-interrupt (non-specific or specific)
//   21h  interrupt mask, bit 0 the timer (IRQ 0)
constexpr uint16_t pic_command_port = 0x20;
constexpr uint16_t pic_mask_port = 0x21;
constexpr uint8_t pic_end_of_interrupt = 0x20;  // non-specific EOI
constexpr uint8_t pic_eoi_mask = 0xE0;          // the bits that say a command is an EOI
constexpr uint8_t pic_timer_bit = 0x01;

// ---------------------------------------------------------------------------------------------
// Timer (8253/8254 PIT), channel 0 on IRQ 0, interrupt 08h.
//   40h  channel 0 count: low byte, then high byte (0 stands for 65536)
//   43h  control: bits 7-6 the channel, 5-4 the access, 3-1 the mode
constexpr uint16_t pit_channel0_port = 0x40;
constexpr uint16_t pit_control_port = 0x43;
constexpr uint8_t pit_channel_mask = 0xC0;          // of a control byte; 00b = channel 0
constexpr uint8_t pit_channel0_latch = 0x00;        // latches channel 0's count for reading
constexpr uint8_t pit_channel0_square_wave = 0x36;  // channel 0, low then high byte, mode 3
constexpr uint32_t pit_clock_hz = 1193182;
constexpr uint8_t timer_interrupt = 0x08;

// ---------------------------------------------------------------------------------------------
// VGA DAC and input status register 1.
//   3C7h  write: read index (the entry the next three reads of 3C9h return)
//         read:  DAC state, 00b after a write index was set, 11b after a read index
//   3C8h  write: write index (the entry the next three writes to 3C9h set); read: it
//   3C9h  data: red, green, blue in turn, six bits each
//   3DAh  read: input status register 1, bit 3 set during vertical retrace
constexpr uint16_t vga_dac_read_index_port = 0x3C7;
constexpr uint16_t vga_dac_write_index_port = 0x3C8;
constexpr uint16_t vga_dac_data_port = 0x3C9;
constexpr uint16_t vga_input_status_1_port = 0x3DA;
constexpr uint8_t vga_dac_state_reading = 0x03;
constexpr uint8_t vga_vertical_retrace_bit = 0x08;

// ---------------------------------------------------------------------------------------------
// OPL2 FM card.
//   388h  write: register index; read: status
//   389h  write: the value of the selected register (the registers are write-only)
constexpr uint16_t opl_index_port = 0x388;
constexpr uint16_t opl_data_port = 0x389;

// Status bits.
constexpr uint8_t opl_status_irq = 0x80;  // either timer flag is set
constexpr uint8_t opl_status_timer1 = 0x40;
constexpr uint8_t opl_status_timer2 = 0x20;
constexpr uint8_t opl_status_timer_mask = 0xE0;  // the three above

// Registers of the whole chip.
constexpr uint8_t opl_test = 0x01;  // bit 5 enables the wave select registers
constexpr uint8_t opl_wave_select_enable = 0x20;
constexpr uint8_t opl_timer1_preset = 0x02;  // counts up in steps of 80 us
constexpr uint8_t opl_timer2_preset = 0x03;  // counts up in steps of 320 us
constexpr uint8_t opl_timer_control = 0x04;
constexpr uint8_t opl_note_select = 0x08;  // composite sine mode, keyboard split
constexpr uint8_t opl_rhythm = 0xBD;       // tremolo and vibrato depth, rhythm mode
// Bits of the timer control register.
constexpr uint8_t opl_timer_irq_reset = 0x80;  // clears the flags; the other bits are ignored
constexpr uint8_t opl_timer1_mask = 0x40;
constexpr uint8_t opl_timer2_mask = 0x20;
constexpr uint8_t opl_timer2_start = 0x02;
constexpr uint8_t opl_timer1_start = 0x01;

// Register groups, by operator (base + the operator's slot offset, slots 00h-15h) or by
// channel (base + channel 0-8).
constexpr uint8_t opl_group_mask = 0xE0;      // the group of an operator register
constexpr uint8_t opl_operator_flags = 0x20;  // tremolo, vibrato, sustain, KSR, multiple
constexpr uint8_t opl_operator_level = 0x40;  // key scale level, total level
constexpr uint8_t opl_attack_decay = 0x60;
constexpr uint8_t opl_sustain_release = 0x80;
constexpr uint8_t opl_frequency_low = 0xA0;        // by channel: F-number bits 7-0
constexpr uint8_t opl_key_block = 0xB0;            // by channel: key on, block, F-number bits 9-8
constexpr uint8_t opl_feedback_connection = 0xC0;  // by channel
constexpr uint8_t opl_wave_select = 0xE0;
constexpr uint8_t opl_key_on_bit = 0x20;  // of the key-on/block register
constexpr uint8_t opl_block_shift = 2;    // the block (octave) in bits 4-2 of it
constexpr uint8_t opl_block_mask = 0x1C;
constexpr uint8_t opl_fnumber_high_mask = 0x03;  // F-number bits 9-8 in bits 1-0 of it
constexpr uint8_t opl_key_scale_mask = 0xC0;     // of the level register
constexpr uint8_t opl_total_level_mask = 0x3F;   // attenuation in steps of 0.75 dB
constexpr uint8_t opl_channel_count = 9;
// The operator slots of each melodic channel: the modulator's offset from an operator
// group's base register, and the carrier three slots on.
constexpr uint8_t opl_modulator_slot[opl_channel_count] = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                           0x0A, 0x10, 0x11, 0x12};
constexpr uint8_t opl_carrier_after_modulator = 3;

// The key-on/block register's value for a pitch.
constexpr uint8_t opl_key_block_value(bool key_on, uint8_t block, uint16_t fnumber) {
    return static_cast<uint8_t>((key_on ? opl_key_on_bit : 0) |
                                ((block << opl_block_shift) & opl_block_mask) |
                                ((fnumber >> 8) & opl_fnumber_high_mask));
}
constexpr uint8_t opl_last_register = 0xF5;

// ---------------------------------------------------------------------------------------------
// Keyboard scan codes (US layout) as the BIOS reports them in the high byte of a keystroke.
constexpr uint8_t scan_esc = 0x01;
constexpr uint8_t scan_backspace = 0x0E;
constexpr uint8_t scan_tab = 0x0F;
constexpr uint8_t scan_enter = 0x1C;
constexpr uint8_t scan_f1 = 0x3B;
constexpr uint8_t scan_f2 = 0x3C;
constexpr uint8_t scan_f3 = 0x3D;
constexpr uint8_t scan_f4 = 0x3E;
constexpr uint8_t scan_f5 = 0x3F;
constexpr uint8_t scan_f6 = 0x40;
constexpr uint8_t scan_f7 = 0x41;
constexpr uint8_t scan_f8 = 0x42;
constexpr uint8_t scan_f9 = 0x43;
constexpr uint8_t scan_f10 = 0x44;
constexpr uint8_t scan_home = 0x47;
constexpr uint8_t scan_up = 0x48;
constexpr uint8_t scan_page_up = 0x49;
constexpr uint8_t scan_left = 0x4B;
constexpr uint8_t scan_right = 0x4D;
constexpr uint8_t scan_end = 0x4F;
constexpr uint8_t scan_down = 0x50;
constexpr uint8_t scan_page_down = 0x51;
constexpr uint8_t scan_insert = 0x52;
constexpr uint8_t scan_delete = 0x53;
constexpr uint8_t scan_alt_1 = 0x78;  // Alt-1 to Alt-9 follow in order
constexpr uint8_t scan_alt_0 = 0x81;
constexpr uint8_t scan_f11 = 0x85;
constexpr uint8_t scan_f12 = 0x86;

// The scan code of the key that types each ASCII character; 0 where no key gives it.
// Ctrl-@ and Ctrl-A..Ctrl-Z have the scan code of their letter key.
// clang-format off
inline constexpr uint8_t scan_of_ascii[128] = {
    // 00h-1Fh
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x0E, 0x0F, 0x24, 0x25, 0x26, 0x1C, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,
    // 20h: space ! " # $ % & ' ( ) * + , - . /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 30h: 0-9 : ; < = > ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // 40h: @ A-O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // 50h: P-Z [ \ ] ^ _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // 60h: ` a-o
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // 70h: p-z { | } ~ DEL
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,
};
// clang-format on

constexpr uint8_t scan_of(char c) {
    return scan_of_ascii[static_cast<uint8_t>(c) & 0x7F];
}

// Keystrokes as bios_read_key returns them: (scan code << 8) | character; an extended key has
// character 0.
constexpr uint16_t keystroke_of(uint8_t scan, uint8_t character) {
    return static_cast<uint16_t>(scan << 8 | character);
}
constexpr uint16_t keystroke_esc = keystroke_of(scan_esc, 0x1B);
constexpr uint16_t keystroke_backspace = keystroke_of(scan_backspace, 0x08);
constexpr uint16_t keystroke_enter = keystroke_of(scan_enter, 0x0D);
constexpr uint16_t keystroke_f1 = keystroke_of(scan_f1, 0);
constexpr uint16_t keystroke_f2 = keystroke_of(scan_f2, 0);
constexpr uint16_t keystroke_f3 = keystroke_of(scan_f3, 0);
constexpr uint16_t keystroke_f4 = keystroke_of(scan_f4, 0);
constexpr uint16_t keystroke_f5 = keystroke_of(scan_f5, 0);
constexpr uint16_t keystroke_f6 = keystroke_of(scan_f6, 0);
constexpr uint16_t keystroke_f7 = keystroke_of(scan_f7, 0);
constexpr uint16_t keystroke_f8 = keystroke_of(scan_f8, 0);
constexpr uint16_t keystroke_f9 = keystroke_of(scan_f9, 0);
constexpr uint16_t keystroke_f10 = keystroke_of(scan_f10, 0);
constexpr uint16_t keystroke_f11 = keystroke_of(scan_f11, 0);
constexpr uint16_t keystroke_f12 = keystroke_of(scan_f12, 0);
constexpr uint16_t keystroke_home = keystroke_of(scan_home, 0);
constexpr uint16_t keystroke_up = keystroke_of(scan_up, 0);
constexpr uint16_t keystroke_page_up = keystroke_of(scan_page_up, 0);
constexpr uint16_t keystroke_left = keystroke_of(scan_left, 0);
constexpr uint16_t keystroke_right = keystroke_of(scan_right, 0);
constexpr uint16_t keystroke_end = keystroke_of(scan_end, 0);
constexpr uint16_t keystroke_down = keystroke_of(scan_down, 0);
constexpr uint16_t keystroke_page_down = keystroke_of(scan_page_down, 0);
constexpr uint16_t keystroke_insert = keystroke_of(scan_insert, 0);
constexpr uint16_t keystroke_delete = keystroke_of(scan_delete, 0);
constexpr uint16_t keystroke_shift_tab = keystroke_of(scan_tab, 0);
