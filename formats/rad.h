// RAD 1.0 modules: the header's offsets and flags, the record sizes, and how the pattern
// bytes pack notes, octaves, instruments and effects. The engine plays by these, the tune
// builder writes by them.
#pragma once

#include <stdint.h>

// Header: the signature (only its leading "RAD " is checked), the version byte, the flags.
constexpr char rad_signature[] = "RAD by REALiTY!!";
constexpr uint8_t rad_signature_size = 16;
constexpr uint8_t rad_checked_signature_size = 4;  // "RAD "
constexpr uint8_t rad_version_offset = 0x10;
constexpr uint8_t rad_version_1_0 = 0x10;
constexpr uint8_t rad_flags_offset = 0x11;
constexpr uint8_t rad_header_size = 0x12;
constexpr uint8_t rad_flag_description = 0x80;  // a description follows the header
constexpr uint8_t rad_flag_slow_timer = 0x40;   // played at the standard 18.2 Hz, not 50 Hz
constexpr uint8_t rad_speed_mask = 0x1F;        // initial ticks per line

// Description: 00h ends it, 01h starts a line, 02h..1Fh stand for that many blanks.
constexpr uint8_t rad_description_end = 0x00;
constexpr uint8_t rad_description_new_line = 0x01;
constexpr uint8_t rad_description_most_blanks = 0x1F;

// Instrument list: records of the number and 11 register bytes, ended by a 00h number.
constexpr uint8_t rad_instrument_record_size = 12;
constexpr uint8_t rad_instrument_register_bytes = 11;
constexpr uint8_t rad_most_instruments = 31;
constexpr uint8_t rad_instrument_slots = 32;  // numbers 0..31, 0 meaning none
constexpr uint8_t rad_list_end = 0x00;
// The register bytes' order (carrier first in each pair) and the registers of channel 0.
enum RadInstrumentByte : uint8_t {
    rad_carrier_flags,        // 23h
    rad_modulator_flags,      // 20h
    rad_carrier_level,        // 43h: the instrument's volume
    rad_modulator_level,      // 40h
    rad_carrier_attack,       // 63h
    rad_modulator_attack,     // 60h
    rad_carrier_sustain,      // 83h
    rad_modulator_sustain,    // 80h
    rad_feedback_connection,  // C0h
    rad_carrier_wave,         // E3h
    rad_modulator_wave,       // E0h
};

// Order list: a count, then entries; an entry with bit 7 jumps to the position below it.
constexpr uint8_t rad_most_orders = 128;
constexpr uint8_t rad_order_jump = 0x80;
constexpr uint8_t rad_order_target_mask = 0x7F;

// Pattern offset table: 32 little-endian words, 0 for an empty pattern.
constexpr uint8_t rad_pattern_count = 32;
constexpr uint8_t rad_pattern_offset_size = 2;
constexpr uint8_t rad_pattern_lines = 64;
constexpr uint8_t rad_channel_count = 9;

// Pattern data: a line byte, then entries of channel, note, instrument/effect and, when the
// effect is not 0, a parameter byte.
constexpr uint8_t rad_last_line = 0x80;
constexpr uint8_t rad_line_number_mask = 0x7F;
constexpr uint8_t rad_last_entry = 0x80;
constexpr uint8_t rad_channel_mask = 0x0F;
constexpr uint8_t rad_entry_size = 3;  // without the parameter byte

// Notes 1..12 are C# up to C within one octave value.
constexpr uint8_t rad_no_note = 0;
constexpr uint8_t rad_first_note = 1;
constexpr uint8_t rad_last_note = 12;
constexpr uint8_t rad_note_cut = 14;  // not defined by the format; ends the note as 15 does
constexpr uint8_t rad_note_key_off = 15;
constexpr uint8_t rad_highest_octave = 7;

// Effect numbers; the parameter runs 0..99.
constexpr uint8_t rad_effect_none = 0x0;
constexpr uint8_t rad_effect_slide_up = 0x1;
constexpr uint8_t rad_effect_slide_down = 0x2;
constexpr uint8_t rad_effect_tone_slide = 0x3;
constexpr uint8_t rad_effect_tone_volume_slide = 0x5;
constexpr uint8_t rad_effect_volume_slide = 0xA;
constexpr uint8_t rad_effect_set_volume = 0xC;
constexpr uint8_t rad_effect_break = 0xD;
constexpr uint8_t rad_effect_set_speed = 0xF;
constexpr uint8_t rad_most_param = 99;
constexpr uint8_t rad_full_volume = 64;

// The note byte: bit 7 is bit 4 of the instrument, bits 6..4 the octave, bits 3..0 the note.
// The instrument/effect byte: bits 7..4 the instrument's low bits, bits 3..0 the effect.
inline uint8_t rad_note_of(uint8_t note_byte) {
    return note_byte & 0x0F;
}
inline uint8_t rad_octave_of(uint8_t note_byte) {
    return (note_byte >> 4) & 0x07;
}
inline uint8_t rad_instrument_of(uint8_t note_byte, uint8_t effect_byte) {
    return static_cast<uint8_t>(((note_byte & 0x80) >> 3) | (effect_byte >> 4));
}
inline uint8_t rad_effect_of(uint8_t effect_byte) {
    return effect_byte & 0x0F;
}
inline uint8_t rad_note_byte(uint8_t instrument, uint8_t octave, uint8_t note) {
    return static_cast<uint8_t>(((instrument & 0x10) << 3) | ((octave & 0x07) << 4) |
                                (note & 0x0F));
}
inline uint8_t rad_effect_byte(uint8_t instrument, uint8_t effect) {
    return static_cast<uint8_t>(((instrument & 0x0F) << 4) | (effect & 0x0F));
}

// The module's size is counted in 16 bits wherever it is played.
constexpr uint32_t rad_largest_module = 0xFFFF;
