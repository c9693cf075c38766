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
