// INSTALL.SUM: what a release's archives are when they ship, so that an installer can tell a
// damaged download or a full disk before it makes anything. Text, one line per archive in
// installation order, then the space the installation takes:
//
//     3610a686 10240 DEMO1.TAR
//     8d2e1b2f 20480 DEMO2.TAR
//     space 30720
//
// An archive line is its CRC-32 (as zip and zlib compute it) in 8 hexadecimal digits, its
// size in bytes and its name (1 to 12 characters, no blank), separated by blanks; the last
// line is "space" and the bytes the installed files take. Lines end in LF or CR LF; blank lines
// are passed over, and a 1Ah ends the text, as DOS editors leave it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "formats/install_dat.h"
#include "platform/short_string.h"

constexpr const char install_sum_name[] = "INSTALL.SUM";
// Longest INSTALL.SUM: 50 archive lines of at most 34 characters and the space line, with room.
constexpr uint16_t max_install_sum_size = 2048;

struct ArchiveSum {
    uint32_t crc32;
    uint32_t size;
    ShortString<12> name;
};

struct InstallSum {
    uint8_t archive_count;
    ArchiveSum archives[max_archives];
    uint32_t space;  // bytes the installed files take
};

// Why a text is no INSTALL.SUM.
enum class SumFault : uint8_t {
    none,
    too_long,     // over max_install_sum_size bytes
    bad_crc,      // not 8 hexadecimal digits
    bad_number,   // a size or space that is no decimal number below 2^32
    bad_name,     // no name, or one over 12 characters
    extra_text,   // more on a line than its fields
    too_many,     // more than 50 archive lines
    after_space,  // a line after the space line
    no_space,     // no space line at all
};

struct SumParse {
    SumFault fault;
    uint16_t line;  // where the fault is, from 1; the last line for no_space
};

// Reads the text (`length` bytes; never a byte beyond) into *sum.
SumParse parse_install_sum(const uint8_t* text, size_t length, InstallSum* sum);

// Writes the text of *sum into out (CR LF line ends, as the DOS folder wants); the length, or
// 0 when it does not fit `capacity`.
size_t format_install_sum(const InstallSum& sum, char* out, size_t capacity);

// CRC-32 with the polynomial of zip and zlib, through tables in bss (four of 256 entries, four
// bytes a step). They are made by make_crc32_table (at start), or by the first update that
// finds them missing.
void make_crc32_table();
// Goes on from `crc` (0 to begin) over `count` bytes, as zlib's crc32 does.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t count);
