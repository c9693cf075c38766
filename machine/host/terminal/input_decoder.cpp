#include "machine/host/terminal/input_decoder.h"

#include "machine/host/terminal/cp437.h"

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

// Scan codes of the US keyboard for the ASCII characters; 0 where no key gives it.
constexpr uint8_t ascii_scan[128] = {
    // 00h: Ctrl-@ and Ctrl-A..Ctrl-Z use the scan code of their letter key.
    0x03,
    0x1E,
    0x30,
    0x2E,
    0x20,
    0x12,
    0x21,
    0x22,
    0x0E,
    0x0F,
    0x24,
    0x25,
    0x26,
    0x1C,
    0x31,
    0x18,
    0x19,
    0x10,
    0x13,
    0x1F,
    0x14,
    0x16,
    0x2F,
    0x11,
    0x2D,
    0x15,
    0x2C,
    0x01,
    0x2B,
    0x1B,
    0x07,
    0x0C,
    // 20h: space ! " # $ % & ' ( ) * + , - . /
    0x39,
    0x02,
    0x28,
    0x04,
    0x05,
    0x06,
    0x08,
    0x28,
    0x0A,
    0x0B,
    0x09,
    0x0D,
    0x33,
    0x0C,
    0x34,
    0x35,
    // 30h: 0-9 : ; < = > ?
    0x0B,
    0x02,
    0x03,
    0x04,
    0x05,
    0x06,
    0x07,
    0x08,
    0x09,
    0x0A,
    0x27,
    0x27,
    0x33,
    0x0D,
    0x34,
    0x35,
    // 40h: @ A-O
    0x03,
    0x1E,
    0x30,
    0x2E,
    0x20,
    0x12,
    0x21,
    0x22,
    0x23,
    0x17,
    0x24,
    0x25,
    0x26,
    0x32,
    0x31,
    0x18,
    // 50h: P-Z [ \ ] ^ _
    0x19,
    0x10,
    0x13,
    0x1F,
    0x14,
    0x16,
    0x2F,
    0x11,
    0x2D,
    0x15,
    0x2C,
    0x1A,
    0x2B,
    0x1B,
    0x07,
    0x0C,
    // 60h: ` a-o
    0x29,
    0x1E,
    0x30,
    0x2E,
    0x20,
    0x12,
    0x21,
    0x22,
    0x23,
    0x17,
    0x24,
    0x25,
    0x26,
    0x32,
    0x31,
    0x18,
    // 70h: p-z { | } ~ DEL
    0x19,
    0x10,
    0x13,
    0x1F,
    0x14,
    0x16,
    0x2F,
    0x11,
    0x2D,
    0x15,
    0x2C,
    0x1A,
    0x2B,
    0x1B,
    0x29,
    0x0E,
};

// Extended keys: character 0, the scan code in the high byte.
constexpr uint16_t key_f1 = 0x3B00, key_f2 = 0x3C00, key_f3 = 0x3D00, key_f4 = 0x3E00;
constexpr uint16_t key_f5 = 0x3F00, key_f6 = 0x4000, key_f7 = 0x4100, key_f8 = 0x4200;
constexpr uint16_t key_f9 = 0x4300, key_f10 = 0x4400, key_f11 = 0x8500, key_f12 = 0x8600;
constexpr uint16_t key_home = 0x4700, key_up = 0x4800, key_page_up = 0x4900;
constexpr uint16_t key_left = 0x4B00, key_right = 0x4D00;
constexpr uint16_t key_end = 0x4F00, key_down = 0x5000, key_page_down = 0x5100;
constexpr uint16_t key_insert = 0x5200, key_delete = 0x5300, key_shift_tab = 0x0F00;

DecodedKey keystroke(uint16_t k) {
    return {DecodedKey::Kind::keystroke, k};
}
DecodedKey ignored() {
    return {DecodedKey::Kind::ignored, 0};
}

