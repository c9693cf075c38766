// The terminal's abilities from its terminfo entry. Kept apart, and the terminfo header last:
// it defines a macro for every capability name.
#include <cstdlib>
#include <string>

#include "machine/host/terminal/cell_encoder.h"

// clang-format off
#include <term.h>
// clang-format on

namespace terminal {

namespace {

TerminalCaps look_up(const char* term, int fd) {
    int error = 0;
    if (!term || !*term || setupterm(term, fd, &error) != 0)
        return terminal_caps_from_terminfo(term, nullptr, false);
    const char* rep = tigetstr("rep");
    std::string repeat = rep && rep != reinterpret_cast<const char*>(-1) ? rep : "";
    bool bce = tigetflag("bce") > 0;
    del_curterm(cur_term);
    return terminal_caps_from_terminfo(term, repeat.empty() ? nullptr : repeat.c_str(), bce);
}

}  // namespace

TerminalCaps terminal_caps_from_environment(const char* term, int fd) {
    TerminalCaps caps = look_up(term, fd);
    // Inside tmux or screen, whatever TERM says: tmux repeats ASCII characters only.
    if (std::getenv("TMUX") || std::getenv("STY")) caps.repeat = false;
    return caps;
}

}  // namespace terminal
