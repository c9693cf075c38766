// The program-wide state; every field is zero, false or empty at start.
#pragma once

#include <stdint.h>

#include "formats/install_dat.h"
#include "platform/short_string.h"

struct ProgramState {
    int16_t menu_choice;
    uint8_t quit_requested;
    uint8_t install_done;
    ShortString<255> destination_dir;
    InstallScript install_script;
    ShortString<255> extractor_name;
    ShortString<255> args_before_file;
    ShortString<255> args_after_file;
    // An installation run that stopped at an archive: the farewell says "Installation
    // failed!" and then failure_reason, a blank and failed_archive on the next line.
    uint8_t install_failed;
    ShortString<12> failed_archive;
    const char* failure_reason;
    // Ctrl-Break stopped the extractor: the farewell says "Installation broken off!" in
    // place of "Installation failed!", and the program ends as every break does.
    uint8_t install_broken_off;
};

extern ProgramState program_state;
