#pragma once

#include <stdint.h>

#include "platform/short_string.h"

void load_install_script();
void parse_command_template();
void run_installation();
void run_extractor(const ShortString<12>& archive_name);

bool silence_output(const char* name);
void restore_output();
