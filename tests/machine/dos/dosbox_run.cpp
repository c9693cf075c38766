/*
 * Runs DOS programs under dosbox and brings their results back to the host tests. A Folder is
 * filled first with programs and release files; Folder::run then writes the key script, a batch
 * file and a dosbox configuration into it, starts dosbox, and builds a Result from the files left
 * there. Exit codes travel through small .RC files written by the batch, and screens through
 * numbered dump files. Files are looked up again without regard to case, since DOS may have
 * changed it. The remaining functions build install.dat records, cut key scripts and read
 * executable headers.
 */
#include "tests/machine/dos/dosbox_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace dosbox {

fs::path programs_dir() {
    return MVK_DOS_PROGRAMS_DIR;
}
fs::path demo_release_dir() {
    return MVK_DEMO_RELEASE_DIR;
}
fs::path demo_payload_dir() {
    return MVK_DEMO_PAYLOAD_DIR;
}

std::string Dump::row_text(int row) const {
    std::string s;
    for (int column = 0; column < 80; ++column) {
        // A text cell is two bytes, the character first and its attribute second, so row 1 starts
        // at byte 160 and only the even bytes are taken.
        s += static_cast<char>(video[(row * 80 + column) * 2]);
    }
    return s;
}

std::string Dump::text() const {
    std::string s;
    for (int row = 0; row < 25; ++row) s += row_text(row) + "\n";
    return s;
}

// Each row is searched on its own, so text that wraps from one row to the next is not found.
bool Dump::shows(const std::string& t) const {
    for (int row = 0; row < 25; ++row) {
        if (row_text(row).find(t) != std::string::npos) return true;
    }
    return false;
}

bool Dump::palette_black() const {
    for (uint8_t v : dac) {
        if (v != 0) return false;
    }
    return true;
}

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers that must tell the
// two apart check for the file first.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where DOS put a file: names on the mounted folder are matched case-insensitively.
std::optional<fs::path> find_dos_path(const fs::path& root, const std::string& relative) {
    fs::path at = root;
    std::string rest = relative;
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    std::stringstream parts(rest);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Empty parts come from a leading or doubled separator and are skipped, so "\\GAME" and
        // "GAME" name the same place below the root.
        if (part.empty()) continue;
        // Iterating over something that is no directory would throw; a path that goes on below a
        // plain file is simply not found.
        if (!fs::is_directory(at)) return std::nullopt;
        bool found = false;
        for (const auto& entry : fs::directory_iterator(at)) {
            if (strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0) {
                at = entry.path();
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return at;
}

// Writes "if errorlevel" tests that put the exact exit code (0 to 255) into `file`: a binary
// search, so a handful of tests run whatever the code.
void errorlevel_ladder(std::string& batch, const std::string& file, int& label, int low, int high,
                       const std::string& done) {
    // "if errorlevel N" holds for every code of N or more, so each test halves the range and one
    // code is left after eight tests for 0 to 255.
    if (low == high) {
        batch += "echo " + std::to_string(low) + ">" + file + "\r\n";
        batch += "goto " + done + "\r\n";
        return;
    }
    // Rounding up keeps the recursion finite: for 0 to 1 the middle is 1, which splits the range
    // into 0 and 1. Rounded down it would be 0, and the upper half would be the same range again.
    int middle = (low + high + 1) / 2;
    std::string upper = "L" + std::to_string(label++);
    batch += "if errorlevel " + std::to_string(middle) + " goto " + upper + "\r\n";
    errorlevel_ladder(batch, file, label, low, middle - 1, done);
    batch += ":" + upper + "\r\n";
    errorlevel_ladder(batch, file, label, middle, high, done);
}

void record_exit_code(std::string& batch, const std::string& file, int& label) {
    // `label` runs on through all calls for one batch, so no label occurs twice. The first call
    // takes L0 for its end and L1 for the codes from 128 up.
    std::string done = "L" + std::to_string(label++);
    errorlevel_ladder(batch, file, label, 0, 255, done);
    batch += ":" + done + "\r\n";
}

int read_code(const fs::path& root, const std::string& name) {
    auto path = find_dos_path(root, name);
    // -1 lies outside the DOS codes 0 to 255, so it can only mean that the batch never got as far
    // as writing this file.
    if (!path) return -1;
    return std::atoi(slurp(*path).c_str());
}

}  // namespace

Folder::Folder() {
    for (const char* program : {"INSTALL.EXE", "XTR.EXE", "KEYFEED.EXE", "VECCHK.EXE",
                                "MEMINFO.EXE", "MACHTEST.EXE", "ENDTYPE.EXE"}) {
        fs::copy_file(programs_dir() / program, path_ / program);
    }
}

Folder::~Folder() {
    // Only the variable's presence counts; even an empty value keeps the folder.
    if (getenv("MVK_KEEP_DOSBOX_FOLDERS") != nullptr) temp_.keep();
}

void Folder::add_demo_release(const std::vector<std::string>& except, const std::string& into) {
    const fs::path to = path_ / into;
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(demo_release_dir())) {
        std::string name = entry.path().filename();
        // On a case-sensitive host xtr.exe and XTR.EXE could lie side by side, and DOS could not
        // tell them apart.
        bool skip = name == "xtr.exe";  // the host's extractor; ours is XTR.EXE
        for (const auto& e : except) skip = skip || strcasecmp(e.c_str(), name.c_str()) == 0;
        // copy_file throws when the target exists, so a release goes only once into the same
        // folder.
        if (!skip && entry.is_regular_file()) fs::copy_file(entry.path(), to / name);
    }
}

