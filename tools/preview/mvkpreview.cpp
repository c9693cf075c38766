// mvkpreview: the release's screens as the user sees them, as PNG pictures in the VGA text
// font. Run in a folder that holds a release (mvk.nfo, mvk-rel.lst, install.dat and the
// extractor); it drives the installer through its screens on the headless machine with
// scripted keys and writes title.png, menu.png, credits.png, destination.png, installing.png,
// info.png, list.png and farewell.png into OUTDIR.
//
// The release's own extractor never runs: the installing notice and the farewell are taken in
// a scratch copy of the release whose extractor is a stand-in script.
//
// Exit codes: 0 done, 1 a screen could not be taken or written, 2 usage.

#include <ansilove.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "formats/install_dat.h"
#include "machine/host/headless.h"
#include "tools/support/tool_files.h"

namespace {

namespace fs = std::filesystem;

using headless::key_enter;
using headless::key_f1;

// What the user types as the destination in the pictures of the installation.
constexpr char destination_typed[] = "GAMES";

// A stand-in extractor for the notice stays long enough (in real time, which the virtual
// clock follows while a child runs) for the run to be stopped at the notice.
constexpr uint64_t notice_hold_us = 500000;
constexpr char slow_extractor[] = "#!/bin/sh\nsleep 3\n";
constexpr char quick_extractor[] = "#!/bin/sh\nexit 0\n";

struct PreviewError {
    std::string message;
};

[[noreturn]] void fail(const std::string& what) {
    throw PreviewError{what};
}

uint16_t key_of(char c) {
    return headless::key_for(c);
}

headless::Result run_with_keys(std::vector<uint16_t> keys, const fs::path& directory,
                               uint64_t max_virtual_us = 3600ull * 1000000) {
    headless::Options options;
    options.keys = std::move(keys);
    options.directory = directory.string();
    options.max_virtual_us = max_virtual_us;
    options.max_wall_seconds = 60;
    return headless::run(run_installer, options);
}

// A run that should be left waiting for a key on the screen it was driven to.
headless::Result take_waiting_screen(const char* what, std::vector<uint16_t> keys,
                                     const fs::path& directory) {
    headless::Result r = run_with_keys(std::move(keys), directory);
    if (!r.starved)
        fail(std::string("the installer did not stop at the ") + what + " (exit code " +
             std::to_string(r.exit_code) + ")");
    return r;
}

// The text palette a VGA card starts with, as 6-bit DAC values: what the pictures are drawn
// in. A screen caught while a fade runs would show other colours than the picture.
bool dac_is_default(const headless::Result& r) {
    static const uint8_t ega_index[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    for (int colour = 0; colour < 16; ++colour) {
        const int e = ega_index[colour];
        const int hi = 42, lo = 21;
        const uint8_t want[3] = {static_cast<uint8_t>(((e >> 2) & 1) * hi + ((e >> 5) & 1) * lo),
                                 static_cast<uint8_t>(((e >> 1) & 1) * hi + ((e >> 4) & 1) * lo),
                                 static_cast<uint8_t>((e & 1) * hi + ((e >> 3) & 1) * lo)};
        for (int k = 0; k < 3; ++k)
            if (r.dac[e * 3 + k] != want[k]) return false;
    }
    return true;
}

// The extractor's file name from install.dat: the template's text before its first space,
// with ".exe"; its directory part, if any, as DOS writes it.
fs::path extractor_of(const fs::path& release) {
    std::ifstream in(release / "install.dat", std::ios::binary);
    InstallScript script{};
    if (!in.read(reinterpret_cast<char*>(&script), sizeof script))
        fail("install.dat is missing or shorter than " + std::to_string(sizeof script) + " bytes");
    std::string command(script.command_template.text, script.command_template.length);
    std::string name = command.substr(0, command.find(' '));
    if (name.empty() || name.find(':') != std::string::npos || name[0] == '\\' || name[0] == '/')
        fail("the command template names no extractor in the release folder: \"" + command + "\"");
    for (char& c : name)
        if (c == '\\') c = '/';
    fs::path path = fs::path(name + ".exe").lexically_normal();
    if (path.empty() || *path.begin() == "..") fail("the extractor lies outside the release");
    return path;
}

// A scratch copy of what the installation reads, with a stand-in extractor.
fs::path make_scratch_release(const fs::path& release, const fs::path& scratch,
                              const char* extractor_script) {
    fs::create_directories(scratch);
    for (const char* name : {"install.dat", "mvk.nfo", "mvk-rel.lst"})
        if (fs::exists(release / name)) fs::copy_file(release / name, scratch / name);
    const fs::path extractor = scratch / extractor_of(release);
    fs::create_directories(extractor.parent_path());
    std::ofstream(extractor, std::ios::binary) << extractor_script;
    fs::permissions(extractor, fs::perms::owner_all);
    return scratch;
}

std::vector<uint16_t> keys_to_prompt() {
    return {key_enter, key_of('3')};
}

std::vector<uint16_t> keys_through_prompt() {
    std::vector<uint16_t> keys = keys_to_prompt();
    headless::add_text(keys, destination_typed);
    keys.push_back(key_enter);
    return keys;
}

// The installing notice: the run is stopped while the stand-in extractor runs.
headless::Result take_installing_screen(const fs::path& release, const fs::path& scratch) {
    const fs::path copy = make_scratch_release(release, scratch, slow_extractor);
    const headless::Result at_prompt =
        take_waiting_screen("destination prompt", keys_to_prompt(), copy);
    const std::vector<uint16_t> keys = keys_through_prompt();
    // Each scripted key costs 5 ms of virtual time; after Enter nothing waits until the child.
    const uint64_t limit = at_prompt.virtual_us + (keys.size() - 2) * 5000 + notice_hold_us;
    headless::Result r = run_with_keys(keys, copy, limit);
    if (!r.starved) fail("the installation did not stay at the installing notice");
    return r;
}

headless::Result take_farewell_screen(const fs::path& release, const fs::path& scratch) {
    const fs::path copy = make_scratch_release(release, scratch, quick_extractor);
    headless::Result r = run_with_keys(keys_through_prompt(), copy);
    if (r.starved || r.exit_code != 0)
        fail("the installation did not end with the farewell (exit code " +
             std::to_string(r.exit_code) + ")");
    return r;
}

// Video memory as an 80x25 character and attribute dump, drawn by libansilove.
void write_png(const headless::Result& screen, const fs::path& png) {
    const fs::path dump = png.string() + ".bin";
    {
        std::ofstream out(dump, std::ios::binary);
        out.write(reinterpret_cast<const char*>(screen.video.data()), screen.video.size());
        if (!out) fail(dump.string() + ": " + std::strerror(errno));
    }
    ansilove_ctx ctx;
    ansilove_options options;
    if (ansilove_init(&ctx, &options) != 0) fail("libansilove cannot start");
    options.columns = 80;
    options.bits = 9;  // the VGA text mode's 9-dot cells
    options.font = ANSILOVE_FONT_CP437;
    options.icecolors = false;  // attribute bit 7 is blink, as the installer sets the card
    bool ok = ansilove_loadfile(&ctx, dump.c_str()) == 0 && ansilove_binary(&ctx, &options) == 0 &&
              ansilove_savefile(&ctx, png.c_str()) == 0;
    const std::string why = ok ? "" : ansilove_error(&ctx);
    ansilove_clean(&ctx);
    fs::remove(dump);
    if (!ok) fail(png.string() + ": " + why);
}

void save(const char* name, const headless::Result& screen, const fs::path& out_dir) {
    if (!dac_is_default(screen))
        std::cerr << "mvkpreview: warning: " << name
                  << ": the palette is not the card's own, the picture shows the usual colours\n";
    write_png(screen, out_dir / (std::string(name) + ".png"));
}

int usage(std::ostream& to, int code) {
    to << "usage: mvkpreview OUTDIR\n"
          "       mvkpreview --help | --version\n"
          "Run in a release folder (mvk.nfo, mvk-rel.lst, install.dat, the extractor): writes\n"
          "the screens as the user sees them to OUTDIR as title.png, menu.png, credits.png,\n"
          "destination.png, installing.png, info.png, list.png and farewell.png.\n"
          "Exit codes: 0 done, 1 a screen could not be taken or written, 2 usage.\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(std::cout, tool::exit_done);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << tool::version_line("mvkpreview") << "\n";
        return tool::exit_done;
    }
    if (argc != 2 || argv[1][0] == '-') return usage(std::cerr, tool::exit_usage);
    const fs::path release = fs::current_path();
    // A folder of our own, not a guessable name in the shared temporary folder.
    std::string scratch_name = (fs::temp_directory_path() / "mvkpreview.XXXXXX").string();
    if (mkdtemp(scratch_name.data()) == nullptr) {
        std::cerr << "mvkpreview: no scratch folder: " << std::strerror(errno) << "\n";
        return 1;
    }
    const fs::path scratch = scratch_name;
    try {
        const fs::path out_dir = fs::absolute(argv[1]);
        fs::create_directories(out_dir);
        struct Waiting {
            const char* name;
            const char* what;
            std::vector<uint16_t> keys;
        } waiting[] = {
            {"title", "title picture", {}},
            {"menu", "main menu", {key_enter}},
            {"credits", "credits", {key_enter, key_f1}},
            {"destination", "destination prompt", keys_to_prompt()},
            {"info", "release information", {key_enter, key_of('1')}},
            {"list", "release list", {key_enter, key_of('2')}},
        };
        for (const Waiting& w : waiting)
            save(w.name, take_waiting_screen(w.what, w.keys, release), out_dir);
        save("installing", take_installing_screen(release, scratch / "installing"), out_dir);
        save("farewell", take_farewell_screen(release, scratch / "farewell"), out_dir);
        fs::remove_all(scratch);
    } catch (const PreviewError& e) {
        std::cerr << "mvkpreview: " << e.message << "\n";
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "mvkpreview: " << e.what() << "\n";
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
    }
    return 0;
}
