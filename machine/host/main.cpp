// mvkinstall: the installer on the emulated PC, in the user's terminal.
#include <signal.h>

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

    // Stops and continues are taken by this thread alone, so one handover of the terminal
    // cannot run beside another: the threads started here (timer, terminal, sound) block them.
    sigset_t job_control;
    sigemptyset(&job_control);
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&job_control, s);
    pthread_sigmask(SIG_BLOCK, &job_control, nullptr);
    host_machine_init(config);
    std::string error;
    if (!terminal_start(TerminalConfig{}, &error)) {
        report(error);
        host_machine_shutdown();  // the timer thread must not outlive main
        return 1;
    }
    sound_start(sound);
    pthread_sigmask(SIG_UNBLOCK, &job_control, nullptr);
    run_installer();
}
