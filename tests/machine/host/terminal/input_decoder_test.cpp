// Terminal input sequences to BIOS keystrokes: one table, the input printed when a row fails.
#include "machine/host/terminal/input_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using terminal::DecodedKey;

// Special results in the expected lists.
constexpr uint32_t brk = 0x10000;  // Ctrl-Break
constexpr uint32_t ign = 0x20000;  // bytes consumed, no key
constexpr uint32_t bel = 0x40000;  // a character without a key: a beep
// In the input, a pause longer than the Esc timeout.
constexpr char pause = '\xFE';

std::vector<uint32_t> decode_all(const std::string& input) {
    size_t next = 0;
    terminal::InputBytes in([&](int timeout_ms) -> int {
        if (next >= input.size()) return -1;
        if (input[next] == pause) {
            // Only a wait sees past the pause; a look at what is there does not.
            if (timeout_ms > 0) ++next;
            return -1;
        }
        return static_cast<uint8_t>(input[next++]);
    });
    std::vector<uint32_t> keys;
    for (int guard = 0; guard < 100; ++guard) {
        DecodedKey k = terminal::decode_key(in, 40);
        if (k.kind == DecodedKey::Kind::none) {
            if (next < input.size() && input[next] == pause) {
                ++next;  // the pause passes while nothing is waiting
                continue;
            }
            break;
        }
        if (k.kind == DecodedKey::Kind::keystroke) keys.push_back(k.keystroke);
        if (k.kind == DecodedKey::Kind::ctrl_break) keys.push_back(brk);
        if (k.kind == DecodedKey::Kind::ignored) keys.push_back(ign);
        if (k.kind == DecodedKey::Kind::untypable) keys.push_back(bel);
    }
    return keys;
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c == static_cast<unsigned char>(pause)) {
            out += "<pause>";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Row {
    std::string input;
    std::vector<uint32_t> keys;
};

const Row rows[] = {
    // Printable ASCII with the scan code of its key, shifted or not.
    {"a", {0x1E61}},
    {"A", {0x1E41}},
    {"z1!", {0x2C7A, 0x0231, 0x0221}},
    {" ~/?", {0x3920, 0x297E, 0x352F, 0x353F}},
    {"0)-_=+", {0x0B30, 0x0B29, 0x0C2D, 0x0C5F, 0x0D3D, 0x0D2B}},
    // Enter, Backspace both ways, Tab, control keys.
    {"\r", {0x1C0D}},
    {"\x7f\x08", {0x0E08, 0x0E08}},
    {"\t", {0x0F09}},
    {"\x01\x04\x06\x13\x1a", {0x1E01, 0x2004, 0x2106, 0x1F13, 0x2C1A}},
    {"\n", {0x240A}},
    {std::string("\0", 1), {0x0300}},
    // Ctrl-C is the break, not a key.
    {"\x03", {brk}},
    {"a\x03"
     "b",
     {0x1E61, brk, 0x3062}},
    // Esc alone, after a pause, twice.
    {"\x1b", {0x011B}},
    {"\x1b"
     "\xfe"
     "a",
     {0x011B, 0x1E61}},
    {"\x1b\x1b", {0x011B, 0x011B}},
    {"\x1b\r", {0x011B, 0x1C0D}},
    // Cursor keys: normal and application mode, with modifiers dropped.
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"\x1b[1;5A\x1b[1;2B", {0x4800, 0x5000}},
    {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
     {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"\x1b[2~\x1b[3~", {0x5200, 0x5300}},
    // Page keys: xterm/vt, with modifiers, rxvt's.
    {"\x1b[5~\x1b[6~", {0x4900, 0x5100}},
    {"\x1b[5;5~\x1b[6;3~", {0x4900, 0x5100}},
    {"\x1b[5^\x1b[6$", {0x4900, 0x5100}},
    // F1 and F2 as xterm, vt220/rxvt, the linux console and with Shift give them.
    {"\x1bOP\x1bOQ", {0x3B00, 0x3C00}},
    {"\x1b[11~\x1b[12~", {0x3B00, 0x3C00}},
    {"\x1b[[A\x1b[[B\x1b[[E", {0x3B00, 0x3C00, 0x3F00}},
    {"\x1b[1;2P\x1b[1;2Q\x1bO2P", {0x3B00, 0x3C00, 0x3B00}},
    {"\x1b[15~\x1b[21~\x1b[24~", {0x3F00, 0x4400, 0x8600}},
    // Keypad Enter and digits in application mode.
    {"\x1bOM\x1bOq\x1bOk", {0x1C0D, 0x0231, 0x0D2B}},
    // Shift-Tab, Alt-letter, Alt-digit.
    {"\x1b[Z", {0x0F00}},
    {"\x1bx\x1b"
     "1",
     {0x2D00, 0x7800}},
    // Unknown and cut-off sequences are swallowed; what follows is a key of its own.
    {"\x1b[99~a", {ign, 0x1E61}},
    {"\x1b[200~hi\x1b[201~", {ign, 0x2368, 0x1769, ign}},
    {"\x1b[1;"
     "\xfe"
     "x",
     {ign, 0x2D78}},
    {"\x1b["
     "\xfe"
     "x",
     {0x011B, 0x1A5B, 0x2D78}},
    {"\x1b[1;5\r", {ign, 0x1C0D}},
    {"\x1b[M !!", {ign, 0x3920, 0x0221, 0x0221}},
    // UTF-8 back to CP437, typed by code (scan code 0); what CP437 lacks beeps, and so do
    // the symbols of the control codes, which would act as control keys.
    {"\xc3\x9f", {0x00E1}},
    {"\xc3\xa9\xe2\x96\x91\xc2\xa3", {0x0082, 0x00B0, 0x009C}},
    {"\xe2\x82\xac"
     "a",
     {bel, 0x1E61}},
    {"\xf0\x9f\x98\x80", {bel}},
    {"\xe2\x99\xa5\xe2\x8c\x82", {bel, bel}},
    // Broken UTF-8: the lead is dropped, the byte after it is a key.
    {"\xc3"
     "A",
     {ign, 0x1E41}},
    {"\x9f\xff", {ign, ign}},
    {"\xe2\x96", {ign}},
};

TEST(InputDecoder, SequencesToKeystrokes) {
    for (const Row& row : rows) {
        EXPECT_EQ(decode_all(row.input), row.keys) << "input: " << printable(row.input);
    }
}

TEST(InputDecoder, WaitsForTheRestOfASequenceOnlyAfterAnEsc) {
    // A key is taken only if already there; the bytes after an Esc are waited for.
    std::vector<int> timeouts;
    std::string input = "\x1b[A";
    size_t next = 0;
    terminal::InputBytes in([&](int timeout_ms) -> int {
        timeouts.push_back(timeout_ms);
        return next < input.size() ? static_cast<uint8_t>(input[next++]) : -1;
    });
    DecodedKey k = terminal::decode_key(in, 40);
    EXPECT_EQ(k.keystroke, 0x4800);
    EXPECT_EQ(timeouts, (std::vector<int>{0, 40, 40}));
    EXPECT_EQ(terminal::decode_key(in, 40).kind, DecodedKey::Kind::none);
}

}  // namespace
