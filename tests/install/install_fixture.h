// Temporary release directories and install.dat records for the installation tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace install_test {

namespace fs = std::filesystem;

// One install.dat record, built byte by byte at the offsets the file format fixes.
struct Record {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1420, 0);

    Record& count(uint16_t stored) {
        bytes[0] = static_cast<uint8_t>(stored & 0xFF);
        bytes[1] = static_cast<uint8_t>(stored >> 8);
        return *this;
    }
    Record& text(size_t offset, const std::string& s) {
        bytes[offset] = static_cast<uint8_t>(s.size());
        for (size_t i = 0; i < s.size(); ++i) bytes[offset + 1 + i] = static_cast<uint8_t>(s[i]);
        return *this;
    }
    Record& command_template(const std::string& s) { return text(2, s); }
    // k counts from 1.
    Record& archive(int k, const std::string& s) { return text(258 + 13 * (k - 1), s); }
    Record& program_name(const std::string& s) { return text(908, s); }
    Record& start_command(const std::string& s) { return text(1164, s); }

    std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// A release of the usual shape: template "xtr -e %f -o %d", the given archives.
inline Record release_record(const std::vector<std::string>& archives) {
    Record r;
    r.count(static_cast<uint16_t>(archives.size()))
        .command_template("xtr -e %f -o %d")
        .program_name("Demo")
        .start_command("./run");
    for (size_t k = 0; k < archives.size(); ++k) r.archive(static_cast<int>(k + 1), archives[k]);
    return r;
}

// The test extractor: logs its current directory and arguments to xtr.log in its current
// directory, writes to both output streams, creates DEST/ARCHIVE.out, and fails on archives
// whose name holds BAD.
inline const char* test_extractor =
    "#!/bin/sh\n"
    "{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done; echo end; } >> xtr.log\n"
    "echo STDOUT-OF-EXTRACTOR\n"
    "echo STDERR-OF-EXTRACTOR >&2\n"
    "case $2 in *BAD*) exit 3;; esac\n"
    "touch \"${4:-.}/$2.out\" 2>/dev/null\n"
    "exit 0\n";

// INSTALL.SUM for the named archives in `dir` as they are now, with the space given.
inline std::string install_sum_for(const TempFolder& dir, const std::vector<std::string>& archives,
                                   uint64_t space) {
    std::string text;
    for (const std::string& a : archives) {
        const std::string bytes = dir.read(a);
        char line[64];
        std::snprintf(line, sizeof line, "%08lx %zu ",
                      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uInt>(bytes.size())),
                      bytes.size());
        text += line + a + "\r\n";
    }
    return text + "space " + std::to_string(space) + "\r\n";
}

}  // namespace install_test