void Folder::write(const std::string& name, const std::string& bytes) {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
}

std::optional<std::string> Folder::read(const std::string& relative) const {
    auto path = find_dos_path(path_, relative);
    if (!path || !fs::is_regular_file(*path)) return std::nullopt;
    return slurp(*path);
}

bool Folder::exists(const std::string& relative) const {
    return find_dos_path(path_, relative).has_value();
}

Result Folder::run(const Options& options) {
    std::string keys;
    for (uint16_t k : options.keys) {
        // Each word is stored low byte first, so the dump word 0xFFFE becomes the bytes FE FF.
        keys += static_cast<char>(k & 0xFF);
        keys += static_cast<char>(k >> 8);
    }
    write("KEYS.BIN", keys);

    // The installer may end in another directory: the harness's programs go by full path.
    int label = 0;
    std::string batch = "@echo off\r\n";
    if (options.commands.empty()) {
        batch += "C:\\VECCHK S\r\n";
        for (const auto& command : options.prelude) batch += command + "\r\n";
        // The key feeder is loaded after the prelude, so commands in the prelude cannot use up
        // keys meant for the installer.
        batch += "C:\\KEYFEED C:\\KEYS.BIN\r\nC:\\INSTALL\r\n";
        // The code must be recorded before the `after` commands run, because they would replace
        // the errorlevel.
        record_exit_code(batch, "C:\\INSTALL.RC", label);
        for (const auto& command : options.after) batch += command + "\r\n";
        batch += "C:\\VECCHK P\r\nC:\\VECCHK C\r\n";  // P: dumps still due are written now
        record_exit_code(batch, "C:\\VECCHK.RC", label);
    }
    for (size_t i = 0; i < options.commands.size(); ++i) {
        batch += options.commands[i] + "\r\n";
        record_exit_code(batch, "C:\\CMD" + std::to_string(i) + ".RC", label);
    }
    write("RUN.BAT", batch);

    std::string conf;
    if (!options.card) conf += "[sblaster]\r\noplmode=none\r\n";
    if (!options.cycles.empty()) conf += "[cpu]\r\ncycles=" + options.cycles + "\r\n";
    conf += "[autoexec]\r\nmount c \"" + path_.string() + "\"\r\n";
    if (!options.drive_d.empty())
        conf += "mount d \"" + options.drive_d + "\" " + options.drive_d_options + "\r\n";
    // Without `call`, DOS would not come back from RUN.BAT to the line after it; `exit` would
    // never run and dosbox would stay open until the timeout.
    conf += "c:\r\ncall RUN.BAT\r\nexit\r\n";
    write("dosbox.conf", conf);

    fs::path audio = path_ / "audio.raw";
    // HOME points into the folder, so dosbox looks there for user settings and not in the tester's
    // home.
    std::string command =
        "cd '" + path_.string() + "' && HOME='" + path_.string() + "' SDL_VIDEODRIVER=dummy ";
    command += options.capture_audio
                   ? "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + audio.string() + "' "
                   : std::string("SDL_AUDIODRIVER=dummy ");
    command += "timeout " + std::to_string(options.timeout_s) +
               " dosbox -conf dosbox.conf -exit > dosbox.log 2>&1";
    int status = std::system(command.c_str());

    Result result;
    // This is the raw wait status, not the exit code: a run cut off by timeout, which exits with
    // 124, shows as 31744.
    result.log = "dosbox: status " + std::to_string(status) + "\n" + slurp(path_ / "dosbox.log");
    for (int i = 0;; ++i) {
        char name[24];
        snprintf(name, sizeof name, "DUMP%02d.BIN", i);
        auto bytes = read(name);
        // Dumps are numbered from 00 without gaps, so the first one missing ends the list. A full
        // dump is 4000 bytes of screen, 768 of palette and 4 for the cursor, 4772 in all.
        if (!bytes || bytes->size() != 4772) break;
        Dump d;
        std::memcpy(d.video.data(), bytes->data(), 4000);
        std::memcpy(d.dac.data(), bytes->data() + 4000, 768);
        d.cursor_row = static_cast<uint8_t>((*bytes)[4768]);
        d.cursor_column = static_cast<uint8_t>((*bytes)[4769]);
        d.cursor_start = static_cast<uint8_t>((*bytes)[4770]);
        d.cursor_end = static_cast<uint8_t>((*bytes)[4771]);
        result.dumps.push_back(d);
    }
    result.exit_code = read_code(path_, "INSTALL.RC");
    result.vecchk_code = read_code(path_, "VECCHK.RC");
    for (size_t i = 0; i < options.commands.size(); ++i) {
        result.command_codes.push_back(read_code(path_, "CMD" + std::to_string(i) + ".RC"));
    }
    if (options.capture_audio) {
        std::string samples = slurp(audio);
        for (char c : samples) result.audio_heard = result.audio_heard || c != 0;
    }
    return result;
}

