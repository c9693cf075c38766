// The one code page 437 table: drawing, typing back, and UTF-8 texts for the tools.
#include "formats/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cp437, EveryGlyphLeadsBackToItsByteAndTheTwoBlanksAreSettledOnce) {
    for (int byte = 1; byte < 0x100; ++byte)
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(byte))), byte) << byte;
    // 00h draws as a blank but no text asks for it; FFh is the no-break space.
    for (int byte = 0; byte < 0x100; ++byte)
        EXPECT_EQ(cp437_is_blank(static_cast<uint8_t>(byte)),
                  byte == 0 || byte == 0x20 || byte == 0xFF);
    EXPECT_EQ(cp437_to_unicode(0x00), U' ');
    EXPECT_EQ(unicode_to_cp437(U' '), 0x20);
    EXPECT_EQ(cp437_to_unicode(0xFF), U'\u00A0');
    EXPECT_EQ(unicode_to_cp437(U'\u00A0'), 0xFF);
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\x7F'), 0x7F);  // DEL and the house sign share 7Fh
}

TEST(Cp437, Utf8TextsConvertOrNameTheFirstCharacterWithoutAByte) {
    std::string bytes;
    EXPECT_TRUE(utf8_to_cp437("ß░╔\u00A0♥", bytes));
    EXPECT_EQ(bytes, "\xE1\xB0\xC9\xFF\x03");

    struct Case {
        std::string text;
        char32_t failing;
        size_t offset;
    } cases[] = {
        {"ab€c", U'\u20AC', 2},      {"a\xF0\x9F\x92\x96", U'\U0001F496', 1},
        {"ab\xC3", 0xFFFD, 2},        // cut off
        {"a\xC0\xAF", 0xFFFD, 1},     // overlong "/"
        {"\xED\xA0\x80", 0xFFFD, 0},  // a surrogate
        {"x\x80", 0xFFFD, 1},         // a stray continuation byte
    };
    for (const Case& c : cases) {
        char32_t failing = 0;
        size_t offset = 99;
        EXPECT_FALSE(utf8_to_cp437(c.text, bytes, &failing, &offset)) << c.text;
        EXPECT_EQ(failing, c.failing) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
    EXPECT_EQ(code_point_name(U'\u2665'), "U+2665");
    EXPECT_EQ(code_point_name(U'\U0001F496'), "U+1F496");
}

}  // namespace
