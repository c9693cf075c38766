// Text files as release makers write them, converted to what the viewer shows.
#include "tools/mkrelease/text_file.h"

#include <gtest/gtest.h>

namespace {

using release_text::convert_text;

// One conversion to check. The strings are built from plain literals, which end at the first NUL,
// so a case with a zero byte in it would need an explicit length.
struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

TEST(ConvertText, GivesCodePage437WithCrLfAndTheEndMark) {
    // Tabs are filled by column: in "ab\tc" the text stands at column 2, so six spaces bring c to
    // column 8. The DCh DFh input is no valid UTF-8, so it must come through byte for byte, with
    // its 1Ah not doubled.
    const Case cases[] = {
        {"LF line ends", "one\ntwo\n", "one\r\ntwo\r\n\x1A"},
        {"CR LF and a last line without its end", "one\r\ntwo", "one\r\ntwo\r\n\x1A"},
        {"UTF-8 letters and box drawing", "caf\xC3\xA9 \xE2\x94\x82\xE2\x96\x93\n",
         "caf\x82 \xB3\xB2\r\n\x1A"},
        {"a BOM is dropped", "\xEF\xBB\xBFhi\n", "hi\r\n\x1A"},
        {"tabs to 8-column stops", "\tx\nab\tc\n", "        x\r\nab      c\r\n\x1A"},
        {"nothing after 1Ah", "kept\n\x1Alost\n", "kept\r\n\x1A"},
        {"code page 437 as it stands", "\xDC\xDF caf\x82\r\n\x1A", "\xDC\xDF caf\x82\r\n\x1A"},
        {"empty lines stay", "a\n\n\nb\n", "a\r\n\r\n\r\nb\r\n\x1A"},
        {"an empty file", "", "\x1A"},
    };
    for (const Case& c : cases) {
        auto t = convert_text(c.input);
        EXPECT_EQ(t.bytes, c.expected) << c.what;
        EXPECT_FALSE(t.refused()) << c.what;
    }
}

TEST(ConvertText, ReportsLongLinesAndRefusesWhatTheCodePageLacks) {
    std::string text = std::string(80, 'a') + "\n" + std::string(81, 'b') + "\n" + "x\t" +
                       std::string(73, 'c') + "\n" +           // 8 + 73 = 81 after the tab
                       "ok \xE2\x82\xAC and \xE2\x80\x94\n" +  // euro sign, em dash
                       "bell \x07\n";
    auto t = convert_text(text);
    ASSERT_EQ(t.notes.size(), 5u);
    EXPECT_EQ(t.notes[0].line, 2);
    EXPECT_FALSE(t.notes[0].refused) << "a long line is reported, not refused";
    EXPECT_EQ(t.notes[1].line, 3);
    EXPECT_NE(t.notes[1].message.find("81"), std::string::npos) << t.notes[1].message;
    EXPECT_EQ(t.notes[2].line, 4);
    EXPECT_EQ(t.notes[2].column, 4);
    EXPECT_TRUE(t.notes[2].refused);
    EXPECT_NE(t.notes[2].message.find("U+20AC"), std::string::npos) << t.notes[2].message;
    // Columns count characters from 1, not bytes: the euro sign takes three bytes but one column,
    // which puts the dash at 10 and not at 12.
    EXPECT_EQ(t.notes[3].column, 10);
    EXPECT_EQ(t.notes[4].line, 5);
    EXPECT_EQ(t.notes[4].column, 6);
    EXPECT_TRUE(t.refused());
}

}  // namespace
