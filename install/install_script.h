// The installation script record, read as one 1420-byte block from install.dat.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

constexpr uint16_t install_script_size = 1420;
constexpr uint8_t max_archives = 50;

struct InstallScript {
    uint8_t archive_count_bytes[2];  // signed 16-bit, little-endian, as stored
    ShortString<255> command_template;
    ShortString<12> archive_names[max_archives];
    ShortString<255> program_name;
    ShortString<255> start_command;
};
static_assert(sizeof(InstallScript) == install_script_size);

// The stored count as the signed 16-bit number it is, whatever the machine's byte order.
inline int16_t archive_count(const InstallScript& script) {
    uint16_t raw =
        static_cast<uint16_t>(script.archive_count_bytes[0] | (script.archive_count_bytes[1] << 8));
    return static_cast<int16_t>(raw);
}
