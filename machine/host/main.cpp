// mvkinstall: the installer on the emulated PC, in the user's terminal.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/release_text.h"
#include "app/startup.h"
#include "formats/cp437.h"
#include "machine/host/audio.h"
#include "machine/host/host_machine.h"
#include "machine/host/terminal/terminal.h"
#include "machine/host/unattended.h"

namespace {

// An empty problem prints nothing, so callers can pass on whatever a settings reader left without
// testing it first.
void report(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "mvkinstall: %s\n", problem.c_str());
}

const char usage[] =
    "Usage: mvkinstall                  the installer, full screen, in this terminal\n"
    "       mvkinstall --install DEST [--quiet]\n"
    "                                   install into DEST without the screen: one line\n"
    "                                   per archive, errors on standard error; --quiet\n"
    "                                   prints only the errors\n"
    "       mvkinstall --help | --version\n"
    "Run it in the release folder. Exit codes: 0 installed, 1 failed, 2 usage, 255 broken\n"
    "off (Ctrl-C, SIGINT, SIGTERM).\n";

struct Options {
    bool help = false;
    bool version = false;
    bool install = false;
    bool quiet = false;
    std::string destination;
};

// False, with the problem said, for arguments we do not take.
bool parse_options(int argc, char** argv, Options* options, std::string* problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options->quiet = true;
        } else if (arg == "--install" || arg.rfind("--install=", 0) == 0) {
            // rfind from position 0 matches only at the start of the argument. Both spellings set
            // the same flag, so a second one in either form is refused rather than replacing the
            // first destination.
            if (options->install) {
                *problem = "--install given twice";
                return false;
            }
            options->install = true;
            if (arg != "--install") {
                // The prefix with its equals sign is 10 characters long: "--install=GAMES" leaves
                // "GAMES".
                options->destination = arg.substr(10);
            } else if (i + 1 < argc) {
                // Stepping i here consumes the destination, so the loop does not read it again as
                // an option.
                options->destination = argv[++i];
            } else {
                *problem = "--install needs a destination";
                return false;
            }
            // Catches "--install=" with nothing after it, and an empty argument following
            // "--install".
            if (options->destination.empty()) {
                *problem = "--install needs a destination";
                return false;
            }
        } else {
            *problem = "unknown option " + arg;
            return false;
        }
    }
    // Checked only after the loop, so --quiet may stand before or after --install.
    if (options->quiet && !options->install) {
        *problem = "--quiet goes with --install";
        return false;
    }
    return true;
}

std::string release_product_utf8() {
    std::string out;
    // The cast keeps bytes from 80h up from turning negative where char is signed; each must reach
    // the code page table as 128 to 255.
    for (const char* p = release_product; *p != 0; ++p)
        append_utf8(out, cp437_to_unicode(static_cast<uint8_t>(*p)));
    return out;
}

// Never returns: main relies on this, as the full-screen start follows directly after the call.
[[noreturn]] void install_unattended(const Options& options) {
    // The core keeps names in code page 437; the host's file services give them back as UTF-8.
    std::string destination;
    char32_t lacking = 0;
    // Converted before the signals and the machine are set up, so a name that cannot be written in
    // the code page ends the program with nothing to undo.
    if (!utf8_to_cp437(options.destination, destination, &lacking)) {
        std::fprintf(stderr,
                     "mvkinstall: the destination %s holds %s, which has no character in code "
                     "page 437; nothing was installed\n",
                     options.destination.c_str(), code_point_name(lacking).c_str());
        std::exit(1);
    }
    unattended_signals_start();
    HostConfig config;
    config.card_present = false;
    config.console_on_std_streams = true;
    host_machine_init(config);
    // The length travels in 16 bits. Without the limit a name of 70000 bytes would wrap to 4464;
    // with it, 65535 is passed.
    run_unattended_installer(
        destination.data(),
        static_cast<uint16_t>(destination.size() > 0xFFFF ? 0xFFFF : destination.size()),
        options.quiet);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string bad;
    // The whole command line is parsed before anything is acted on, so "--help --bogus" is a usage
    // error with exit code 2. Among valid options help wins over version, and version over
    // install.
    if (!parse_options(argc, argv, &options, &bad)) {
        std::fprintf(stderr, "mvkinstall: %s\n%s", bad.c_str(), usage);
        return 2;
    }
    if (options.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("mvkinstall %s, the installer of %s\n", MVK_VERSION,
                    release_product_utf8().c_str());
        return 0;
    }
    if (options.install) install_unattended(options);

    // Settings first: what is wrong with them is said before the screen is taken over, so it
    // is still there to read afterwards.
    std::string problem;
    // A problem with these settings is only reported and the start goes on; sound files that
    // cannot be made end it with code 1.
    SoundSettings sound = sound_settings_from_environment(&problem);
    report(problem);
    if (!sound_files_can_be_made(sound, &problem)) {
        report(problem);
        return 1;
    }
    // Emptied so that the sound settings' message is not printed a second time by the report after
    // the card setting.
    problem.clear();
    HostConfig config;
    config.card_present = sound_card_from_environment(&problem);
    report(problem);

    // Stops and continues are taken by this thread alone, so one handover of the terminal
    // cannot run beside another: the threads started here (timer, terminal, sound) block them.
    sigset_t job_control;
    sigemptyset(&job_control);
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&job_control, s);
    // A new thread inherits the signal mask of the one that creates it, so the block has to be in
    // place before host_machine_init and last until sound_start is done.
    pthread_sigmask(SIG_BLOCK, &job_control, nullptr);
    host_machine_init(config);
    std::string error;
    if (!terminal_start(TerminalConfig{}, &error)) {
        report(error);
        host_machine_shutdown();  // the timer thread must not outlive main
        return 1;
    }
    sound_start(sound);
    // Lifts the block for this thread alone; a stop signal that arrived during the start is
    // delivered now, with the terminal already set up.
    pthread_sigmask(SIG_UNBLOCK, &job_control, nullptr);
    run_installer();
}
