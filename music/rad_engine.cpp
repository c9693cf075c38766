#include "music/rad_engine.h"

#include "formats/rad.h"
#include "machine/hardware.h"
#include "music/player.h"

namespace {

// F-numbers of C# up to C within one block.
constexpr uint16_t note_fnum[12] = {0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5,
                                    0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};
// Slides keep the F-number in this range and move the block instead; one block up halves
// the F-number, so block * fnum_block_step + fnum is a pitch measure the block moves keep.
constexpr int16_t fnum_low = 0x156;
constexpr int16_t fnum_high = 0x2AE;
constexpr int16_t fnum_block_step = 0x158;
constexpr uint8_t line_count = rad_pattern_lines;
constexpr uint8_t channel_count = rad_channel_count;

struct RadChannel {
    uint16_t instrument;  // module offset of its 11 register bytes, 0 for none yet
    uint16_t fnum;
    uint8_t block;
    bool key_on;
    uint8_t volume;  // 0..64
    uint8_t effect;  // of the current line only
    uint8_t param;
    bool has_target;
    uint16_t target_fnum;
    uint8_t target_block;
    uint8_t tone_speed;  // kept across lines for 3 with 00 and for 5
};

const uint8_t* module;
uint16_t module_size;
uint16_t instrument_at[rad_instrument_slots];  // module offsets, 0 when not listed
uint16_t pattern_at[rad_pattern_count];        // module offsets, 0 for an empty pattern
uint16_t order_at;
uint8_t order_length;

uint8_t order_position;
uint8_t line;
uint8_t ticks_left;
uint8_t speed;
uint16_t pattern_read;  // next unread byte of the current pattern
bool pattern_done;
bool break_pending;
uint8_t break_line;
bool song_stopped;  // F00: no further line is read, what sounds keeps sounding
RadChannel channels[channel_count];

bool in_module(uint32_t position, uint32_t count) {
    return position <= module_size && module_size - position >= count;
}

void enter_order(uint16_t position) {
    // A chain of jump markers visits each entry at most once before it repeats.
    for (uint16_t step = 0; step <= 256; ++step) {
        if (position >= order_length) position = 0;
        if (order_length == 0) break;
        const uint8_t entry = module[order_at + position];
        if (entry & rad_order_jump) {
            position = entry & rad_order_target_mask;
            continue;
        }
        order_position = static_cast<uint8_t>(position);
        pattern_read = entry < rad_pattern_count ? pattern_at[entry] : 0;
        pattern_done = pattern_read == 0;
        return;
    }
    order_position = 0;
    pattern_read = 0;
    pattern_done = true;
}

void write_pitch(uint8_t ch) {
    const RadChannel& c = channels[ch];
    opl_write(static_cast<uint8_t>(opl_frequency_low + ch), static_cast<uint8_t>(c.fnum & 0xFF));
    opl_write(static_cast<uint8_t>(opl_key_block + ch),
              opl_key_block_value(c.key_on, c.block, c.fnum));
}

void write_volume(uint8_t ch) {
    const RadChannel& c = channels[ch];
    const uint8_t level = c.instrument ? module[c.instrument + rad_carrier_level] : 0;
    const uint8_t attenuation = static_cast<uint8_t>(level & opl_total_level_mask);
    const uint8_t scaled =
        static_cast<uint8_t>(63 - (((63 - attenuation) * static_cast<uint16_t>(c.volume)) >> 6));
    opl_write(static_cast<uint8_t>(opl_operator_level + opl_carrier_after_modulator +
                                   opl_modulator_slot[ch]),
              static_cast<uint8_t>((level & opl_key_scale_mask) | scaled));
}

void load_instrument(uint8_t ch) {
    const uint8_t* bytes = module + channels[ch].instrument;
    const uint8_t mod = opl_modulator_slot[ch];
    const uint8_t car = static_cast<uint8_t>(mod + opl_carrier_after_modulator);
    opl_write(static_cast<uint8_t>(opl_operator_flags + car), bytes[rad_carrier_flags]);
    opl_write(static_cast<uint8_t>(opl_operator_flags + mod), bytes[rad_modulator_flags]);
    write_volume(ch);
    opl_write(static_cast<uint8_t>(opl_operator_level + mod), bytes[rad_modulator_level]);
    opl_write(static_cast<uint8_t>(opl_attack_decay + car), bytes[rad_carrier_attack]);
    opl_write(static_cast<uint8_t>(opl_attack_decay + mod), bytes[rad_modulator_attack]);
    opl_write(static_cast<uint8_t>(opl_sustain_release + car), bytes[rad_carrier_sustain]);
    opl_write(static_cast<uint8_t>(opl_sustain_release + mod), bytes[rad_modulator_sustain]);
    opl_write(static_cast<uint8_t>(opl_feedback_connection + ch), bytes[rad_feedback_connection]);
    opl_write(static_cast<uint8_t>(opl_wave_select + car), bytes[rad_carrier_wave]);
    opl_write(static_cast<uint8_t>(opl_wave_select + mod), bytes[rad_modulator_wave]);
}

int16_t pitch_of(uint8_t block, uint16_t fnum) {
    return static_cast<int16_t>(block * fnum_block_step + fnum);
}

// Moves the pitch by delta F-number steps, changing block at the range ends; at the top of
// block 7 and the bottom of block 0 it stops. Returns whether the pitch changed.
bool bend(RadChannel& c, int16_t delta) {
    const uint16_t fnum_before = c.fnum;
    const uint8_t block_before = c.block;
    int16_t f = static_cast<int16_t>(c.fnum + delta);
    if (f > fnum_high) {
        if (c.block < 7) {
            f = static_cast<int16_t>(f - fnum_block_step);
            ++c.block;
        } else {
            f = fnum_high;
        }
    } else if (f < fnum_low) {
        if (c.block > 0) {
            f = static_cast<int16_t>(f + fnum_block_step);
            --c.block;
        } else {
            f = fnum_low;
        }
    }
    c.fnum = static_cast<uint16_t>(f);
    return c.fnum != fnum_before || c.block != block_before;
}

void tone_slide(uint8_t ch) {
    RadChannel& c = channels[ch];
    if (!c.has_target || c.tone_speed == 0) return;
    const int16_t target = pitch_of(c.target_block, c.target_fnum);
    const int16_t now = pitch_of(c.block, c.fnum);
    if (now == target) return;
    bend(c, now < target ? c.tone_speed : static_cast<int16_t>(-c.tone_speed));
    const int16_t after = pitch_of(c.block, c.fnum);
    if ((now < target && after >= target) || (now > target && after <= target)) {
        c.block = c.target_block;
        c.fnum = c.target_fnum;
    }
    write_pitch(ch);
}

void volume_slide(uint8_t ch, uint8_t param) {
    RadChannel& c = channels[ch];
    int16_t v = c.volume;
    if (param == 0 || param == 50) return;
    if (param < 50) {
        v = static_cast<int16_t>(v - param);
        if (v < 0) v = 0;
    } else {
        v = static_cast<int16_t>(v + (param - 50));
        if (v > rad_full_volume) v = rad_full_volume;
    }
    if (v == c.volume) return;
    c.volume = static_cast<uint8_t>(v);
    write_volume(ch);
}

void play_entry(uint8_t ch, uint8_t note_byte, uint8_t effect_byte, uint8_t param) {
    RadChannel& c = channels[ch];
    const uint8_t note = rad_note_of(note_byte);
    const uint8_t octave = rad_octave_of(note_byte);
    const uint8_t instrument = rad_instrument_of(note_byte, effect_byte);
    const uint8_t effect = rad_effect_of(effect_byte);
    c.effect = effect;
    c.param = param;
    const bool listed = instrument != 0 && instrument_at[instrument] != 0;

    if (note == 0 && listed) {
        // An instrument alone is loaded at once, back at full volume; the key stays as it is.
        c.instrument = instrument_at[instrument];
        c.volume = rad_full_volume;
        load_instrument(ch);
    }

    if (effect == rad_effect_tone_slide || effect == rad_effect_tone_volume_slide) {
        // The note is the glide's target, not struck anew.
        if (note >= rad_first_note && note <= rad_last_note) {
            c.has_target = true;
            c.target_fnum = note_fnum[note - rad_first_note];
            c.target_block = octave;
        }
        if (effect == rad_effect_tone_slide && param != 0) c.tone_speed = param;
    } else if (note == rad_note_key_off || note == rad_note_cut) {
        c.key_on = false;
        opl_write(static_cast<uint8_t>(opl_key_block + ch),
                  opl_key_block_value(false, c.block, c.fnum));
    } else if (note >= rad_first_note && note <= rad_last_note && (listed || c.instrument != 0)) {
        // A channel that has never had an instrument has nothing to sound the note with.
        if (c.key_on) {
            c.key_on = false;
            opl_write(static_cast<uint8_t>(opl_key_block + ch),
                      opl_key_block_value(false, c.block, c.fnum));
        }
        if (listed) {
            c.instrument = instrument_at[instrument];
            c.volume = rad_full_volume;
            load_instrument(ch);
        }
        c.fnum = note_fnum[note - rad_first_note];
        c.block = octave;
        c.key_on = true;
        write_pitch(ch);
    }

    switch (effect) {
        case rad_effect_set_volume:
            c.volume = param > rad_full_volume ? rad_full_volume : param;
            write_volume(ch);
            break;
        case rad_effect_break:
            break_pending = true;
            break_line = param < line_count ? param : 0;
            break;
        case rad_effect_set_speed:
            // F00 ends the song on this line: the line never ends, its slides run on.
            if (param == 0)
                song_stopped = true;
            else
                speed = param;
            break;
        default:
            break;
    }
}

// Reads the channel entries after a line byte; plays them when `play` is set. A channel
// plays once per line, so that a broken line of many entries cannot stretch the tick.
void read_entries(bool play) {
    uint16_t played = 0;
    for (;;) {
        if (!in_module(pattern_read, rad_entry_size)) {
            pattern_done = true;
            return;
        }
        const uint8_t channel_byte = module[pattern_read];
        const uint8_t note_byte = module[pattern_read + 1];
        const uint8_t effect_byte = module[pattern_read + 2];
        pattern_read = static_cast<uint16_t>(pattern_read + rad_entry_size);
        uint8_t param = 0;
        if (rad_effect_of(effect_byte) != rad_effect_none) {
            if (!in_module(pattern_read, 1)) {
                pattern_done = true;
                return;
            }
            param = module[pattern_read];
            pattern_read = static_cast<uint16_t>(pattern_read + 1);
        }
        const uint8_t ch = channel_byte & rad_channel_mask;
        if (play && ch < channel_count && !(played & (1u << ch))) {
            played = static_cast<uint16_t>(played | (1u << ch));
            play_entry(ch, note_byte, effect_byte, param);
        }
        if (channel_byte & rad_last_entry) return;
    }
}

// Stored lines come in ascending order; any stored before `wanted` is passed over.
void read_line(uint8_t wanted) {
    while (!pattern_done) {
        if (!in_module(pattern_read, 1)) {
            pattern_done = true;
            return;
        }
        const uint8_t line_byte = module[pattern_read];
        const uint8_t number = line_byte & rad_line_number_mask;
        if (number > wanted) return;
        pattern_read = static_cast<uint16_t>(pattern_read + 1);
        read_entries(number == wanted);
        if (line_byte & rad_last_line) pattern_done = true;
        if (number == wanted) return;
    }
}

void play_line() {
    for (RadChannel& c : channels) c.effect = 0;
    read_line(line);
    if (break_pending) {
        break_pending = false;
        enter_order(static_cast<uint16_t>(order_position + 1));
        line = break_line;
    } else if (++line >= line_count) {
        enter_order(static_cast<uint16_t>(order_position + 1));
        line = 0;
    }
}

}  // namespace

