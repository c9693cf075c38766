// The screen in the locale's character set: the set's own byte where it has the glyph, the
// nearest ASCII where not, one character for each cell whatever the set.
#include "machine/host/terminal/charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "formats/cp437.h"
#include "machine/host/terminal/cell_encoder.h"

namespace {

using namespace terminal;

std::string glyph_in(const Charset& set, uint8_t cp437) {
    std::string out;
    set.append(out, cp437_to_unicode(cp437));
    return out;
}

TEST(Charset, EightBitSetsAndTheirGaps) {
    struct Row {
        const char* codeset;
        uint8_t cp437;
        const char* bytes;
    } rows[] = {
        {"ISO-8859-1", 0x82, "\xE9"},                             // é
        {"ISO-8859-1", 0xE1, "\xDF"},                             // ß
        {"ISO-8859-1", 0x9C, "\xA3"},                             // £
        {"ISO-8859-1", 0xB0, "."},                                // ░: not in Latin-1
        {"ISO-8859-1", 0xC9, "+"},                                // ╔
        {"ISO-8859-1", 0xC4, "-"},                                // ─
        {"ISO-8859-1", 0x01, "o"},                                // ☺
        {"ISO-8859-15", 0x82, "\xE9"}, {"KOI8-R", 0xC4, "\x80"},  // KOI8-R has the box drawing
        {"KOI8-R", 0x82, "e"},         {"CP1252", 0x9F, "\x83"},  // ƒ
        {"ANSI_X3.4-1968", 0xE1, "B"},                            // the C locale: ASCII only
        {"ANSI_X3.4-1968", 0xDB, "#"},                            // █
        {"EUC-JP", 0xC4, "-"},                                    // a multibyte set gets ASCII
        {"no-such-set", 0x82, "e"},                               // unknown to the converter
        {"UTF-8", 0x82, "\xC3\xA9"},   {"utf8", 0xC4, "\xE2\x94\x80"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(glyph_in(Charset::named(r.codeset), r.cp437), r.bytes)
            << r.codeset << " " << int{r.cp437};
    }
    // Every glyph is one byte, in every set but UTF-8; ASCII stays ASCII.
    for (const char* codeset : {"ISO-8859-1", "KOI8-R", "CP1252", "ANSI_X3.4-1968", "EUC-JP"}) {
        Charset set = Charset::named(codeset);
        EXPECT_FALSE(set.utf8());
        for (int b = 0; b < 256; ++b) {
            std::string out = glyph_in(set, static_cast<uint8_t>(b));
            ASSERT_EQ(out.size(), 1u) << codeset << " " << b;
            if (b >= 0x20 && b < 0x7F) {
                EXPECT_EQ(out[0], static_cast<char>(b));
            }
            if (std::string(codeset) == "ANSI_X3.4-1968") {
                EXPECT_LT(static_cast<uint8_t>(out[0]), 0x80) << b;
            }
        }
    }
}

TEST(Charset, TypedBytes) {
    struct Row {
        const char *codeset, *typed, *utf8;
    } rows[] = {
        {"ISO-8859-1", "Caf\xE9\x1b[A", "Caf\xC3\xA9\x1b[A"},
        {"KOI8-R", "\xC1", "\xD0\xB0"},      // а
        {"ANSI_X3.4-1968", "a\xE9" "b", "ab"},  // not a character of ASCII: left out
        {"UTF-8", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Row& r : rows) {
        std::string out;
        Charset::named(r.codeset).append_typed(out, r.typed, std::strlen(r.typed));
        EXPECT_EQ(out, r.utf8) << r.codeset;
    }
}

TEST(Charset, FromTheLocale) {
    struct Row {
        const char *lc_all, *lang;
        const char* bytes;  // of é
    } rows[] = {
        {nullptr, nullptr, "\xC3\xA9"},  // nothing chosen
        {"C.UTF-8", nullptr, "\xC3\xA9"},
        {nullptr, "C", "e"},                         // chosen: ASCII
        {"POSIX", "C.UTF-8", "e"},                   // LC_ALL first
        {"de_DE.ISO-8859-1@euro", nullptr, "\xE9"},  // not installed: by its name
        {"xx_YY", nullptr, "\xC3\xA9"},              // neither installed nor naming a set
    };
    for (const Row& r : rows) {
        r.lc_all ? setenv("LC_ALL", r.lc_all, 1) : unsetenv("LC_ALL");
        r.lang ? setenv("LANG", r.lang, 1) : unsetenv("LANG");
        unsetenv("LC_CTYPE");
        EXPECT_EQ(glyph_in(charset_from_locale(), 0x82), r.bytes)
            << (r.lc_all ? r.lc_all : "-") << " " << (r.lang ? r.lang : "-");
    }
    unsetenv("LC_ALL");
    setenv("LANG", "C.UTF-8", 1);
}

// The encoder and the text left after the end write the cells in the set.
TEST(Charset, ScreenInLatin1) {
    uint8_t video[4000], dac[768] = {};
    for (int i = 0; i < 2000; ++i) video[i * 2] = ' ', video[i * 2 + 1] = 0x07;
    const char text[] = "Caf\x82 \xC9\xCD\xBB \xE1";
    for (int i = 0; text[i]; ++i) video[i * 2] = static_cast<uint8_t>(text[i]);
    for (int c = 1; c < 16; ++c) dac[c * 3] = 63;
    Charset latin1 = Charset::named("ISO-8859-1");
    EXPECT_EQ(screen_text(video, latin1), "Caf\xE9 +=+ \xDF\r\n");
    CellEncoder encoder(ColorMode::ansi16);
    encoder.set_charset(latin1);
    std::string out;
    encoder.encode(Frame{video, dac, true, false, 0, 0}, out);
    EXPECT_NE(out.find("Caf\xE9 +=+ \xDF"), std::string::npos);
    for (char c : out) EXPECT_TRUE(static_cast<uint8_t>(c) < 0x80 || c == '\xE9' || c == '\xDF');
}

}  // namespace