std::string install_script(const std::string& command_template,
                           const std::vector<std::string>& archives,
                           const std::string& program_name, const std::string& start_command) {
    // Strings are a length byte and a fixed field, so they start at 2, 258, 908 and 1164, and the
    // last ends at 1420. The names take 50 fields of 13 bytes, from 258 up to 908. Zero filling
    // leaves unused fields with length 0.
    std::string record(1420, '\0');
    auto put = [&](size_t at, const std::string& s, size_t capacity) {
        // Text beyond the field is cut off, so a long string cannot run into its neighbour.
        size_t n = std::min(s.size(), capacity);
        record[at] = static_cast<char>(n);
        record.replace(at + 1, n, s.substr(0, n));
    };
    int16_t count = static_cast<int16_t>(archives.size());
    record[0] = static_cast<char>(count & 0xFF);
    record[1] = static_cast<char>(count >> 8);
    put(2, command_template, 255);
    for (size_t i = 0; i < archives.size() && i < 50; ++i) put(258 + i * 13, archives[i], 12);
    put(908, program_name, 255);
    put(1164, start_command, 255);
    return record;
}

std::vector<uint16_t> keys_before_dump(const std::vector<uint16_t>& keys, size_t dump_index) {
    std::vector<uint16_t> out;
    size_t seen = 0;
    for (uint16_t k : keys) {
        if (k == dump) {
            // Dumps count from 0: for a, dump, b, dump, c and index 1 the result is a, b. An index
            // past the last dump returns all the keys.
            if (seen++ == dump_index) break;
            continue;
        }
        out.push_back(k);
    }
    return out;
}

uint32_t requested_paragraphs(const fs::path& exe) {
    std::string h = slurp(exe);
    auto word = [&](int at) {
        // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended where char
        // is signed.
        return static_cast<uint32_t>(static_cast<uint8_t>(h[at]) |
                                     (static_cast<uint8_t>(h[at + 1]) << 8));
    };
    uint32_t last = word(2), pages = word(4), header = word(8), minimum = word(10);
    // A last-page size of 0 means a full page. With 3 pages, 100 bytes in the last and 2 header
    // paragraphs, the image is 1536 - 412 - 32 = 1092 bytes, or 69 paragraphs rounded up. The PSP
    // adds 16 more.
    uint32_t image = pages * 512 - (last ? 512 - last : 0) - header * 16;
    return 16 + (image + 15) / 16 + minimum;
}

}  // namespace dosbox
