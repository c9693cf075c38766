// radrender: plays a RAD 1.0 module the way the installer plays it (the same engine, OPL2
// card model and chip emulator, the timer at the PIT divisor's real rate) on the virtual
// clock, as fast as the machine allows, into a WAV file or a DRO capture.
//
//   radrender MODULE OUT.wav|OUT.dro SECONDS
//
// Exit codes: 0 done, 1 the module cannot be played, 2 usage or I/O error.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rad.h"
#include "machine/host/audio.h"
#include "machine/host/headless.h"
#include "machine/host/host_machine.h"
#include "music/music.h"
#include "tools/support/tool_files.h"

namespace {

constexpr int exit_ok = tool::exit_done;
constexpr int exit_failed = tool::exit_failed;
constexpr int exit_usage = tool::exit_usage;

constexpr double max_seconds = 3600;

const char usage_text[] =
    "usage: radrender MODULE OUT.wav|OUT.dro SECONDS\n"
    "\n"
    "Plays MODULE, a RAD 1.0 tune, for SECONDS (up to 3600, fractions allowed) as the\n"
    "installer plays it, and writes what the sound card makes of it: OUT.wav as 44100 Hz\n"
    "16-bit mono sound, OUT.dro as a DRO 2.0 capture of the card's register writes.\n"
    "\n"
    "exit codes: 0 done, 1 the module cannot be read or played or OUT cannot be written,\n"
    "2 usage\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "radrender: %s\n\n%s", message.c_str(), usage_text);
    return exit_usage;
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "radrender: %s\n", message.c_str());
    return code;
}

bool ends_with_lowered(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Why the player would refuse the module, or an empty text.
std::string unplayable(const std::vector<uint8_t>& m) {
    if (m.size() > rad_largest_module)
        return "larger than 65535 bytes, more than a RAD 1.0 module holds";
    if (m.size() < rad_header_size ||
        std::memcmp(m.data(), rad_signature, rad_checked_signature_size) != 0)
        return "not a RAD module";
    if (m[rad_version_offset] != rad_version_1_0) {
        char text[64];
        std::snprintf(text, sizeof text, "not RAD 1.0 (version byte %02Xh, not 10h)",
                      m[rad_version_offset]);
        return text;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return exit_ok;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", tool::version_line("radrender").c_str());
        return exit_ok;
    }
    if (argc != 4) return usage_error("expected a module, an output file and the seconds");
    const std::string module_path = argv[1];
    const std::string out_path = argv[2];
    const bool to_wav = ends_with_lowered(out_path, ".wav");
    if (!to_wav && !ends_with_lowered(out_path, ".dro"))
        return usage_error(out_path + ": the output file must end in .wav or .dro");
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > max_seconds)
        return usage_error(std::string(argv[3]) +
                           ": SECONDS must be a number above 0, at most 3600");

    if (const std::string why = tool::plain_file_problem(module_path); !why.empty())
        return fail(exit_failed, module_path + ": " + why);
    if (tool::same_file(module_path, out_path))
        return fail(exit_failed, out_path + " is the module itself; it is left as it is");
    // Read no further than one byte past the largest module, so a huge file costs nothing.
    std::FILE* in = std::fopen(module_path.c_str(), "rb");
    if (in == nullptr)
        return fail(exit_failed, module_path + ": cannot open: " + std::strerror(errno));
    std::vector<uint8_t> module(0x10000 + 1);
    module.resize(std::fread(module.data(), 1, module.size(), in));
    const bool unreadable = std::ferror(in) != 0;
    const int read_error = errno;
    std::fclose(in);
    if (unreadable)
        return fail(exit_failed, module_path + ": cannot read: " + std::strerror(read_error));
    const std::string problem = unplayable(module);
    if (!problem.empty()) return fail(exit_failed, module_path + ": " + problem);

    // Made here first, so that a path that cannot be written is told as such.
    std::FILE* probe = std::fopen(out_path.c_str(), "wb");
    if (probe == nullptr)
        return fail(exit_failed, out_path + ": cannot create: " + std::strerror(errno));
    std::fclose(probe);

    const uint64_t length_us = static_cast<uint64_t>(std::llround(seconds * 1e6));
    headless::Options options;
    options.max_virtual_us = length_us + 10'000'000;
    headless::reset(options);
    // The card test comes first, so the output starts with the tune's first tick.
    music_hook_timer();
    SoundSettings settings;
    settings.output = to_wav ? SoundOutput::wav : SoundOutput::none;
    if (to_wav)
        settings.wav_path = out_path;
    else
        settings.capture_path = out_path;
    sound_start(settings);
    const uint8_t status = music_play_module(module.data(), static_cast<uint16_t>(module.size()));
    if (status != 0) {
        sound_stop();
        std::remove(out_path.c_str());
        return fail(exit_failed, module_path + ": the player refused it (status " +
                                     std::to_string(status) + ")");
    }
    host_wait_until_us(host_clock_us() + length_us);
    music_stop();  // the capture ends with the card silenced, as the installer leaves it
    sound_stop();
    host_machine_shutdown();
    return exit_ok;
}
