// The ustar header as both extractors read it: octal fields, the checksum, and member names
// made into DOS paths, with those that would leave the destination refused.
#include "formats/ustar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Header blocks are built in memory and given to the field reader, the checksum and end tests, and
// the path builder. A Header starts out zeroed, takes its name and prefix, and is sealed with a
// matching checksum; a test that changes bytes later must call seal again if the checksum is to
// hold. The member helper passes on the path builder's verdict and text.
struct Header {
    uint8_t bytes[ustar_block_size] = {};

    Header(const char* name, const char* prefix = "") {
        std::memcpy(bytes + ustar_name_field, name, std::strlen(name));
        std::memcpy(bytes + ustar_prefix_field, prefix, std::strlen(prefix));
        // Eleven octal digits, worth 10; the zeroed byte behind them ends the field.
        std::memcpy(bytes + ustar_size_field, "00000000012", 11);
        std::memcpy(bytes + ustar_magic_field, "ustar", 5);
        seal();
    }
    void seal() {
        uint32_t sum = 0;
        // The checksum covers the whole block with its own eight bytes counted as blanks, so the
        // result does not depend on what the field held before.
        for (uint16_t i = 0; i < ustar_block_size; ++i)
            sum += (i >= ustar_checksum_field && i < ustar_checksum_field + 8) ? ' ' : bytes[i];
        // Six digits always suffice: a block full of FFh sums to 130560, octal 377000. snprintf
        // puts its NUL behind them, and the last byte becomes a blank.
        std::snprintf(reinterpret_cast<char*>(bytes + ustar_checksum_field), 8, "%06o", sum);
        bytes[ustar_checksum_field + 7] = ' ';
    }
};

bool member(const Header& h, std::string* out, uint16_t capacity = 128) {
    char text[512];
    std::memset(text, 'x', sizeof text);
    const bool ok = make_ustar_member_path(h.bytes, text, capacity);
    *out = text;
    return ok;
}

// Blanks may come before and after the digits: "0017" is octal for 15. The largest value is
// 17777777777, or 2^31 - 1. An 8 spoils the whole field; the digits before it are not taken as a
// number.
TEST(Ustar, OctalFields) {
    uint32_t v = 0;
    auto read = [&](const char* text, uint16_t width) {
        return read_octal_field(reinterpret_cast<const uint8_t*>(text), width, &v);
    };
    EXPECT_TRUE(read("  0017 \0", 8));
    EXPECT_EQ(v, 15u);
    EXPECT_TRUE(read("17777777777", 11));
    EXPECT_EQ(v, 0x7FFFFFFFu);
    EXPECT_FALSE(read("20000000000", 11)) << "past 31 bits";
    EXPECT_FALSE(read("   \0\0\0\0\0", 8)) << "no digit";
    EXPECT_FALSE(read("0018\0\0\0\0", 8));
    EXPECT_FALSE(read("12 3\0\0\0\0", 8)) << "a digit after the blank";
}

TEST(Ustar, HeaderChecksumAndEnd) {
    Header h("a.txt");
    EXPECT_TRUE(ustar_checksum_ok(h.bytes));
    EXPECT_TRUE(is_ustar_header(h.bytes));
    h.bytes[10] = 'q';
    EXPECT_FALSE(ustar_checksum_ok(h.bytes));
    Header other("a.txt");
    other.bytes[ustar_magic_field] = 'x';
    // Sealed again so that the checksum holds and only the changed magic can make is_ustar_header
    // refuse the block.
    other.seal();
    EXPECT_TRUE(ustar_checksum_ok(other.bytes));
    EXPECT_FALSE(is_ustar_header(other.bytes));
    uint8_t zero[ustar_block_size] = {};
    EXPECT_TRUE(is_ustar_end_block(zero));
    // Sets the very last byte, so a check that stopped short of the block's end would be caught.
    zero[511] = 1;
    EXPECT_FALSE(is_ustar_end_block(zero));
}

TEST(Ustar, MemberNamesTakeDosSeparators) {
    std::string m;
    EXPECT_TRUE(member(Header("sub/dir/file.txt"), &m));
    EXPECT_EQ(m, "sub\\dir\\file.txt");
    EXPECT_TRUE(member(Header("file.txt", "pre/fix"), &m));
    EXPECT_EQ(m, "pre\\fix\\file.txt");
    EXPECT_TRUE(member(Header("file.txt", "pre/"), &m));
    EXPECT_EQ(m, "pre\\file.txt");
    EXPECT_TRUE(member(Header("dir/"), &m)) << "a directory entry";
    EXPECT_EQ(m, "dir");
    // Dots within a longer name are harmless; only a component that is exactly ".." is refused.
    EXPECT_TRUE(member(Header("..a/b..", ""), &m));
    EXPECT_EQ(m, "..a\\b..");
    Header full(std::string(100, 'n').c_str());  // the name field has no NUL of its own
    // The X sits right behind the full name field, so reading one byte too far would show in the
    // path.
    full.bytes[ustar_name_field + 100] = 'X';
    EXPECT_TRUE(member(full, &m, 400));
    EXPECT_EQ(m, std::string(100, 'n'));
}

TEST(Ustar, MemberNamesThatWouldLeaveTheDestination) {
    std::string m;
    EXPECT_FALSE(member(Header(""), &m));
    EXPECT_FALSE(member(Header("/"), &m));
    EXPECT_FALSE(member(Header("/etc/passwd"), &m));
    EXPECT_FALSE(member(Header("c:autoexec.bat"), &m));
    EXPECT_FALSE(member(Header(".."), &m));
    EXPECT_FALSE(member(Header("../up"), &m));
    EXPECT_FALSE(member(Header("a/../../up"), &m));
    // The name is harmless by itself here, so the refusal has to come from the prefix and the name
    // judged as one path.
    EXPECT_FALSE(member(Header("x", ".."), &m));
    EXPECT_FALSE(member(Header("x", "/abs"), &m));
}

// The capacity includes the terminator: 5 bytes hold "abcd" and its NUL. "abc", the separator and
// "b" already fill all five and leave no room for it, and a capacity of 1 holds no name at all.
TEST(Ustar, MemberNamesWithinTheirRoom) {
    std::string m;
    EXPECT_TRUE(member(Header("abcd"), &m, 5));
    EXPECT_EQ(m, "abcd");
    EXPECT_FALSE(member(Header("abcde"), &m, 5));
    EXPECT_FALSE(member(Header("b", "abc"), &m, 5)) << "the separator takes the last byte";
    EXPECT_FALSE(member(Header("a"), &m, 1));
}

}  // namespace
