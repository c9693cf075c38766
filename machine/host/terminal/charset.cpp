/*
 * Builds a terminal character set from a codeset name and uses it in both directions: screen
 * glyphs to single bytes, typed bytes to UTF-8. The iconv work is all done once, when the set is
 * built, which fills a table sorted by code point for output and one indexed by byte for input.
 * Output then takes a binary search and input an array lookup. The UTF-8 set leaves both tables
 * empty and bypasses them. The locale's environment variables decide which name is used.
 */
#include "machine/host/terminal/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formats/cp437.h"

namespace terminal {

namespace {

// What ASCII comes nearest for the symbols 01h-1Fh and 7Fh, and for 80h-FFh.
constexpr char low_symbols[] = " oo****.#o#*****><|!PS-|^v><L-^v";
constexpr char high_half[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_||\""
    "aBGpSsutFOOd8fen"
    "=+><||/~o..vn2# ";
// Each size includes the terminating NUL: 32 and 128 characters, so every index
// cp437_nearest_ascii forms has an entry.
static_assert(sizeof low_symbols == 33 && sizeof high_half == 129);

bool names_utf8(const char* codeset) {
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

}  // namespace

char cp437_nearest_ascii(uint8_t byte) {
    if (byte < 0x20) return low_symbols[byte];
    if (byte == 0x7F) return '^';
    if (byte < 0x80) return static_cast<char>(byte);
    return high_half[byte - 0x80];
}

Charset Charset::named(const char* codeset) {
    Charset set;
    if (codeset && names_utf8(codeset)) return set;
    set.utf8_ = false;
    iconv_t convert = codeset && *codeset ? iconv_open(codeset, "UTF-32LE") : iconv_t(-1);
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(byte));
        if (glyph < 0x80) continue;  // ASCII goes out as it is
        // Laid out by hand as little-endian UTF-32, so the host's byte order does not matter.
        char in[4] = {static_cast<char>(glyph & 0xFF), static_cast<char>((glyph >> 8) & 0xFF),
                      static_cast<char>((glyph >> 16) & 0xFF), 0};
        char out[8];
        char* in_at = in;
        char* out_at = out;
        size_t in_left = sizeof in, out_left = sizeof out;
        char chosen = cp437_nearest_ascii(static_cast<uint8_t>(byte));
        if (convert != iconv_t(-1)) {
            // Returns the converter to its initial state, so that a glyph that failed or shifted
            // state cannot affect the next one.
            iconv(convert, nullptr, nullptr, nullptr, nullptr);
            // One byte of the upper half, or the set lacks it as one character of one cell.
            if (iconv(convert, &in_at, &in_left, &out_at, &out_left) != size_t(-1) &&
                out_at - out == 1 && static_cast<uint8_t>(out[0]) >= 0x80) {
                // In ISO-8859-1, byte 82h (U+00E9) becomes E9h, while C4h (U+2500) has no
                // equivalent and stays '-'.
                chosen = out[0];
            }
        }
        set.entries_[set.count_++] = {glyph, chosen};
    }
    if (convert != iconv_t(-1)) iconv_close(convert);
    // And back, for what is typed.
    iconv_t back = codeset && *codeset ? iconv_open("UTF-32LE", codeset) : iconv_t(-1);
    for (int byte = 0x80; back != iconv_t(-1) && byte < 0x100; ++byte) {
        char in[1] = {static_cast<char>(byte)};
        unsigned char out[8];
        char* in_at = in;
        char* out_at = reinterpret_cast<char*>(out);
        size_t in_left = 1, out_left = sizeof out;
        iconv(back, nullptr, nullptr, nullptr, nullptr);
        if (iconv(back, &in_at, &in_left, &out_at, &out_left) != size_t(-1) &&
            out_at - reinterpret_cast<char*>(out) == 4) {
            // The fourth byte is zero for any Unicode code point, so three suffice.
            set.upper_half_[byte - 0x80] =
                char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16;
        }
    }
    if (back != iconv_t(-1)) iconv_close(back);
    // append's binary search depends on this order.
    std::sort(set.entries_.begin(), set.entries_.begin() + set.count_,
              [](const Entry& a, const Entry& b) { return a.glyph < b.glyph; });
    return set;
}

void Charset::append(std::string& out, char32_t glyph) const {
    if (utf8_) {
        append_utf8(out, glyph);
        return;
    }
    if (glyph < 0x80) {
        out += static_cast<char>(glyph);
        return;
    }
    const Entry* end = entries_.data() + count_;
    const Entry* found = std::lower_bound(entries_.data(), end, glyph,
                                          [](const Entry& e, char32_t g) { return e.glyph < g; });
    // A glyph outside the table still yields one byte, so the column count holds.
    out += found != end && found->glyph == glyph ? found->byte : '?';
}

void Charset::append_typed(std::string& out, const char* bytes, size_t count) const {
    if (utf8_) {
        out.append(bytes, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (char32_t code_point = upper_half_[byte - 0x80]) {
            append_utf8(out, code_point);
        }
    }
}

Charset charset_from_locale() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    if (!name) return Charset();
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
        // The codeset string may belong to the locale object, so the set is built before that is
        // freed.
        Charset set = Charset::named(nl_langinfo_l(CODESET, locale));
        freelocale(locale);
        return set;
    }
    // Not installed: the set its name gives, if it gives one.
    const char* dot = std::strchr(name, '.');
    if (!dot) return Charset();
    std::string codeset(dot + 1);
    // Drops a modifier: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15". Without '@', find returns
    // npos and the whole string stays.
    codeset = codeset.substr(0, codeset.find('@'));
    return Charset::named(codeset.c_str());
}

}  // namespace terminal