void rad_load(const uint8_t* bytes, uint16_t size) {
    module = bytes;
    module_size = size;
    for (uint8_t i = 0; i < rad_pattern_count; ++i) instrument_at[i] = pattern_at[i] = 0;
    for (RadChannel& c : channels) c = RadChannel{};
    order_at = 0;
    order_length = 0;
    line = 0;
    ticks_left = 0;
    break_pending = false;
    break_line = 0;
    song_stopped = false;
    const bool has_flags = in_module(rad_flags_offset, 1);
    const uint8_t flags = has_flags ? bytes[rad_flags_offset] : 0;
    speed = has_flags ? flags & rad_speed_mask : 1;

    uint32_t at = rad_header_size;
    if (flags & rad_flag_description) {
        while (in_module(at, 1) && bytes[at] != rad_description_end) ++at;
        ++at;
    }
    while (in_module(at, 1) && bytes[at] != rad_list_end) {
        if (!in_module(at, rad_instrument_record_size)) {
            at = size;
            break;
        }
        if (bytes[at] < rad_instrument_slots)
            instrument_at[bytes[at]] = static_cast<uint16_t>(at + 1);
        at += rad_instrument_record_size;
    }
    ++at;  // the list's 0 byte
    if (in_module(at, 1)) {
        const uint8_t declared = bytes[at];
        ++at;
        order_at = static_cast<uint16_t>(at);
        order_length = in_module(at, declared) ? declared : static_cast<uint8_t>(size - at);
        at += declared;
        for (uint8_t i = 0; i < rad_pattern_count; ++i, at += rad_pattern_offset_size) {
            if (!in_module(at, rad_pattern_offset_size)) break;
            const uint16_t offset = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
            pattern_at[i] = offset < size ? offset : 0;
        }
    }
    enter_order(0);
}

