// Runs the real INSTALL.EXE in Debian's dosbox, headless, on a prepared folder: a resident key
// feeder serves scripted keys and writes screen dumps, a batch file records exit codes with
// "if errorlevel" and checks the vectors and the timer rate after the installer has ended.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace dosbox {

// Script words that are no keystrokes: a screen dump at the next keyboard request, and
// Ctrl-Break raised as the BIOS does; break_later followed by a count N raises it N BIOS
// timer ticks (18.2 a second) after the request that reads it.
constexpr uint16_t break_later = 0xFFFD;
constexpr uint16_t dump = 0xFFFE;
constexpr uint16_t ctrl_break = 0xFFFF;

struct Dump {
    std::array<uint8_t, 4000> video{};
    std::array<uint8_t, 768> dac{};
    uint8_t cursor_row = 0, cursor_column = 0, cursor_start = 0, cursor_end = 0;

    std::string row_text(int row) const;  // 80 characters, CP437 bytes as stored
    std::string text() const;             // all rows, joined by '\n'
    bool shows(const std::string& text) const;
    bool palette_black() const;
};

struct Result {
    std::vector<Dump> dumps;
    int exit_code = -1;        // the installer's, as "if errorlevel" saw it; -1 if none recorded
    int vecchk_code = -1;      // VECCHK C after the installer: 0 vectors and timer rate restored
    bool audio_heard = false;  // the sound output held anything but silence
    std::string log;           // dosbox's own output, for failure messages
    std::vector<int> command_codes;
    // dosbox's complaints about memory accesses (a BIOS call given what it cannot take).
    bool illegal_access() const { return log.find("Illegal") != std::string::npos; }
};

struct Options {
    std::vector<uint16_t> keys;  // keystrokes with dump and ctrl_break words among them
    bool card = true;            // dosbox's OPL2 on; off, no card answers at 388h
    std::string cycles;          // dosbox's CPU speed ("3000", "max"); empty: its default
    bool capture_audio = false;
    int timeout_s = 60;
    // Commands run before the key feeder and the installer (the installer is started as
    // C:\INSTALL, so a prelude may change into the folder it is to work in).
    std::vector<std::string> prelude;
    // Commands run right after the installer has ended, where it left the user.
    std::vector<std::string> after;
    // A host folder mounted as drive D:, or empty for none.
    std::string drive_d;
    // More of dosbox's mount command for D:, such as "-freesize 1" (megabytes free).
    std::string drive_d_options;
    // Instead of the installer: these commands, each exit code recorded in command_codes.
    std::vector<std::string> commands;
};

// A fresh folder holding the DOS programs; the release files are added by the test.
class Folder {
   public:
    Folder();
    ~Folder();
    const std::filesystem::path& path() const { return path_; }
    // Copies the demo release (install.dat, archives, text files) without the named files,
    // into the folder's root or the named folder below it (made when missing).
    void add_demo_release(const std::vector<std::string>& except = {},
                          const std::string& into = "");
    void write(const std::string& name, const std::string& bytes);
    // A file's bytes, looked up case-insensitively as DOS names are; nullopt if missing.
    std::optional<std::string> read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // Runs the installer in dosbox with the batch described above.
    Result run(const Options& options);

   private:
    TempFolder temp_{"mvk-dosbox"};
    std::filesystem::path path_ = temp_.path();
};

// The installation script record: command template, archive names, program name, start
// command, in the 1420-byte layout of install.dat.
std::string install_script(const std::string& command_template,
                           const std::vector<std::string>& archives,
                           const std::string& program_name, const std::string& start_command);

// The keys of a script without dump words (as the hosted headless machine takes them).
std::vector<uint16_t> keys_before_dump(const std::vector<uint16_t>& keys, size_t dump_index);

// The MZ header's view of an executable: the block DOS must give it, in paragraphs (PSP,
// load image and the minimum allocation).
uint32_t requested_paragraphs(const std::filesystem::path& exe);

std::filesystem::path programs_dir();
std::filesystem::path demo_release_dir();
std::filesystem::path demo_payload_dir();

}  // namespace dosbox
