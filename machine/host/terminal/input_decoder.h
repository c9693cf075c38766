// Terminal input to BIOS keystrokes, (scan code << 8) | character, as a PC keyboard gives them
// through INT 16h function 00h.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace terminal {

// The bytes typed at the terminal, read one at a time with a wait, with unget so the decoder
// can look ahead. Tests feed it from a string.
class InputBytes {
   public:
    // Gives the next byte, or -1 if none came within timeout_ms (0: only what is there).
    using Source = std::function<int(int timeout_ms)>;
    explicit InputBytes(Source source) : source_(std::move(source)) {}
    int get(int timeout_ms);
    void unget(int byte) { pushed_.push_back(byte); }

   private:
    Source source_;
    std::vector<int> pushed_;
};

struct DecodedKey {
    enum class Kind {
        none,        // nothing was waiting
        ignored,     // bytes were consumed that make no key (an unknown sequence, say)
        keystroke,   // a key for the BIOS keyboard buffer
        ctrl_break,  // Ctrl-C: the machine's break
        untypable,   // a character code page 437 has no key for: no key, a beep
    };
    Kind kind = Kind::none;
    uint16_t keystroke = 0;
};

// How long to wait after an Esc for the rest of a sequence before taking it as the Esc key,
// and between the bytes of a sequence: over ssh the halves of a key can come 100 ms and more
// apart, and the Esc key alone still acts within a quarter of a second.
constexpr int escape_timeout_ms = 200;

// Decodes one key from what is waiting in `in`. The first byte is only taken if it is already
// there; the bytes of a sequence are waited for up to `sequence_timeout_ms` each.
DecodedKey decode_key(InputBytes& in, int sequence_timeout_ms = escape_timeout_ms);

}  // namespace terminal