void rad_tick() {
    if (module == nullptr) return;
    if (ticks_left == 0 && !song_stopped) {
        play_line();
        ticks_left = song_stopped ? 0 : speed != 0 ? speed : 1;
    }
    for (uint8_t ch = 0; ch < channel_count; ++ch) {
        RadChannel& c = channels[ch];
        switch (c.effect) {
            case rad_effect_slide_up:
                if (c.param != 0 && bend(c, c.param)) write_pitch(ch);
                break;
            case rad_effect_slide_down:
                if (c.param != 0 && bend(c, static_cast<int16_t>(-c.param))) write_pitch(ch);
                break;
            case rad_effect_tone_slide:
                tone_slide(ch);
                break;
            case rad_effect_tone_volume_slide:
                // The documented meaning: the glide goes on at the speed of the last 3 and the
                // parameter is the volume slide only. The reference player we compared with
                // also takes a non-zero parameter as a new glide speed, so tunes that use 5
                // sound slightly different there.
                tone_slide(ch);
                volume_slide(ch, c.param);
                break;
            case rad_effect_volume_slide:
                volume_slide(ch, c.param);
                break;
            default:
                break;
        }
    }
    if (ticks_left != 0) --ticks_left;
}

RadPosition rad_position() {
    return RadPosition{order_position, line, ticks_left, speed};
}
