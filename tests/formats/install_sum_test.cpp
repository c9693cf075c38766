// INSTALL.SUM: its text read and written, faults found without reading past the end, and the
// CRC-32 as zlib computes it.
#include "formats/install_sum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Texts go from format_install_sum back through the parser, hand-written ones try its tolerance
// and its faults, and crc32_update is compared with zlib. The parse helper passes bytes without a
// terminator, so the parser has only the size to tell it where to stop. In a good text the archive
// lines come first, each with checksum, size and name, and a single space line closes the list.
SumParse parse(const std::string& text, InstallSum* sum) {
    // A copy of exactly the text's size, so that a read past its end shows under ASan.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    return parse_install_sum(bytes.data(), bytes.size(), sum);
}

TEST(InstallSum, ReadsWhatItWrites) {
    InstallSum sum{};
    sum.archive_count = 2;
    sum.archives[0] = {0x3610a686, 10240, {}};
    short_string_set(sum.archives[0].name, "DEMO1.TAR");
    // Both numbers sit at an edge: the checksum must keep its leading zeros to fill eight digits,
    // and the size is the largest that 32 bits hold.
    sum.archives[1] = {0x0000ffff, 4294967295u, {}};
    short_string_set(sum.archives[1].name, "ABCDEFGH.IJK");
    sum.space = 30720;
    char text[256];
    const size_t n = format_install_sum(sum, text, sizeof text);
    EXPECT_EQ(std::string(text, n),
              "3610a686 10240 DEMO1.TAR\r\n0000ffff 4294967295 ABCDEFGH.IJK\r\nspace 30720\r\n");
    EXPECT_EQ(format_install_sum(sum, text, n - 1), 0u);  // does not fit: nothing

    InstallSum back{};
    SumParse p = parse(std::string(text, n), &back);
    ASSERT_EQ(p.fault, SumFault::none);
    ASSERT_EQ(back.archive_count, 2);
    EXPECT_EQ(back.archives[1].crc32, 0x0000ffffu);
    EXPECT_EQ(back.archives[1].size, 4294967295u);
    EXPECT_EQ(std::string(back.archives[1].name.text, back.archives[1].name.length),
              "ABCDEFGH.IJK");
    EXPECT_EQ(back.space, 30720u);
}

TEST(InstallSum, AcceptsTheFormsEditorsLeave) {
    // Hexadecimal digits count in either case. The byte 1Ah ends the text, as Ctrl-Z does in DOS;
    // were it ignored, the words behind it would be a line after the space line, which is a fault.
    for (const char* text : {
             "3610A686 10240 DEMO1.TAR\nspace 30720",                   // LF, no last line end
             "\t3610a686   10240\tDEMO1.TAR  \r\n\r\nspace 30720\r\n",  // blanks, blank lines
             "3610a686 10240 DEMO1.TAR\r\nspace 30720\r\n\x1a garbage after the end",
         }) {
        InstallSum sum{};
        SumParse p = parse(text, &sum);
        EXPECT_EQ(p.fault, SumFault::none) << text;
        EXPECT_EQ(sum.archive_count, 1);
        EXPECT_EQ(sum.archives[0].crc32, 0x3610a686u);
        EXPECT_EQ(sum.space, 30720u);
    }
    InstallSum sum{};
    EXPECT_EQ(parse("space 0\n", &sum).fault, SumFault::none);  // a release of no archive
}

TEST(InstallSum, FaultsNameTheirLine) {
    struct Case {
        std::string text;
        SumFault fault;
        uint16_t line;
    } cases[] = {
        {"", SumFault::no_space, 0},
        {"3610a686 10240 DEMO1.TAR\n", SumFault::no_space, 1},
        {"3610a68 10240 DEMO1.TAR\nspace 1\n", SumFault::bad_crc, 1},
        {"3610a68g 10240 DEMO1.TAR\nspace 1\n", SumFault::bad_crc, 1},
        {"3610a686 -1 DEMO1.TAR\nspace 1\n", SumFault::bad_number, 1},
        {"3610a686 4294967296 DEMO1.TAR\nspace 1\n", SumFault::bad_number, 1},
        {"3610a686 10240\nspace 1\n", SumFault::bad_name, 1},
        {"3610a686 10240 DEMO1234.TARX\nspace 1\n", SumFault::bad_name, 1},
        {"3610a686 10240 DEMO1.TAR x\nspace 1\n", SumFault::extra_text, 1},
        {"\nspace\n", SumFault::bad_number, 2},
        {"space 1 2\n", SumFault::extra_text, 1},
        {"space 1\n3610a686 10240 DEMO1.TAR\n", SumFault::after_space, 2},
        {"space 1\nspace 1\n", SumFault::after_space, 2},
        {"SPACE 1\n", SumFault::bad_crc, 1},
        {std::string(max_install_sum_size + 1, '\n'), SumFault::too_long, 0},
    };
    for (const Case& c : cases) {
        InstallSum sum{};
        SumParse p = parse(c.text, &sum);
        EXPECT_EQ(p.fault, c.fault) << c.text;
        EXPECT_EQ(p.line, c.line) << c.text;
    }
    std::string many;
    for (int k = 0; k < 51; ++k) many += "00000000 1 A" + std::to_string(k) + "\n";
    InstallSum sum{};
    SumParse p = parse(many + "space 1\n", &sum);
    EXPECT_EQ(p.fault, SumFault::too_many);
    EXPECT_EQ(p.line, 51);
    EXPECT_EQ(sum.archive_count, 50);
}

// Every cut of a good text is read without a byte beyond it (ASan build), and never taken
// for more than it holds.
TEST(InstallSum, CutTextsStayInside) {
    const std::string text =
        "3610a686 10240 DEMO1.TAR\r\n8d2e1b2f 20480 DEMO2.TAR\r\nspace 30720\r\n";
    // Not every cut can be expected to fail: one inside the last number, such as "space 3", still
    // reads as a complete text. Since the space line comes last, a text without a fault must at
    // least have given both archives.
    for (size_t n = 0; n < text.size(); ++n) {
        InstallSum sum{};
        SumParse p = parse(text.substr(0, n), &sum);
        EXPECT_LE(sum.archive_count, 2);
        if (p.fault == SumFault::none) {
            EXPECT_EQ(sum.archive_count, 2);
        }
    }
}

TEST(Crc32, AgreesWithZlib) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> data(100000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    for (size_t length : {size_t{0}, size_t{1}, size_t{9}, size_t{4096}, data.size()}) {
        const uLong expected = crc32(0L, data.data(), static_cast<uInt>(length));
        EXPECT_EQ(crc32_update(0, data.data(), length), expected) << length;
        // In pieces, as the installer reads an archive block by block.
        uint32_t crc = 0;
        // Each call continues from the checksum the last one returned. The pieces do not divide
        // the lengths evenly: 4096 bytes make five of 777 and a last one of 211, which std::min
        // keeps inside the data.
        for (size_t at = 0; at < length; at += 777)
            crc = crc32_update(crc, data.data() + at, std::min<size_t>(777, length - at));
        EXPECT_EQ(crc, expected) << length;
    }
    // The usual check value of CRC-32, which holds without relying on zlib.
    EXPECT_EQ(crc32_update(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