uint16_t ascii_key(uint8_t c) {
    if (c == 0x08 || c == 0x7F) return 0x0E08;  // Backspace, whichever the terminal sends
    if (c == 0x0A) return 0x240A;               // Ctrl-J
    return static_cast<uint16_t>(ascii_scan[c] << 8 | c);
}

bool is_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The key of a "CSI n ~" sequence, by n.
uint16_t tilde_key(int n) {
    switch (n) {
        case 1:
        case 7:
            return key_home;
        case 2:
            return key_insert;
        case 3:
            return key_delete;
        case 4:
        case 8:
            return key_end;
        case 5:
            return key_page_up;
        case 6:
            return key_page_down;
        case 11:
            return key_f1;
        case 12:
            return key_f2;
        case 13:
            return key_f3;
        case 14:
            return key_f4;
        case 15:
            return key_f5;
        case 17:
            return key_f6;
        case 18:
            return key_f7;
        case 19:
            return key_f8;
        case 20:
            return key_f9;
        case 21:
            return key_f10;
        case 23:
            return key_f11;
        case 24:
            return key_f12;
        default:
            return 0;
    }
}

// The key of a final byte shared by CSI and SS3 sequences; modifiers are dropped.
uint16_t letter_key(int final_byte) {
    switch (final_byte) {
        case 'A':
            return key_up;
        case 'B':
            return key_down;
        case 'C':
            return key_right;
        case 'D':
            return key_left;
        case 'H':
            return key_home;
        case 'F':
            return key_end;
        case 'P':
            return key_f1;
        case 'Q':
            return key_f2;
        case 'R':
            return key_f3;
        case 'S':
            return key_f4;
        case 'Z':
            return key_shift_tab;
        default:
            return 0;
    }
}

DecodedKey decode_csi(InputBytes& in, int timeout_ms) {
    int first = in.get(timeout_ms);
    if (first < 0) {
        // A lone "Esc [": Esc, then the bracket as typed.
        in.unget('[');
        return keystroke(0x011B);
    }
    if (first == '[') {
        // Linux console F1..F5: ESC [ [ A..E.
        int c = in.get(timeout_ms);
        if (c >= 'A' && c <= 'E')
            return keystroke(static_cast<uint16_t>(key_f1 + ((c - 'A') << 8)));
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
        return keystroke(static_cast<uint16_t>(ascii_scan['O'] << 8));
    }
    // Old xterms put a modifier between: ESC O 2 P is Shift-F1.
    for (int length = 0; length < 8 && ((c >= '0' && c <= '9') || c == ';'); ++length) {
        c = in.get(timeout_ms);
    }
    if (c < 0) return ignored();
    if (c == 'M') return keystroke(0x1C0D);  // keypad Enter
    // The keypad in application mode: j..y for * + , - . / 0..9, X for =.
    static constexpr char keypad[] = "*+,-./0123456789";
    if (c >= 'j' && c <= 'y') return keystroke(ascii_key(static_cast<uint8_t>(keypad[c - 'j'])));
    if (c == 'X') return keystroke(ascii_key('='));
    uint16_t k = letter_key(c);
    return k ? keystroke(k) : ignored();
}

DecodedKey decode_escape(InputBytes& in, int timeout_ms) {
    int c = in.get(timeout_ms);
    if (c < 0) return keystroke(0x011B);  // the Esc key itself
    if (c == '[') return decode_csi(in, timeout_ms);
    if (c == 'O') return decode_ss3(in, timeout_ms);
    if (is_letter(c)) return keystroke(static_cast<uint16_t>(ascii_scan[c] << 8));  // Alt-letter
    if (c >= '1' && c <= '9') return keystroke(static_cast<uint16_t>((0x78 + c - '1') << 8));
    if (c == '0') return keystroke(0x8100);  // Alt-0
    // Anything else is a key of its own, after the Esc.
    in.unget(c);
    return keystroke(0x011B);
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
    return ignored();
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
