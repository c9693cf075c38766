#include "machine/host/terminal/input_decoder.h"

#include "machine/hardware.h"
#include "formats/cp437.h"

namespace terminal {

int InputBytes::get(int timeout_ms) {
    if (!pushed_.empty()) {
        int byte = pushed_.back();
        pushed_.pop_back();
        return byte;
    }
    return source_(timeout_ms);
}

namespace {

constexpr uint8_t esc = 0x1B;

DecodedKey keystroke(uint16_t k) {
    return {DecodedKey::Kind::keystroke, k};
}
DecodedKey ignored() {
    return {DecodedKey::Kind::ignored, 0};
}

uint16_t ascii_key(uint8_t c) {
    if (c == 0x08 || c == 0x7F)
        return keystroke_backspace;  // Backspace, whichever the terminal sends
    if (c == 0x0A) return keystroke_of(scan_of('J'), 0x0A);  // Ctrl-J
    return static_cast<uint16_t>(scan_of_ascii[c] << 8 | c);
}

bool is_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The key of a "CSI n ~" sequence, by n.
uint16_t tilde_key(int n) {
    switch (n) {
        case 1:
        case 7:
            return keystroke_home;
        case 2:
            return keystroke_insert;
        case 3:
            return keystroke_delete;
        case 4:
        case 8:
            return keystroke_end;
        case 5:
            return keystroke_page_up;
        case 6:
            return keystroke_page_down;
        case 11:
            return keystroke_f1;
        case 12:
            return keystroke_f2;
        case 13:
            return keystroke_f3;
        case 14:
            return keystroke_f4;
        case 15:
            return keystroke_f5;
        case 17:
            return keystroke_f6;
        case 18:
            return keystroke_f7;
        case 19:
            return keystroke_f8;
        case 20:
            return keystroke_f9;
        case 21:
            return keystroke_f10;
        case 23:
            return keystroke_f11;
        case 24:
            return keystroke_f12;
        default:
            return 0;
    }
}

// The key of a final byte shared by CSI and SS3 sequences; modifiers are dropped.
uint16_t letter_key(int final_byte) {
    switch (final_byte) {
        case 'A':
            return keystroke_up;
        case 'B':
            return keystroke_down;
        case 'C':
            return keystroke_right;
        case 'D':
            return keystroke_left;
        case 'H':
            return keystroke_home;
        case 'F':
            return keystroke_end;
        case 'P':
            return keystroke_f1;
        case 'Q':
            return keystroke_f2;
        case 'R':
            return keystroke_f3;
        case 'S':
            return keystroke_f4;
        case 'Z':
            return keystroke_shift_tab;
        default:
            return 0;
    }
}

DecodedKey decode_csi(InputBytes& in, int timeout_ms) {
    int first = in.get(timeout_ms);
    if (first < 0) {
        // A lone "Esc [": Esc, then the bracket as typed.
        in.unget('[');
        return keystroke(keystroke_esc);
    }
    if (first == '[') {
        // Linux console F1..F5: ESC [ [ A..E.
        int c = in.get(timeout_ms);
        if (c >= 'A' && c <= 'E')
            return keystroke(static_cast<uint16_t>(keystroke_f1 + ((c - 'A') << 8)));
        return ignored();
    }
    // Parameters and intermediates, then a final byte; a sequence cut off ends here.
    int number = 0;
    bool first_parameter = true;
    int c = first;
    for (int length = 0; length < 64; ++length) {
        if (c < 0) return ignored();
        // rxvt's modified keys end in ^, $ or @ instead of ~.
        if ((c == '^' || c == '$' || c == '@') && first_parameter) {
            uint16_t k = tilde_key(number);
            return k ? keystroke(k) : ignored();
        }
        if (c >= 0x40 && c <= 0x7E) {
            if (c == '~') {
                uint16_t k = tilde_key(number);
                return k ? keystroke(k) : ignored();
            }
            uint16_t k = letter_key(c);
            return k ? keystroke(k) : ignored();
        }
        if (c < 0x20 || c > 0x3F) {
            in.unget(c);  // not part of a sequence: leave it for the next key
            return ignored();
        }
        if (c == ';') first_parameter = false;
        if (c >= '0' && c <= '9' && first_parameter && number < 1000)
            number = number * 10 + (c - '0');
        c = in.get(timeout_ms);
    }
    return ignored();
}

DecodedKey decode_ss3(InputBytes& in, int timeout_ms) {
    int c = in.get(timeout_ms);
    if (c < 0) {
        // Esc then O typed: Alt-O.
        return keystroke(static_cast<uint16_t>(scan_of('O') << 8));
    }
    // Old xterms put a modifier between: ESC O 2 P is Shift-F1.
    for (int length = 0; length < 8 && ((c >= '0' && c <= '9') || c == ';'); ++length) {
        c = in.get(timeout_ms);
    }
    if (c < 0) return ignored();
    if (c == 'M') return keystroke(keystroke_enter);  // keypad Enter
    // The keypad in application mode: j..y for * + , - . / 0..9, X for =.
    static constexpr char keypad[] = "*+,-./0123456789";
    if (c >= 'j' && c <= 'y') return keystroke(ascii_key(static_cast<uint8_t>(keypad[c - 'j'])));
    if (c == 'X') return keystroke(ascii_key('='));
    uint16_t k = letter_key(c);
    return k ? keystroke(k) : ignored();
}

DecodedKey decode_escape(InputBytes& in, int timeout_ms) {
    int c = in.get(timeout_ms);
    if (c < 0) return keystroke(keystroke_esc);  // the Esc key itself
    if (c == '[') return decode_csi(in, timeout_ms);
    if (c == 'O') return decode_ss3(in, timeout_ms);
    if (is_letter(c)) return keystroke(static_cast<uint16_t>(scan_of_ascii[c] << 8));  // Alt-letter
    if (c >= '1' && c <= '9')
        return keystroke(keystroke_of(static_cast<uint8_t>(scan_alt_1 + c - '1'), 0));
    if (c == '0') return keystroke(keystroke_of(scan_alt_0, 0));  // Alt-0
    // Anything else is a key of its own, after the Esc.
    in.unget(c);
    return keystroke(keystroke_esc);
}

DecodedKey decode_utf8(InputBytes& in, int lead, int timeout_ms) {
    int more;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
    } else {
        return ignored();  // a stray continuation or an impossible byte
    }
    for (int i = 0; i < more; ++i) {
        int c = in.get(timeout_ms);
        if (c < 0) return ignored();
        if ((c & 0xC0) != 0x80) {
            in.unget(c);
            return ignored();
        }
        cp = cp << 6 | (c & 0x3F);
    }
    int byte = unicode_to_cp437(cp);
    // Typed by code, as with Alt and the keypad: no scan code.
    if (byte >= 0x80) return keystroke(static_cast<uint16_t>(byte));
    // Without a byte, or with one of the control codes' symbols, which typed would be a
    // control key.
    return {DecodedKey::Kind::untypable, 0};
}

}  // namespace

DecodedKey decode_key(InputBytes& in, int timeout_ms) {
    int c = in.get(0);
    if (c < 0) return {};
    if (c == 0x03) return {DecodedKey::Kind::ctrl_break, 0};
    if (c == esc) return decode_escape(in, timeout_ms);
    if (c < 0x80) return keystroke(ascii_key(static_cast<uint8_t>(c)));
    return decode_utf8(in, c, timeout_ms);
}

}  // namespace terminal
