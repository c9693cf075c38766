// Reads recorded port traffic back as what the palette code did with the DAC: retrace waits,
// entry reads (3C7h then three reads of 3C9h) and entry writes (3C8h then three writes), and
// from those the whole operations: a save, a black palette, the steps of a fade.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host/headless.h"

namespace dac_traffic {

struct Token {
    enum Kind { wait, read, write, broken } kind;
    uint64_t time_us;  // of its first access
    uint8_t entry = 0;
    uint8_t rgb[3] = {0, 0, 0};
    std::string status_bits;  // for a wait: "1" or "0" per read of 3DAh, in order

    Token(Kind k, uint64_t t) : kind(k), time_us(t) {}
};

inline std::vector<Token> tokens(const std::vector<headless::PortAccess>& ports) {
    std::vector<const headless::PortAccess*> dac;
    for (const auto& p : ports) {
        if (p.port >= vga_dac_read_index_port && p.port <= vga_dac_data_port) dac.push_back(&p);
        if (p.port == vga_input_status_1_port) dac.push_back(&p);
    }
    std::vector<Token> out;
    for (size_t i = 0; i < dac.size();) {
        const headless::PortAccess& p = *dac[i];
        if (p.port == vga_input_status_1_port && !p.is_write) {
            if (out.empty() || out.back().kind != Token::wait)
                out.push_back(Token(Token::wait, p.time_us));
            out.back().status_bits += (p.value & vga_vertical_retrace_bit) ? '1' : '0';
            ++i;
            continue;
        }
        bool is_read = p.port == vga_dac_read_index_port && p.is_write;
        bool is_write = p.port == vga_dac_write_index_port && p.is_write;
        Token t{is_read ? Token::read : is_write ? Token::write : Token::broken, p.time_us};
        t.entry = p.value;
        bool whole = (is_read || is_write) && i + 3 < dac.size();
        for (int c = 0; whole && c < 3; ++c) {
            const headless::PortAccess& d = *dac[i + 1 + c];
            whole = d.port == vga_dac_data_port && d.is_write == is_write;
            t.rgb[c] = d.value;
        }
        if (!whole) {
            out.push_back(Token(Token::broken, p.time_us));
            ++i;
            continue;
        }
        out.push_back(t);
        i += 4;
    }
    return out;
}

struct Operation {
    enum Kind { save, black, fade_step, other } kind;
    uint64_t start_us;             // the first access after the retrace wait, if any
    std::string status_bits;       // the retrace wait before it
    uint8_t read[256][3] = {};     // fade step, save
    uint8_t written[256][3] = {};  // fade step, black

    Operation(Kind k, uint64_t t) : kind(k), start_us(t) {}
};

// Splits the tokens into operations; anything out of the expected order becomes `other`.
inline std::vector<Operation> operations(const std::vector<headless::PortAccess>& ports) {
    std::vector<Token> t = tokens(ports);
    std::vector<Operation> ops;
    size_t i = 0;
    auto entries_follow = [&](size_t from, Token::Kind kind, int stride) {
        for (int e = 0; e < 256; ++e) {
            size_t at = from + static_cast<size_t>(e * stride);
            if (at >= t.size() || t[at].kind != kind || t[at].entry != e) return false;
            if (stride == 2 &&
                (at + 1 >= t.size() || t[at + 1].kind != Token::write || t[at + 1].entry != e)) {
                return false;
            }
        }
        return true;
    };
    while (i < t.size()) {
        Operation op(Operation::other, t[i].time_us);
        std::string bits;
        size_t body = i;
        if (t[i].kind == Token::wait) {
            bits = t[i].status_bits;
            body = i + 1;
        }
        if (body < t.size()) op.start_us = t[body].time_us;
        op.status_bits = bits;
        if (bits.empty() && entries_follow(body, Token::read, 1)) {
            op.kind = Operation::save;
            for (int e = 0; e < 256; ++e)
                for (int c = 0; c < 3; ++c) op.read[e][c] = t[body + e].rgb[c];
            i = body + 256;
        } else if (!bits.empty() && entries_follow(body, Token::read, 2)) {
            op.kind = Operation::fade_step;
            for (int e = 0; e < 256; ++e) {
                for (int c = 0; c < 3; ++c) {
                    op.read[e][c] = t[body + 2 * e].rgb[c];
                    op.written[e][c] = t[body + 2 * e + 1].rgb[c];
                }
            }
            i = body + 512;
        } else if (!bits.empty() && entries_follow(body, Token::write, 1)) {
            op.kind = Operation::black;
            for (int e = 0; e < 256; ++e)
                for (int c = 0; c < 3; ++c) op.written[e][c] = t[body + e].rgb[c];
            i = body + 256;
        } else {
            i = body + 1;
        }
        ops.push_back(op);
    }
    return ops;
}

// The kinds in order, one letter each (s save, b black, f fade step, ? other), for messages
// and whole-sequence comparisons.
inline std::string kinds(const std::vector<Operation>& ops) {
    std::string s;
    for (const Operation& op : ops) s += "sbf?"[op.kind];
    return s;
}

}  // namespace dac_traffic
