/*
 * Register writes of the card are gathered in memory as byte pairs and become a file only when the
 * capture stops, because the two delay codes are numbered after the last register code, which is
 * not known before then. Starting resets the shared state under the guard and then adds the
 * listener; the listener appends elapsed time and the write; stopping removes the listener, turns
 * the pairs into final codes and writes header, code map and data in one go. An open file is the
 * sign that a capture runs.
 */
#include "machine/host/dro_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "machine/hardware.h"
#include "machine/host/host_machine.h"
#include "machine/host/opl2_card.h"

namespace {

// The code map holds at most 128 registers, fewer than the 256 indexes, so only registers
// the chip has are recorded; writes to the gaps in its map change nothing and are left out.
bool chip_register(uint8_t reg) {
    if (reg == opl_test || reg == opl_timer1_preset || reg == opl_timer2_preset ||
        reg == opl_timer_control || reg == opl_note_select || reg == opl_rhythm)
        return true;
    for (uint8_t group : {opl_frequency_low, opl_key_block, opl_feedback_connection})
        if (reg >= group && reg <= group + 8) return true;
    const bool operator_group = (reg >= opl_operator_flags && reg < opl_frequency_low) ||
                                (reg >= opl_wave_select && reg <= opl_last_register);
    const uint8_t slot = reg & 0x1F;
    const uint8_t group = reg & opl_group_mask;
    if (!operator_group || group == opl_frequency_low || group == opl_feedback_connection)
        return false;
    // Operators sit at offsets 00h-05h, 08h-0Dh and 10h-15h of a group, 18 in all: offset 06h
    // fails the second test, 16h the first.
    return slot <= 0x15 && (slot & 0x07) < 6;
}

std::mutex guard;
FILE* file = nullptr;
uint64_t start_us = 0;
uint64_t last_ms = 0;
std::vector<uint8_t> pairs;  // (code, value) with the registers as they come
// FFh marks a register not seen yet. Codes count up from 0 and stay far below FFh, so a code is
// never taken for this mark or for mark_delay.
uint8_t code_of[256];
std::vector<uint8_t> code_map;

// Both codes store their count less one, so a byte spans 1 to 256 units. 600 ms becomes (long, 1)
// for 512 ms and (short, 87) for the other 88; 0 ms adds nothing.
void put_delay(uint64_t ms, uint8_t short_code, uint8_t long_code, std::vector<uint8_t>& out) {
    while (ms >= 256) {
        const uint64_t chunks = ms / 256 > 256 ? 256 : ms / 256;
        out.push_back(long_code);
        out.push_back(static_cast<uint8_t>(chunks - 1));
        ms -= chunks * 256;
    }
    if (ms > 0) {
        out.push_back(short_code);
        out.push_back(static_cast<uint8_t>(ms - 1));
    }
}

// Delays go in as pseudo-pairs (FFh, ms) counted later, registers as (FEh, reg) until the
// code map is known at the end.
constexpr uint8_t mark_delay = 0xFF;

void on_write(uint64_t time_us, uint8_t reg, uint8_t value) {
    if (!chip_register(reg)) return;
    std::lock_guard<std::mutex> lock(guard);
    // Tested under the guard: a write that arrives while the capture stops is either recorded
    // whole or dropped.
    if (file == nullptr) return;
    // Writers on two threads may come a little out of order: no gap is negative.
    const uint64_t now_ms = std::max(last_ms, time_us > start_us ? (time_us - start_us) / 1000 : 0);
    uint64_t gap = now_ms - last_ms;
    // Kept as whole milliseconds since the start, not as a sum of rounded gaps, so rounding errors
    // do not add up.
    last_ms = now_ms;
    // A piece must fit one byte: 600 ms goes in as 255, 255 and 90, and stopping adds them up
    // again.
    while (gap > 0) {
        const uint8_t piece = gap > 255 ? 255 : static_cast<uint8_t>(gap);
        pairs.push_back(mark_delay);
        pairs.push_back(piece);
        gap -= piece;
    }
    // Codes are handed out in order of first use, so code_map[code] gives the register back.
    if (code_of[reg] == 0xFF) {
        code_of[reg] = static_cast<uint8_t>(code_map.size());
        code_map.push_back(reg);
    }
    pairs.push_back(code_of[reg]);
    pairs.push_back(value);
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

bool dro_capture_start(const char* path) {
    // A running capture is written and closed first, so that opening the same path again cannot
    // empty a file still in use.
    dro_capture_stop();
    FILE* f = host_fopen_write_cloexec(path);  // not for child programs
    if (f == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(guard);
        file = f;
        start_us = host_clock_us();
        last_ms = 0;
        pairs.clear();
        code_map.clear();
        for (uint8_t& c : code_of) c = 0xFF;
    }
    // Last, so that the first write already finds the file, the start time and the empty map in
    // place.
    opl2_card_add_listener(on_write);
    return true;
}

void dro_capture_stop() {
    opl2_card_remove_listener(on_write);
    std::lock_guard<std::mutex> lock(guard);
    if (file == nullptr) return;
    const uint8_t short_code = static_cast<uint8_t>(code_map.size());
    const uint8_t long_code = static_cast<uint8_t>(code_map.size() + 1);
    std::vector<uint8_t> data;
    uint64_t pending_ms = 0;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs[i] == mark_delay) {
            pending_ms += pairs[i + 1];
            continue;
        }
        put_delay(pending_ms, short_code, long_code, data);
        pending_ms = 0;
        data.push_back(pairs[i]);
        data.push_back(pairs[i + 1]);
    }
    const uint64_t end_ms = (host_clock_us() - start_us) / 1000;
    // The silence after the last write counts too. No delay is left over from the loop, since each
    // one in pairs is followed by a register write.
    put_delay(end_ms > last_ms ? end_ms - last_ms : 0, short_code, long_code, data);

    std::vector<uint8_t> out;
    const char* signature = "DBRAWOPL";
    out.insert(out.end(), signature, signature + 8);
    put16(out, 2);
    put16(out, 0);
    // The length is in pairs, not bytes.
    put32(out, static_cast<uint32_t>(data.size() / 2));
    put32(out, static_cast<uint32_t>(end_ms));
    out.push_back(0);  // OPL2
    out.push_back(0);  // codes and values interleaved
    out.push_back(0);  // no compression
    out.push_back(short_code);
    out.push_back(long_code);
    out.push_back(static_cast<uint8_t>(code_map.size()));
    out.insert(out.end(), code_map.begin(), code_map.end());
    out.insert(out.end(), data.begin(), data.end());
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    file = nullptr;
}
