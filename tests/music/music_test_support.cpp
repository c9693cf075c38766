/*
 * Builds RAD modules from cell lists and turns recorded port traffic back into register writes
 * that tests can compare. A module is laid out front to back, and each pattern's offset is filled
 * in as the pattern is appended, because only then is its position known. On the way back, a small
 * state machine pairs each index write with its value and counts the status reads around them.
 * In-process tests feed it the tail of the live port log, so they read traffic the same way as
 * tests of child programs.
 */
#include "tests/music/music_test_support.h"

#include "machine/host/host_internal.h"

namespace music_test {

std::vector<uint8_t> Module::bytes() const {
    const char* sig = "RAD by REALiTY!!";
    std::vector<uint8_t> out(sig, sig + 16);
    out.push_back(0x10);
    uint8_t flags = static_cast<uint8_t>(speed & 0x1F);
    if (slow_timer) flags |= 0x40;
    if (!description.empty()) flags |= 0x80;
    out.push_back(flags);
    if (!description.empty()) {
        out.insert(out.end(), description.begin(), description.end());
        out.push_back(0);
    }
    for (size_t i = 0; i < instruments.size(); ++i) {
        out.push_back(static_cast<uint8_t>(
            i < instrument_numbers.size() ? instrument_numbers[i] : static_cast<int>(i + 1)));
        out.insert(out.end(), instruments[i].begin(), instruments[i].end());
    }
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(orders.size()));
    out.insert(out.end(), orders.begin(), orders.end());
    const size_t table = out.size();
    // Zeroed, so an empty pattern keeps offset 0. The table has room for 32 patterns and must be
    // in place at full size before the first one, since offsets count from the module's start.
    out.resize(table + 64, 0);
    for (size_t p = 0; p < patterns.size(); ++p) {
        const std::vector<Cell>& cells = patterns[p];
        if (cells.empty()) continue;
        out[table + 2 * p] = static_cast<uint8_t>(out.size());
        out[table + 2 * p + 1] = static_cast<uint8_t>(out.size() >> 8);
        for (size_t i = 0; i < cells.size();) {
            // Cells of one line must be adjacent: a line number that comes back later would open a
            // second record for that line.
            size_t j = i;
            while (j < cells.size() && cells[j].line == cells[i].line) ++j;
            out.push_back(static_cast<uint8_t>(cells[i].line | (j == cells.size() ? 0x80 : 0)));
            for (size_t k = i; k < j; ++k) {
                const Cell& c = cells[k];
                out.push_back(static_cast<uint8_t>(c.channel | (k + 1 == j ? 0x80 : 0)));
                // Instrument 18 at octave 4, note 10, effect 0 gives CAh and 20h: its bit 4 goes
                // to the top of the note byte, its low four bits to the high half of the next.
                out.push_back(
                    static_cast<uint8_t>(((c.instrument & 0x10) << 3) | (c.octave << 4) | c.note));
                out.push_back(static_cast<uint8_t>(((c.instrument & 0x0F) << 4) | c.effect));
                if (c.effect != 0) out.push_back(static_cast<uint8_t>(c.param));
            }
            i = j;
        }
    }
    return out;
}

std::vector<uint8_t> test_instrument(uint8_t base) {
    std::vector<uint8_t> b;
    for (uint8_t i = 0; i < 11; ++i) b.push_back(static_cast<uint8_t>(base + i));
    b[2] = 0x50;
    return b;
}

std::vector<OplWrite> opl_trace(const std::vector<headless::PortAccess>& ports) {
    std::vector<OplWrite> t;
    OplWrite pending{};
    enum { idle, after_index, after_value } state = idle;
    int reads = 0;
    auto finish = [&] {
        // Only an index write that got its value is kept. Clearing the count below also drops
        // reads made before the first index write.
        if (state == after_value) {
            pending.reads_after_value = reads;
            t.push_back(pending);
        }
        state = idle;
        reads = 0;
    };
    for (const headless::PortAccess& a : ports) {
        if (a.port == opl_index_port && a.is_write) {
            finish();
            pending = OplWrite{a.time_us, a.value, 0, 0, 0};
            state = after_index;
        } else if (a.port == opl_data_port && a.is_write) {
            // A further value for the same index is ignored.
            if (state == after_index) {
                pending.value = a.value;
                pending.reads_after_index = reads;
                reads = 0;
                state = after_value;
            }
        } else if (a.port == opl_index_port && !a.is_write) {
            ++reads;
        }
    }
    // The last write has no index write after it to close it.
    finish();
    return t;
}

size_t port_log_size() {
    return host_port_log().size();
}

std::vector<OplWrite> opl_writes_since(size_t first_port) {
    const std::vector<HostPortAccess>& log = host_port_log();
    std::vector<headless::PortAccess> tail;
    for (size_t i = first_port; i < log.size(); ++i)
        tail.push_back({log[i].time_us, log[i].port, log[i].value, log[i].is_write});
    return opl_trace(tail);
}

std::vector<std::pair<uint8_t, uint8_t>> silencing_pattern() {
    std::vector<std::pair<uint8_t, uint8_t>> p;
    for (int r = 0x20; r <= 0xF5; ++r)
        p.push_back(
            {static_cast<uint8_t>(r), static_cast<uint8_t>(r >= 0x43 && r <= 0x54 ? 0x3F : 0)});
    return p;
}

std::vector<std::pair<uint8_t, uint8_t>> pairs(const std::vector<OplWrite>& writes) {
    std::vector<std::pair<uint8_t, uint8_t>> p;
    for (const OplWrite& w : writes) p.push_back({w.reg, w.value});
    return p;
}

}  // namespace music_test
