// mkinstall: writes an install.dat the installer can use, and shows what one holds.
//
//   mkinstall create [-o FILE] -t TEMPLATE -p PROGRAM -s START ARCHIVE...
//   mkinstall show FILE
//
// Exit codes: 0 done (show: no anomaly, every sum right), 1 refused (create), anomalies or
// a wrong sum found (show) or a file that cannot be read or written, 2 usage error.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/install_dat.h"
#include "formats/install_sum.h"
#include "tools/support/tool_files.h"

namespace {

constexpr int exit_ok = tool::exit_done;
constexpr int exit_refused = tool::exit_failed;
constexpr int exit_usage = tool::exit_usage;

// These shorter names are shared by create, which writes the record, and show, which reads it, so
// both sides work from the same offsets and capacities.
constexpr size_t name_offset = archive_names_offset;
constexpr size_t name_size = archive_name_size;
constexpr size_t template_offset = command_template_offset;
constexpr size_t program_offset = program_name_offset;
constexpr size_t start_offset = start_command_offset;
constexpr size_t text_capacity = script_text_capacity;
constexpr size_t name_capacity = archive_name_capacity;

const char usage_text[] =
    "usage: mkinstall create [-o FILE] -t TEMPLATE -p PROGRAM -s START ARCHIVE...\n"
    "       mkinstall show FILE\n"
    "       mkinstall --help | --version\n"
    "\n"
    "create  writes a 1420-byte installation script (default FILE: install.dat).\n"
    "        TEMPLATE  the extractor command, e.g. \"xtr -e %f -o %d\": the program name\n"
    "                  (\".exe\" is added), a blank, then the arguments with %f for the\n"
    "                  archive and %d, last, for the destination directory\n"
    "        PROGRAM   the installed program's name, shown in the farewell\n"
    "        START     the command that starts it, shown in the farewell\n"
    "        ARCHIVE   up to 50 archive names of up to 12 characters, in extraction order\n"
    "show    prints the fields of FILE and warns about everything the installer would\n"
    "        cut, drop or refuse; an INSTALL.SUM's sums are printed and checked against the\n"
    "        archives beside it.\n"
    "\n"
    "exit codes: 0 done, 1 refused (create), anomalies found (show) or a file that cannot be\n"
    "read or written, 2 usage\n";

// Prints the reason and then the whole usage text to stderr, and hands back the exit code so that
// a caller can leave with "return usage_error(...)".
int usage_error(const std::string& message) {
    std::cerr << "mkinstall: " << message << "\n\n" << usage_text;
    return exit_usage;
}

// Clamps instead of just casting, because a plain cast to 16 bits would wrap: a string of 65541
// characters would pass for one of 5 and slip through the length checks. Clamped, it still counts
// as 65535 and stays too long.
uint16_t length_of(const std::string& s) {
    return static_cast<uint16_t>(std::min<size_t>(s.size(), 0xFFFF));
}

// The template as the installer splits it.
struct Split {
    // The spans in parts are positions within the template text. The strings below are copies cut
    // out with them, so a Split can be used without the template at hand.
    CommandTemplate parts;
    std::string program, before_file, after_file;
};

// Used by both create and show, so the two judge a template by the same split. before_file and
// after_file stay empty unless template_runs accepts the result; program is filled in either way,
// because the messages quote it even for a template that is refused.
Split split_template(const std::string& t) {
    Split out;
    out.parts = split_command_template(t.data(), length_of(t));
    auto text = [&](TextSpan span) { return t.substr(span.start, span.length); };
    // When the extractor name itself is at fault, the name is cut here at the first blank rather
    // than taken from the span. For a template without a blank, find gives npos, which min turns
    // into the full size, so the whole text counts as the name.
    out.program = out.parts.fault == TemplateFault::extractor_name
                      ? t.substr(0, std::min(t.find(' '), t.size()))
                      : text(out.parts.program);
    if (template_runs(out.parts)) {
        out.before_file = text(out.parts.before_file);
        out.after_file = text(out.parts.after_file);
    }
    return out;
}

// Makes odd bytes visible in messages: a tab comes out as \x09, and a quote or backslash gets a
// backslash in front, so a"b is shown as "a\"b". Bytes from 128 up pass unchanged.
std::string in_quotes(const std::string& s) {
    std::string out = "\"";
    // The unsigned type matters: where plain char is signed, bytes from 128 up would be negative,
    // pass the "c < 32" test and be printed as escapes.
    for (unsigned char c : s) {
        if (c < 32 || c == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Uses the same test as in_quotes, so text flagged here shows its offending bytes as \x escapes
// when it is printed in quotes.
bool has_control(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 32 || c == 127) return true;
    }
    return false;
}

// Why the installer will not start this extractor name, or empty when it will: it starts
// only NAME.exe in its own folder, whole. The empty name has its own message.
std::string extractor_name_problem(const std::string& program) {
    const std::string shown = in_quotes(program);
    switch (extractor_name_fault(program.data(), length_of(program))) {
        case ExtractorNameFault::none:
        // An empty name is reported as no problem because create and show each test
        // split.program.empty() themselves and word that message to suit.
        case ExtractorNameFault::empty:
            return "";
        case ExtractorNameFault::leaves_release:
            return "the extractor name " + shown +
                   " is an absolute path or goes up with ..; the installer starts only a "
                   "program inside the release and refuses it";
        case ExtractorNameFault::holds_control:
            return "the extractor name " + shown +
                   " holds a control character; the installer refuses it";
        case ExtractorNameFault::too_long:
            return "the extractor name " + shown + " has " + std::to_string(program.size()) +
                   " characters; with \".exe\" it is over the 79 DOS takes and the installer "
                   "refuses it";
    }
    return "";
}

// --- create ---------------------------------------------------------------------------------

void put_text(std::vector<uint8_t>& record, size_t offset, const std::string& s) {
    // Writes a counted string: one length byte, then the text with no terminator. The caller must
    // have checked that the text fits, since the cast keeps only the low 8 bits (256 would be
    // stored as 0) while memcpy would still copy all of it into the fields that follow. create
    // refuses oversized input before it gets here.
    record[offset] = static_cast<uint8_t>(s.size());
    std::memcpy(record.data() + offset + 1, s.data(), s.size());
}

bool exists_ignoring_case(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    // The direct lookup settles the common case; the folder is scanned only when the exact
    // spelling is not found. A folder that cannot be opened gives an empty scan and so the answer
    // false.
    if (std::filesystem::exists(folder / name, error)) return true;
    // DOS names have no case, so the release maker's files may be written in either.
    auto lower = [](std::string t) {
        // tolower is defined only for unsigned char values and EOF, hence the inner cast before a
        // possibly negative char reaches it.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (lower(entry.path().filename().string()) == lower(name)) return true;
    return false;
}

// What install.dat may hold but a release maker most likely did not mean.
std::vector<std::string> release_warnings(const std::string& program,
                                          const std::vector<std::string>& archives,
                                          const std::string& output) {
    // These findings do not stop create: it prints them as warnings, writes the file all the same
    // and keeps its exit code.
    std::vector<std::string> warnings;
    // The colon counts as a separator too, so a drive prefix is cut off like a folder. From
    // bin\xtr the base is xtr, and only this last part is measured as a DOS name.
    const size_t slash = program.find_last_of("\\/:");
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    std::string lower_base = base;
    for (char& c : lower_base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Tested before the DOS name check so that xtr.exe gets the message that fits it, namely that
    // xtr.exe.exe would be started. The size test comes first because size() - 4 would wrap around
    // for a shorter name.
    if (lower_base.size() >= 4 && lower_base.compare(lower_base.size() - 4, 4, ".exe") == 0) {
        warnings.push_back("the template's program " + in_quotes(program) +
                           " already ends in .exe; the installer adds .exe and starts " +
                           in_quotes(program + ".exe"));
    } else if (const std::string exe = base + ".EXE";
               dos_name_fault(exe.data(), length_of(exe)) != DosNameFault::none) {
        warnings.push_back("the extractor name " + in_quotes(base) +
                           " is not a DOS name of at most "
                           "8 characters without a dot; DOS cannot start " +
                           in_quotes(program + ".exe"));
    }
    // The installer finds the archives in its current folder, where install.dat lies.
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    // A bare output name such as install.dat has an empty parent path, which stands for the
    // current folder: it is worded that way here and searched as "." below.
    const std::string where = folder.empty() ? "the current folder" : folder.string();
    for (const std::string& name : archives)
        if (!exists_ignoring_case(folder.empty() ? "." : folder, name))
            warnings.push_back("archive " + in_quotes(name) + " is not in " + where +
                               ", next to the install.dat written");
    return warnings;
}

// Works in strict order: read the options, collect all problems, refuse if there are any, then
// warn, build the record and write it. argv starts after the word create, so index 0 is already
// the first option or archive. An option given twice keeps its last value.
int create(int argc, char** argv) {
    std::string output = "install.dat", command, program, start;
    // These flags tell a missing option from one given as an empty string. An explicit -p "" is
    // accepted and stored with length 0, while leaving out -p is a usage error.
    bool have_template = false, have_program = false, have_start = false;
    std::vector<std::string> archives;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value, so the main loop does not see it again as an argument. The
        // value is taken as it is, even when it starts with a dash; it fails only when nothing
        // follows the option.
        auto value = [&](std::string& into, bool* seen) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            if (seen) *seen = true;
            return true;
        };
        bool ok = true;
        if (a == "-o" || a == "--output") {
            ok = value(output, nullptr);
        } else if (a == "-t" || a == "--template") {
            ok = value(command, &have_template);
        } else if (a == "-p" || a == "--program") {
            ok = value(program, &have_program);
        } else if (a == "-s" || a == "--start") {
            ok = value(start, &have_start);
        } else if (a == "--") {
            // After "--" the rest are archive names whatever they look like, which is the way to
            // pass a name that starts with a dash.
            archives.insert(archives.end(), argv + i + 1, argv + argc);
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here, because the test asks for more than one character; it
            // is taken as an archive name.
            return usage_error("unknown option " + a);
        } else {
            archives.push_back(a);
        }
        if (!ok) return usage_error(a + " needs a value");
    }
    if (!have_template) return usage_error("create needs -t TEMPLATE");
    if (!have_program) return usage_error("create needs -p PROGRAM");
    if (!have_start) return usage_error("create needs -s START");

    // Problems are gathered rather than returned one at a time, so a single run reports everything
    // that has to be corrected.
    std::vector<std::string> problems;
    if (archives.empty()) {
        problems.push_back(
            "no archive given; the installer would extract nothing and still say "
            "\"Installation Complete!\"");
    }
    if (archives.size() > max_archives) {
        problems.push_back(std::to_string(archives.size()) +
                           " archives given; install.dat holds at most 50");
    }
    for (const std::string& name : archives) {
        switch (archive_name_fault(name.data(), length_of(name))) {
            case ArchiveNameFault::none:
                break;
            case ArchiveNameFault::empty:
                problems.push_back("an archive name is empty");
                break;
            case ArchiveNameFault::too_long:
                problems.push_back("archive name " + in_quotes(name) + " has " +
                                   std::to_string(name.size()) + " characters; at most 12 fit");
                break;
            case ArchiveNameFault::holds_control:
                problems.push_back("archive name " + in_quotes(name) +
                                   " holds a control character, which would cut the "
                                   "extractor's command; the installer refuses it");
                break;
            case ArchiveNameFault::splits:
                problems.push_back("archive name " + in_quotes(name) +
                                   " holds a blank or a quote; a DOS extractor would not get "
                                   "it as one argument");
                break;
        }
    }
    // The three texts share one limit because each is stored behind a single length byte, which
    // cannot count past 255. Archive names have their own, shorter limit, checked above.
    const std::pair<const char*, const std::string*> texts[] = {
        {"template", &command}, {"program name", &program}, {"start command", &start}};
    for (const auto& [what, text] : texts) {
        if (text->size() > text_capacity) {
            problems.push_back(std::string("the ") + what + " has " + std::to_string(text->size()) +
                               " characters; at most 255 fit");
        }
    }
    const Split split = split_template(command);
    if (const std::string problem = extractor_name_problem(split.program); !problem.empty())
        problems.push_back(problem);
    // The branches are ordered so that one cause gives one message. An empty name is reported
    // first, then control characters, then the placement of %f and %d. A bad extractor name is
    // left out of the last branch because extractor_name_problem has just reported it.
    if (split.program.empty()) {
        problems.push_back("the template " + in_quotes(command) +
                           " names no extractor program: it starts with the program's name, "
                           "then a blank and the arguments, as in \"xtr -e %f -o %d\"");
    } else if (split.parts.fault == TemplateFault::holds_control) {
        problems.push_back("the template " + in_quotes(command) +
                           " holds a control character, which would cut the extractor's "
                           "command; the installer refuses it");
    } else if (!template_ships(split.parts) && split.parts.fault != TemplateFault::extractor_name) {
        problems.push_back("the template " + in_quotes(command) +
                           " must hold %f for the archive and end with %d for the destination, "
                           "with no other % before the %f and no second %f");
    }
    // Returning here, before anything is opened for writing, leaves a file already at the output
    // path as it was.
    if (!problems.empty()) {
        for (const std::string& p : problems) std::cerr << "mkinstall: " << p << "\n";
        std::cerr << "mkinstall: " << output << " not written\n";
        return exit_refused;
    }
    for (const std::string& w : release_warnings(split.program, archives, output))
        std::cerr << "mkinstall: warning: " << w << "\n";

    // Starting from zeros means that unused archive slots and the space after a short text hold
    // zeros, so equal arguments give an equal record.
    std::vector<uint8_t> record(install_script_size, 0);
    const uint16_t count = static_cast<uint16_t>(archives.size());
    // The count is stored low byte first, the order in which show puts it together again: 50
    // archives become the bytes 32 00 in hexadecimal.
    record[0] = static_cast<uint8_t>(count & 0xFF);
    record[1] = static_cast<uint8_t>(count >> 8);
    put_text(record, template_offset, command);
    for (size_t k = 0; k < archives.size(); ++k) {
        // Slots have a fixed size, so archive k starts at name_offset + name_size * k however
        // short the names before it are. The order of the arguments becomes the order in the
        // record.
        put_text(record, name_offset + name_size * k, archives[k]);
    }
    put_text(record, program_offset, program);
    put_text(record, start_offset, start);

    std::string why;
    // The string serves as a plain byte container. Built from a pair of iterators, it keeps the
    // zero bytes that a C string would end at.
    if (!tool::write_file(output, std::string(record.begin(), record.end()), &why)) {
        std::cerr << "mkinstall: " << output << ": " << why << "\n";
        return exit_refused;
    }
    return exit_ok;
}

// --- show -----------------------------------------------------------------------------------

struct Shown {
    // Warnings are held back while the fields are printed, and whether the list is empty decides
    // the exit code of show.
    std::vector<std::string> warnings;
    void warn(const std::string& w) { warnings.push_back(w); }
};

// The text of a counted field as the installer reads it, warning about what it would cut.
std::string field_text(const std::vector<uint8_t>& record, size_t offset, size_t capacity,
                       const std::string& what, Shown& shown) {
    // The record must be at least install_script_size long, which show checks first. A length byte
    // of 200 in a 12-character archive name is warned about and read as 12, so the text never runs
    // into the next slot.
    size_t length = record[offset];
    if (length > capacity) {
        shown.warn(what + ": length byte " + std::to_string(length) + " is over its " +
                   std::to_string(capacity) + "-character field; read as " +
                   std::to_string(capacity));
        length = capacity;
    }
    std::string text(reinterpret_cast<const char*>(record.data()) + offset + 1, length);
    if (has_control(text)) shown.warn(what + " holds non-printable bytes");
    return text;
}

// --- show INSTALL.SUM ---------------------------------------------------------------------

bool is_install_sum(const std::string& path) {
    // The file name alone decides, without its folder and without regard to case: dist/install.sum
    // counts, while the same contents under another name would be read as an install.dat.
    std::string base = std::filesystem::path(path).filename().string();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return base == install_sum_name;
}

// Each phrase completes the sentence "INSTALL.SUM is malformed: ..." in show_sums. The switch has
// no default, so a compiler that checks enum switches can point out a value added later without
// words.
const char* sum_fault_words(SumFault fault) {
    switch (fault) {
        case SumFault::too_long:
            return "it is longer than the 2048 bytes an INSTALL.SUM may have";
        case SumFault::bad_crc:
            return "no CRC-32 of 8 hexadecimal digits";
        case SumFault::bad_number:
            return "no number of bytes below 4294967296";
        case SumFault::bad_name:
            return "no archive name of 1 to 12 characters";
        case SumFault::extra_text:
            return "more than its fields";
        case SumFault::too_many:
            return "more than 50 archives";
        case SumFault::after_space:
            return "a line after the space line";
        case SumFault::no_space:
            return "no space line";
        case SumFault::none:
            break;
    }
    return "";
}

// The archive beside INSTALL.SUM, found as the installers find it: without regard to case.
std::optional<std::filesystem::path> archive_beside(const std::filesystem::path& folder,
                                                    const std::string& name) {
    std::error_code ec;
    // The exact spelling is tried first, so where two files differ only in case, the one written
    // as in INSTALL.SUM wins over whichever the scan would meet first.
    if (std::filesystem::is_regular_file(folder / name, ec)) return folder / name;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string other = entry.path().filename().string();
        // The sizes must be compared first: std::equal takes only the start of the second range
        // and would read past the end of a shorter name.
        if (other.size() == name.size() &&
            std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return entry.path();
    }
    return std::nullopt;
}

int show_sums(const std::string& path, const std::string& text) {
    // The contents are used only after the parser reports no fault; on a fault the function
    // returns before touching them.
    InstallSum sum{};
    const SumParse parse =
        parse_install_sum(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &sum);
    if (parse.fault != SumFault::none) {
        std::cerr << "mkinstall: " << path;
        if (parse.line != 0) std::cerr << ":" << parse.line;
        std::cerr << ": INSTALL.SUM is malformed: " << sum_fault_words(parse.fault)
                  << "; the installers refuse it\n";
        return exit_refused;
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    // The cast makes the stream print a number, where a byte-sized count would come out as a
    // character.
    std::cout << path << ": " << static_cast<int>(sum.archive_count)
              << (sum.archive_count == 1 ? " archive" : " archives") << ", " << sum.space
              << " bytes installed\n";
    int faults = 0;
    for (uint8_t k = 0; k < sum.archive_count; ++k) {
        const ArchiveSum& a = sum.archives[k];
        const std::string name(a.name.text, a.name.length);
        // Eight hexadecimal digits and the closing zero. The buffer first holds the expected sum
        // and is filled again with the actual one if the archive turns out to be damaged.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(a.crc32));
        std::cout << "archive " << (k + 1) << ": " << name << "  " << a.size << " bytes  CRC-32 "
                  << crc << "  ";
        std::string why;
        const std::optional<std::filesystem::path> found = archive_beside(folder, name);
        const std::optional<std::string> bytes =
            found ? tool::read_file(found->string(), &why) : std::nullopt;
        // An archive that is there but cannot be read ends up here as well, since both cases leave
        // bytes empty. The loop goes on, so one bad archive does not hide the state of the next.
        if (!bytes) {
            std::cout << "missing\n";
            ++faults;
            continue;
        }
        const uint32_t actual =
            crc32_update(0, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
        // Both the length and the CRC-32 have to agree; if either differs, the actual values of
        // both are printed beside the expected ones.
        if (bytes->size() == a.size && actual == a.crc32) {
            std::cout << "ok\n";
            continue;
        }
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(actual));
        std::cout << "damaged: " << bytes->size() << " bytes, CRC-32 " << crc << "\n";
        ++faults;
    }
    if (faults != 0)
        std::cout << "warning: " << faults << (faults == 1 ? " archive is" : " archives are")
                  << " not as INSTALL.SUM says; the installers refuse the release\n";
    return faults == 0 ? exit_ok : exit_refused;
}

// Reads the whole file and then takes one of two paths: a file named INSTALL.SUM goes to
// show_sums, anything else is read as an install.dat record. That choice has to come before the
// size check, because a sums file may well be shorter than a record.
int show(int argc, char** argv) {
    if (argc != 1) return usage_error("show needs exactly one FILE");
    const std::string path = argv[0];
    std::string why;
    const std::optional<std::string> file = tool::read_file(path, &why);
    if (!file) {
        std::cerr << "mkinstall: " << path << ": " << why << "\n";
        return exit_refused;
    }
    if (is_install_sum(path)) return show_sums(path, *file);
    // Copied to unsigned bytes so that length bytes and the count are not sign-extended: 0x80 has
    // to read as 128, not -128.
    const std::vector<uint8_t> bytes(file->begin(), file->end());
    // This check is what lets the code below read the fixed offsets without testing each one. A
    // longer file is accepted, with a warning about the extra bytes.
    if (bytes.size() < install_script_size) {
        std::cerr << "mkinstall: " << path << " has " << bytes.size()
                  << " bytes, fewer than the 1420 of a record; the installer stops with "
                     "runtime error 100\n";
        return exit_refused;
    }
    Shown shown;
    std::cout << path << ": " << bytes.size() << " bytes\n";
    if (bytes.size() > install_script_size) {
        shown.warn(std::to_string(bytes.size() - install_script_size) +
                   " bytes after the 1420-byte record are ignored");
    }

    // The count is a signed 16-bit number, low byte first, so the bytes FF FF mean -1 and not
    // 65535. Such a value falls into the "extracts no archive" case below.
    const int16_t stored = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
    // stored keeps the value for the printout, while count is brought into the range 0 to
    // max_archives for the loop. A stored 64 is shown as 64, but only 50 names are read, which
    // also keeps the loop inside the name table.
    int count = stored;
    std::cout << "archive_count:    " << stored << "\n";
    if (stored > max_archives) {
        shown.warn("archive_count " + std::to_string(stored) + " is over 50; cut to 50");
        count = max_archives;
    } else if (stored < 1) {
        shown.warn("archive_count " + std::to_string(stored) + " extracts no archive");
        count = 0;
    }

    const std::string command =
        field_text(bytes, template_offset, text_capacity, "command_template", shown);
    const Split split = split_template(command);
    std::cout << "command_template: " << in_quotes(command) << "\n";
    std::cout << "  program path:   " << in_quotes(split.program + ".exe") << "\n";
    // The two argument parts are shown only for a template that can be split; for others they are
    // empty and would mislead.
    if (template_runs(split.parts)) {
        std::cout << "  before archive: " << in_quotes(split.before_file) << "\n";
        std::cout << "  after archive:  " << in_quotes(split.after_file) << "\n";
    }
    if (const std::string problem = extractor_name_problem(split.program); !problem.empty())
        shown.warn(problem);
    if (split.program.empty()) {
        shown.warn(
            "command_template names no program before its first blank; \".exe\" "
            "cannot be started and the installation fails");
    }
    // A faulty template gets one message from this chain. The extractor name fault has no branch
    // because it was reported above, and the shape is looked at only when there is no fault at
    // all. A shape other than file_and_destination is a warning about lost or moved arguments.
    if (split.parts.fault == TemplateFault::holds_control) {
        shown.warn(
            "command_template holds a control character among its arguments; the installer "
            "refuses it");
    } else if (split.parts.fault == TemplateFault::misplaced_placeholder) {
        shown.warn(
            "command_template cannot be split (a % before %f, a second %f, or "
            "%d not at the end); the installer refuses it");
    } else if (split.parts.fault == TemplateFault::none)
        switch (split.parts.shape) {
            case TemplateShape::file_and_destination:
                break;
            case TemplateShape::file_only:
                shown.warn(
                    "command_template has no final %d; the destination directory is "
                    "appended right after the archive name");
                break;
            case TemplateShape::destination_only:
                shown.warn(
                    "command_template has no %f; the text before %d is dropped and the "
                    "archive name comes first");
                break;
            case TemplateShape::no_placeholder:
                shown.warn("command_template holds no %f or %d; its arguments are dropped");
                break;
        }

    // Only the slots the count covers are read; leftovers in later slots are neither printed nor
    // warned about.
    for (int k = 0; k < count; ++k) {
        const std::string what = "archive " + std::to_string(k + 1);
        const std::string name =
            field_text(bytes, name_offset + name_size * k, name_capacity, what, shown);
        // One blank fewer from archive 10 on makes up for the second digit and keeps the names in
        // one column.
        std::cout << "archive " << (k + 1) << (k + 1 < 10 ? ":        " : ":       ")
                  << in_quotes(name) << "\n";
        // This adds what the name means for the installer to what field_text has already said
        // about its bytes, so a name with a control character gives two warnings.
        switch (archive_name_fault(name.data(), length_of(name))) {
            case ArchiveNameFault::empty:
                shown.warn(what + " has an empty name");
                break;
            case ArchiveNameFault::holds_control:
                shown.warn(what + " holds a control character; the installer refuses it");
                break;
            case ArchiveNameFault::splits:
                shown.warn(what + " holds a blank or a quote; a DOS extractor gets it split");
                break;
            case ArchiveNameFault::none:
            case ArchiveNameFault::too_long:  // read as 12, warned about above
                break;
        }
    }
    std::cout << "program_name:     "
              << in_quotes(field_text(bytes, program_offset, text_capacity, "program_name", shown))
              << "\n";
    std::cout << "start_command:    "
              << in_quotes(field_text(bytes, start_offset, text_capacity, "start_command", shown))
              << "\n";

    // Printed last because reading a field can still add a warning, right up to the start command
    // just above. A single warning is enough for exit code 1, even when every field could be read.
    for (const std::string& w : shown.warnings) std::cout << "warning: " << w << "\n";
    return shown.warnings.empty() ? exit_ok : exit_refused;
}

}  // namespace

// Passes each command only the arguments after its own name. Help and version are recognized only
// in first place, so "create --help" ends as an unknown option and "show --help" looks for a file
// of that name.
int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << usage_text;
        return exit_ok;
    }
    if (command == "--version") {
        std::cout << tool::version_line("mkinstall") << "\n";
        return exit_ok;
    }
    if (command == "create") return create(argc - 2, argv + 2);
    if (command == "show") return show(argc - 2, argv + 2);
    return usage_error("unknown command " + command);
}
