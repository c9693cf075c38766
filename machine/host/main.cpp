// mvkinstall: the installer on the emulated PC, in the user's terminal.
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "machine/host/host_machine.h"
#include "machine/host/terminal/terminal.h"

int main() {
    HostConfig config;
    host_machine_init(config);

    std::string error;
    if (!terminal_start(TerminalConfig{}, &error)) {
        std::fprintf(stderr, "mvkinstall: %s\n", error.c_str());
        return 1;
    }
    // TODO(audio): start the audio front end here once machine/host/audio.h is there
    // (INSTALLER_AUDIO=none leaves the card silent).

    run_installer();
}
