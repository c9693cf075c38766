// A terminal's entry in the terminfo database, as far as the front end uses it, read from the
// compiled files themselves: no terminal library is needed, and where there is no database
// (a bare system, a container) the front end falls back on what it knows of the common
// terminals (terminal_caps_from_entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/host/terminal/cell_encoder.h"

namespace terminal {

struct TerminfoEntry {
    bool back_color_erase = false;  // bce
    int max_colors = -1;            // colors, -1 where the entry has none
    // The strings, empty where the entry has none.
    std::string cursor_address;        // cup
    std::string enter_ca_mode;         // smcup: the alternate screen
    std::string cursor_invisible;      // civis
    std::string change_scroll_region;  // csr
    std::string scroll_reverse;        // ri
    std::string parm_index;            // indn
    std::string parm_rindex;           // rin
    std::string repeat_char;           // rep
};

// A compiled entry, in the legacy format (16-bit numbers) or the one with 32-bit numbers;
// false for anything else, a short or inconsistent file included.
bool parse_terminfo(const uint8_t* data, size_t size, TerminfoEntry* entry);

// TERM's entry from the first folder that holds one: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS
// (an empty member standing for the system's folders), then /etc/terminfo, /lib/terminfo,
// /usr/share/terminfo, /usr/lib/terminfo. A name that could leave those folders (a slash, a
// leading dot) is never looked up.
bool read_terminfo(const char* term, TerminfoEntry* entry);

// What an entry tells of TERM; without one (null), what is built in for TERM or its family,
// and for a terminal of no known family the defaults of TerminalCaps. The xterm family always
// has the repeat and the erase.
TerminalCaps terminal_caps_from_entry(const char* term, const TerminfoEntry* entry);

}  // namespace terminal
