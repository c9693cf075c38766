// Reads recorded port traffic back as what the palette code did with the DAC: retrace waits,
// passes over the entries (an index written to 3C7h or 3C8h once, then the components read
// from or written to 3C9h as the DAC moves on by itself) and from those the whole
// operations: a save, a black palette, the steps of a fade, a restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host/headless.h"

namespace dac_traffic {

struct Token {
    enum Kind { wait, read, write, broken } kind;
    uint64_t time_us;  // of its first access
    uint8_t first_entry = 0;
    std::vector<uint8_t> components;  // for a read or write: in order, from first_entry on
    std::string status_bits;          // for a wait: "1" or "0" per read of 3DAh, in order

    Token(Kind k, uint64_t t) : kind(k), time_us(t) {}
};

inline std::vector<Token> tokens(const std::vector<headless::PortAccess>& ports) {
    std::vector<Token> out;
    for (const headless::PortAccess& p : ports) {
        const bool dac_port = p.port >= vga_dac_read_index_port && p.port <= vga_dac_data_port;
        if (p.port == vga_input_status_1_port && !p.is_write) {
            if (out.empty() || out.back().kind != Token::wait)
                out.push_back(Token(Token::wait, p.time_us));
            out.back().status_bits += (p.value & vga_vertical_retrace_bit) ? '1' : '0';
        } else if (!dac_port) {
            continue;
        } else if (p.is_write && p.port != vga_dac_data_port) {
            const bool is_read = p.port == vga_dac_read_index_port;
            out.push_back(Token(is_read ? Token::read : Token::write, p.time_us));
            out.back().first_entry = p.value;
        } else if (p.port == vga_dac_data_port && !out.empty() &&
                   out.back().kind == (p.is_write ? Token::write : Token::read)) {
            out.back().components.push_back(p.value);
        } else {
            out.push_back(Token(Token::broken, p.time_us));
        }
    }
    return out;
}

struct Operation {
    enum Kind { save, black, fade_step, restore, other } kind;
    uint64_t start_us;             // the first access after the retrace wait, if any
    std::string status_bits;       // the retrace wait before it
    uint8_t read[256][3] = {};     // fade step, save
    uint8_t written[256][3] = {};  // fade step, black, restore

    Operation(Kind k, uint64_t t) : kind(k), start_us(t) {}
};

// Splits the tokens into operations; anything out of the expected order becomes `other`.
inline std::vector<Operation> operations(const std::vector<headless::PortAccess>& ports) {
    std::vector<Token> t = tokens(ports);
    std::vector<Operation> ops;
    // A pass over all 256 entries from entry 0, with its one index write.
    auto whole_pass = [&](size_t at, Token::Kind kind) {
        return at < t.size() && t[at].kind == kind && t[at].first_entry == 0 &&
               t[at].components.size() == 768;
    };
    auto copy = [](const Token& from, uint8_t(*to)[3]) {
        for (int i = 0; i < 768; ++i) to[i / 3][i % 3] = from.components[static_cast<size_t>(i)];
    };
    size_t i = 0;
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
        if (whole_pass(body, Token::read) && whole_pass(body + 1, Token::write) && !bits.empty()) {
            op.kind = Operation::fade_step;
            copy(t[body], op.read);
            copy(t[body + 1], op.written);
            i = body + 2;
        } else if (whole_pass(body, Token::read) && bits.empty()) {
            op.kind = Operation::save;
            copy(t[body], op.read);
            i = body + 1;
        } else if (whole_pass(body, Token::write)) {
            op.kind = bits.empty() ? Operation::restore : Operation::black;
            copy(t[body], op.written);
            i = body + 1;
        } else {
            i = body + 1;
        }
        ops.push_back(op);
    }
    return ops;
}

// The kinds in order, one letter each (s save, b black, f fade step, r restore, ? other), for
// messages and whole-sequence comparisons.
inline std::string kinds(const std::vector<Operation>& ops) {
    std::string s;
    for (const Operation& op : ops) s += "sbfr?"[op.kind];
    return s;
}

}  // namespace dac_traffic
