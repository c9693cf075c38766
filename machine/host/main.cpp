// mvkinstall: the installer on the emulated PC, in the user's terminal.
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "machine/host/audio.h"
#include "machine/host/host_machine.h"
#include "machine/host/terminal/terminal.h"

namespace {

void report(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "mvkinstall: %s\n", problem.c_str());
}

}  // namespace

int main() {
    // Settings first: what is wrong with them is said before the screen is taken over, so it
    // is still there to read afterwards.
    std::string problem;
    SoundSettings sound = sound_settings_from_environment(&problem);
    report(problem);
    problem.clear();
    HostConfig config;
    config.card_present = sound_card_from_environment(&problem);
    report(problem);

    host_machine_init(config);
    std::string error;
    if (!terminal_start(TerminalConfig{}, &error)) {
        report(error);
        host_machine_shutdown();  // the timer thread must not outlive main
        return 1;
    }
    sound_start(sound);
    run_installer();
}
