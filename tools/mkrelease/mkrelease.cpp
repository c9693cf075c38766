// mkrelease: makes a complete release, ready to zip, from a folder with a release.conf.
//
//   mkrelease [--preview] [--web] [--build DIR] [--no-check] SOURCE OUT
//
// release.conf holds `key = value` lines naming the release's texts and files; mkrelease checks
// them, converts the text files, stages the screens, texts and tune for a private build of the
// installer (hosted and DOS) with them built in, and assembles OUT. Every key has the demo
// release's value as its default. Exit codes: 0 done, 1 refused (every reason is printed, with
// file and line) or the build failed, 2 usage.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/cp437.h"
#include "formats/install_dat.h"
#include "formats/install_sum.h"
#include "formats/rad.h"
#include "tools/mkrelease/release_check.h"
#include "tools/mkrelease/text_file.h"
#include "tools/support/tool_files.h"

namespace fs = std::filesystem;
using release_text::convert_text;
using release_text::ConvertedText;

namespace {

constexpr int exit_refused = tool::exit_failed;
constexpr int exit_usage = tool::exit_usage;

// The DOS program's segment ends here (the linker script's limit).
constexpr long dos_segment_limit = 0xFFF0;

const char usage_text[] =
    "usage: mkrelease [--preview] [--web] [--build DIR] [--no-check] SOURCE OUT\n"
    "\n"
    "SOURCE is a folder with a release.conf of `key = value` lines and the files it names;\n"
    "OUT (new or empty) becomes the release, as two folders to zip as they stand: OUT/linux\n"
    "(mvkinstall, the hosted extractor, install.dat, the texts, the archives) and OUT/dos\n"
    "(INSTALL.EXE, the DOS extractor and the same data under 8.3 names), with the release's\n"
    "screens, texts and tune built in, and INSTALL.SUM in both; last, OUT/linux's\n"
    "mvkinstall --install installs the release once into a scratch folder.\n"
    "\n"
    "keys (each defaults to the demo release's):\n"
    "  product        the farewell's \"Thank you for using PRODUCT!\"\n"
    "  header         the menu screen's header text (at most 16 characters)\n"
    "  title          the title picture: .ans, .bin (80 columns) or .scr\n"
    "  title-control  keep or blank: the title's control codes drawn as glyphs or blanks\n"
    "  title-rows     FIRST-LAST: the 25 rows (counted from 0) of taller ANSI art to show\n"
    "  credits        a text of at most 9 lines of at most 41 characters\n"
    "  tune           a RAD 1.0 module (.rad) or a tune text for radtune\n"
    "  info, list     the text files shown as mvk.nfo and mvk-rel.lst\n"
    "  extractor      the hosted extractor program; dos-extractor the DOS one\n"
    "  template       the extractor command, NAME args %f args %d\n"
    "  start          the start command the farewell names; dos-start the DOS one\n"
    "  program        the program name the farewell names\n"
    "  archives       the archive files, separated by blanks, in installation order\n"
    "\n"
    "options:\n"
    "  --preview      also write OUT/preview/ with a picture of every screen\n"
    "  --web          also write OUT/web/, the release's web page (needs emscripten and npm)\n"
    "  --build DIR    the private build tree (default: one for OUT in ~/.cache/mkrelease)\n"
    "  --no-check     do not install the release once to see that it installs\n"
    "  --help, --version\n"
    "\n"
    "Text files may be UTF-8 or code page 437, with LF or CR LF line ends; they are written in\n"
    "code page 437 with CR LF and 1Ah. Lines over 80 characters are reported; characters code\n"
    "page 437 lacks are refused.\n";

const std::vector<std::string> known_keys = {
    "product", "header",    "title",         "credits",   "tune",  "info",
    "list",    "extractor", "dos-extractor", "template",  "start", "dos-start",
    "program", "archives",  "title-control", "title-rows"};

// formats/release_assets.conf: the names of the staged assets and the demo's settings, the
// defaults of release.conf's keys; the build reads the same file.
std::map<std::string, std::string> release_assets;

std::string demo_value(const std::string& key) {
    auto it = release_assets.find(key);
    return it == release_assets.end() ? std::string() : it->second;
}

constexpr int header_cells = 16;  // columns 19 to 34 of the menu screen's top row
constexpr int header_column = 19;
constexpr int credits_lines = 9;
constexpr int credits_width = 41;
constexpr int product_width = 80 - 21;  // "Thank you for using " + product + "!" on one row

int errors = 0;

void refuse(const std::string& where, const std::string& message) {
    std::cerr << "mkrelease: " << where << ": " << message << "\n";
    ++errors;
}

void warn(const std::string& where, const std::string& message) {
    std::cerr << "mkrelease: " << where << ": warning: " << message << "\n";
}

// The file's bytes, or nothing when it is no plain file or cannot be read.
std::optional<std::string> slurp(const fs::path& path) {
    std::string why;
    return tool::read_file(path.string(), &why);
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::string why;
    return tool::write_file(path.string(), bytes, &why);
}

// Writes only when the bytes differ, so that the private build rebuilds only what changed.
bool stage_file(const fs::path& path, const std::string& bytes) {
    auto old = slurp(path);
    if (old && *old == bytes) return true;
    return write_file(path, bytes);
}

using tool::trim;

// One key's value and the line of release.conf it came from.
struct Setting {
    std::string value;
    int line = 0;
};

struct Release {
    fs::path source;
    fs::path conf;
    std::map<std::string, Setting> settings;

    bool has(const std::string& key) const { return settings.count(key) != 0; }
    std::string get(const std::string& key, const std::string& fallback) const {
        auto it = settings.find(key);
        return it == settings.end() ? fallback : it->second.value;
    }
    std::string where(const std::string& key) const {
        auto it = settings.find(key);
        if (it == settings.end()) return conf.string();
        return conf.string() + ":" + std::to_string(it->second.line);
    }
    // A file the release names, relative to SOURCE; refused when it is missing.
    std::optional<fs::path> file(const std::string& key) const {
        if (!has(key)) return std::nullopt;
        fs::path p = source / get(key, "");
        if (!fs::is_regular_file(p)) {
            refuse(where(key), key + ": no file " + p.string());
            return std::nullopt;
        }
        return p;
    }
};

// The text with LF line ends, from LF, CR LF or CR alone.
std::string with_lf_line_ends(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

bool read_conf(Release& release) {
    std::string why;
    auto text = tool::read_file(release.conf.string(), &why);
    if (!text) {
        refuse(release.conf.string(), why);
        return false;
    }
    std::istringstream in(with_lf_line_ends(*text));
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        std::string where = release.conf.string() + ":" + std::to_string(number);
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            refuse(where, "not a `key = value` line");
            continue;
        }
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        bool known = false;
        for (const auto& k : known_keys) known = known || k == key;
        if (!known) {
            refuse(where, "unknown key `" + key + "`");
            continue;
        }
        if (release.has(key)) {
            refuse(where, "`" + key + "` given twice (first on line " +
                              std::to_string(release.settings[key].line) + ")");
            continue;
        }
        release.settings[key] = {value, number};
    }
    return true;
}

// A one-line text of release.conf in code page 437, at most `width` characters.
std::optional<std::string> short_text(const Release& release, const std::string& key,
                                      const std::string& fallback, int width) {
    std::string value = release.get(key, fallback);
    ConvertedText t = convert_text(value, width);
    bool ok = true;
    for (const auto& n : t.notes) {
        std::string message = n.message;
        if (n.column == 0) message = key + " is over " + std::to_string(width) + " characters";
        refuse(release.where(key), key + ": " + message);
        ok = false;
    }
    if (!ok) return std::nullopt;
    return t.lines.empty() ? std::string() : t.lines[0];
}

// Prints a text file's notes; true when it can be used.
bool report_text(const fs::path& path, const ConvertedText& t) {
    if (!t.was_utf8) warn(path.string(), "not UTF-8: taken as code page 437 as it stands");
    for (const auto& n : t.notes) {
        std::string where = path.string() + ":" + std::to_string(n.line);
        if (n.column > 0) where += ":" + std::to_string(n.column);
        if (n.refused)
            refuse(where, n.message);
        else
            warn(where, n.message);
    }
    return !t.refused();
}

// The `t |...|` row of a layout as code points, and back.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra ? (b & (0x3F >> extra)) : b;
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (s[i] & 0x3F);
        out.push_back(c);
    }
    return out;
}

std::string encode(const std::u32string& s) {
    std::string bytes;
    for (char32_t c : s) {
        int b = release_text::cp437_byte_of(c);
        bytes.push_back(static_cast<char>(b < 0 ? '?' : b));
    }
    return release_text::cp437_to_utf8(bytes);
}

// Replaces cells [column, column + text.size()) of the n-th `t` row (from 0) of a layout.
bool put_cells(std::string& layout, int row, int column, const std::string& cp437_text) {
    std::istringstream in(layout);
    std::string out, line;
    int t_rows = 0;
    bool done = false;
    while (std::getline(in, line)) {
        if (line.rfind("t |", 0) == 0 && t_rows++ == row) {
            size_t last = line.rfind('|');
            std::u32string cells = decode(line.substr(3, last - 3));
            std::u32string text = decode(release_text::cp437_to_utf8(cp437_text));
            if (cells.size() < column + text.size()) return false;
            cells.replace(column, text.size(), text);
            line = "t |" + encode(cells) + "|";
            done = true;
        }
        out += line + "\n";
    }
    layout = out;
    return done;
}

// Runs a program without a shell; its output goes to `log` (appended) when given.
int run(const std::vector<std::string>& argv, const fs::path& log = {}) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!log.empty()) {
            FILE* f = std::fopen(log.c_str(), "a");
            if (f) {
                dup2(fileno(f), 1);
                dup2(fileno(f), 2);
            }
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "mkrelease: cannot run %s\n", args[0]);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The staged assets' paths in build messages, shown as the release maker's own files.
std::string with_source_names(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [staged, original] : names) {
        for (size_t at = text.find(staged); at != std::string::npos;
             at = text.find(staged, at + original.size()))
            text.replace(at, staged.size(), original);
    }
    return text;
}

// How far the DOS program's stack top lies past its segment, from the link map; 0 if unknown.
long dos_overflow(const fs::path& map) {
    auto text = slurp(map);
    if (!text) return 0;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("__stack_top = ALIGN");
        if (at == std::string::npos) continue;
        long top = std::strtol(trim(line.substr(0, at)).c_str(), nullptr, 16);
        return top - dos_segment_limit;
    }
    return 0;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The asset file a key names; with an extension, the one of its names that ends in it.
std::string asset_name(const std::string& key, const std::string& extension = "") {
    for (const std::string& name : words(demo_value(key)))
        if (extension.empty() || fs::path(name).extension() == extension) return name;
    return "";
}

// The demo's product line as release.conf would give it: UTF-8.
std::string demo_product() {
    const std::string hex = demo_value("product-cp437");
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return release_text::cp437_to_utf8(bytes);
}

// Reads formats/release_assets.conf; false, with the reason printed, when it cannot be used.
bool read_release_assets(const fs::path& path) {
    auto text = slurp(path);
    if (!text) {
        refuse(path.string(), "cannot read it");
        return false;
    }
    std::istringstream in(*text);
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = trim(raw);
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        release_assets[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    for (const char* key :
         {"asset-product", "asset-host-start", "asset-title", "asset-title-control",
          "asset-title-rows", "asset-menu", "asset-credits", "asset-tune", "product-cp437",
          "header", "template", "start", "dos-start", "program", "archives"})
        if (demo_value(key).empty()) {
            refuse(path.string(), std::string("no `") + key + "` line");
            return false;
        }
    return true;
}

bool copy_to(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) refuse(to.string(), "cannot write it: " + ec.message());
    return !ec;
}

// ANSI art is drawn 80 columns wide: a line that runs past column 80 and then ends wraps and
// shifts everything below it by a row. Art laid out as 80-column rows without line ends is
// drawn as a viewer draws it, a row every 80 characters, and so is a line of whole rows.
void check_art_width(const fs::path& path, const std::string& bytes) {
    int line = 1, column = 0, widest = 0;
    auto end_line = [&](bool ended) {
        if (ended && widest > 80 && widest % 80 != 0)
            refuse(path.string() + ":" + std::to_string(line),
                   "the art is " + std::to_string(widest) + " columns wide, over 80");
        ++line;
        column = widest = 0;
    };
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
        char c = bytes[i];
        if (c == '\x1B' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2;
            while (j < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[j]))) ++j;
            int n = std::max(1, std::atoi(bytes.substr(i + 2, j - i - 2).c_str()));
            if (j < bytes.size() && bytes[j] == 'C') column += n;
            if (j < bytes.size() && bytes[j] == 'D') column = std::max(0, column - n);
            if (j < bytes.size() && (bytes[j] == 'H' || bytes[j] == 'f')) column = 0;
            i = j;
        } else if (c == '\n') {
            end_line(true);
        } else if (c == '\r') {
            column = 0;
        } else {
            ++column;
        }
        widest = std::max(widest, column);
    }
    end_line(false);
}

// What the art's SAUCE record (its last 128 bytes) says it is, shown to the release maker.
void show_sauce(const fs::path& path, const std::string& bytes) {
    if (bytes.size() < 128) return;
    const std::string sauce = bytes.substr(bytes.size() - 128);
    if (sauce.compare(0, 7, "SAUCE00") != 0) return;
    auto field = [&](size_t at, size_t width) {
        return trim(release_text::cp437_to_utf8(
            std::string(sauce.c_str() + at, strnlen(sauce.c_str() + at, width))));
    };
    const std::string title = field(7, 35), author = field(42, 20), group = field(62, 20);
    std::cout << "mkrelease: " << path.string() << ": \"" << title << "\"";
    if (!author.empty()) std::cout << " by " << author;
    if (!group.empty()) std::cout << " of " << group;
    std::cout << "\n";
}

// Why install.dat cannot take the template, asked before anything is built.
std::string template_problem(const CommandTemplate& split, const std::string& templ) {
    const std::string name = "`" + templ.substr(0, std::min(templ.find(' '), templ.size())) + "`";
    if (split.fault == TemplateFault::extractor_name) {
        switch (split.name_fault) {
            case ExtractorNameFault::leaves_release:
                return "the extractor " + name +
                       " must lie inside the release: no absolute path and no ..";
            case ExtractorNameFault::holds_control:
                return "the extractor " + name + " holds a control character";
            case ExtractorNameFault::too_long:
                return "the extractor " + name + " is too long: with .exe it is over the " +
                       std::to_string(max_extractor_path) + " characters DOS takes";
            case ExtractorNameFault::none:
            case ExtractorNameFault::empty:
                break;
        }
    }
    if (split.fault == TemplateFault::holds_control)
        return "`" + templ + "` holds a control character, which would cut the command";
    if (split.fault == TemplateFault::none && split.name_fault == ExtractorNameFault::empty)
        return "`" + templ +
               "` names no extractor: it starts with the program's name, then a "
               "blank and the arguments, as in `xtr -e %f -o %d`";
    return "`" + templ +
           "` must hold %f for the archive and end with %d for the destination, "
           "with no other % before the %f and no second %f";
}

// What the command line asks for.
struct Options {
    bool preview = false;
    bool web = false;
    bool check = true;  // install the release once before it is called ready
    fs::path build;     // the private build tree
    fs::path source;
    fs::path out;
};

// The release as checked: everything OUT is made of, known before anything is built.
struct Plan {
    fs::path tree = MVK_SOURCE_DIR;  // the installer's own sources
    fs::path build;
    fs::path assets;                                  // what the private build takes in
    std::map<std::string, std::string> staged_names;  // staged path -> the maker's file
    std::map<std::string, std::string> texts;         // OUT's name -> code page 437 bytes
    bool demo_archives = true;
    std::vector<fs::path> archives;  // the maker's own
    std::vector<std::string> archive_names;
    std::optional<fs::path> extractor, dos_extractor;
    std::string templ, program, start;  // install.dat's, in code page 437
    std::string extractor_name;
    std::string no_dos_folder;  // why the release gets no DOS folder; empty when it gets one
    bool conf_refused = false;

    fs::path tree_build() const { return build / "tree"; }
    fs::path dat_folder() const { return build / "install"; }
};

// The file's bytes, or nothing with the reason refused (a folder or an unreadable file is
// never taken for an empty one).
std::optional<std::string> read_release_file(const fs::path& path) {
    std::string why;
    std::optional<std::string> bytes = tool::read_file(path.string(), &why);
    if (!bytes) refuse(path.string(), why);
    return bytes;
}

// Reads the options; a usage error or --help and --version end the run with their code.
std::optional<int> parse_arguments(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--preview") {
            options.preview = true;
        } else if (a == "--no-check") {
            options.check = false;
        } else if (a == "--web") {
            options.web = true;
        } else if (a == "--build" && i + 1 < argc) {
            options.build = argv[++i];
        } else if (a == "-h" || a == "--help") {
            std::cout << usage_text;
            return tool::exit_done;
        } else if (a == "--version") {
            std::cout << tool::version_line("mkrelease") << "\n";
            return tool::exit_done;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "mkrelease: unknown option " << a << "\n\n" << usage_text;
            return exit_usage;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::cerr << usage_text;
        return exit_usage;
    }
    options.source = fs::absolute(positional[0]);
    options.out = fs::absolute(positional[1]);
    if (fs::exists(options.out) && (!fs::is_directory(options.out) || !fs::is_empty(options.out))) {
        std::cerr << "mkrelease: " << options.out.string()
                  << " exists and is not an empty folder\n";
        return exit_usage;
    }
    if (!options.build.empty()) options.build = fs::absolute(options.build);
    return std::nullopt;
}

// Whether `folder` can hold a private build: a real folder (no link) of this user's that
// nobody else may write to, made with mode 0700 when missing.
bool private_folder(const fs::path& folder, std::string* why) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        std::error_code ignored;
        fs::create_directories(folder.parent_path(), ignored);
        if (mkdir(folder.c_str(), 0700) != 0 || lstat(folder.c_str(), &st) != 0) {
            *why = std::string("cannot make it: ") + std::strerror(errno);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        *why = "it is no folder but a link or a file; nothing in it is used or removed";
        return false;
    }
    if (st.st_uid != getuid()) {
        *why = "it belongs to another user; nothing in it is used or removed";
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        *why = "others may write to it; nothing in it is used or removed";
        return false;
    }
    return true;
}

// The private build tree: --build DIR, else one for OUT in this user's own cache (kept, so a
// second run builds only what changed), else a fresh one in TMPDIR made by mkdtemp (removed
// at the end). Nothing in it is removed unless it passes private_folder.
bool choose_build_tree(Options& options, bool* fresh) {
    *fresh = false;
    std::string why;
    if (!options.build.empty()) {
        if (private_folder(options.build, &why)) return true;
        refuse(options.build.string(), "cannot be the build tree: " + why);
        return false;
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (cache && *cache == '/')
        base = fs::path(cache) / "mkrelease";
    else if (home && *home == '/')
        base = fs::path(home) / ".cache/mkrelease";
    if (!base.empty() && private_folder(base, &why)) {
        std::string key = std::to_string(std::hash<std::string>{}(options.out.string()));
        options.build = base / ("tree-" + key);
        if (private_folder(options.build, &why)) return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "mkrelease-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        refuse(pattern, std::string("cannot make a build tree: ") + std::strerror(errno));
        return false;
    }
    options.build = pattern;
    *fresh = true;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A RAD module is judged by its header before the build: the player takes version 1.0 only.
void check_module_header(const Release& release, const fs::path& path, const std::string& bytes) {
    if (bytes.size() < rad_header_size ||
        bytes.compare(0, rad_checked_signature_size, rad_signature, rad_checked_signature_size) !=
            0) {
        refuse(release.where("tune"), "tune: " + path.string() + " is no RAD module");
        return;
    }
    const uint8_t version = static_cast<uint8_t>(bytes[rad_version_offset]);
    if (version != rad_version_1_0) {
        char found[64];
        std::snprintf(found, sizeof found, "version %X.%X (version byte %02Xh)", version >> 4,
                      version & 0x0F, version);
        refuse(release.where("tune"), "tune: " + path.string() + " is a RAD module of " + found +
                                          "; the installer plays RAD 1.0 (10h) only");
    }
}

// The screens, the product line, the DOS start command and the tune, staged for the private
// build; each note is printed as it is found, the build waits for all.
void stage_assets(const Release& release, Plan& plan) {
    const fs::path& assets = plan.assets;
    std::string why;
    if (!private_folder(assets, &why)) {
        refuse(assets.string(), why);
        return;
    }
    std::map<std::string, bool> staged;  // asset names written this run
    auto stage = [&](const std::string& name, const std::string& bytes) {
        if (!plan.conf_refused) stage_file(assets / name, bytes);
        staged[name] = true;
    };

    if (auto product = short_text(release, "product", demo_product(), product_width))
        stage(asset_name("asset-product"), *product);
    if (auto header = short_text(release, "header", demo_value("header"), header_cells)) {
        const fs::path menu = plan.tree / "screen/images/menu_screen.scr";
        auto layout = read_release_file(menu);
        std::string cells = *header + std::string(header_cells - header->size(), ' ');
        if (layout && !put_cells(*layout, 0, header_column, cells))
            refuse(menu.string(), "no header row");
        else if (layout)
            stage(asset_name("asset-menu"), *layout);
    }
    if (auto credits = release.file("credits")) {
        if (auto bytes = read_release_file(*credits)) {
            ConvertedText t = convert_text(*bytes, credits_width);
            // The panel has room for no more: a long line is refused here, not only reported.
            for (auto& n : t.notes) n.refused = true;
            bool ok = report_text(*credits, t);
            if (t.lines.size() > credits_lines) {
                refuse(credits->string() + ":" + std::to_string(credits_lines + 1),
                       "the credits hold at most " + std::to_string(credits_lines) +
                           " lines, this has " + std::to_string(t.lines.size()));
                ok = false;
            }
            auto layout = read_release_file(plan.tree / "screen/images/credits_panel.scr");
            // Lines 1 and 2 go to the panel's rows 3 and 4, lines 3 to 9 below the gap.
            for (int k = 0; ok && layout && k < credits_lines; ++k) {
                std::string line = k < static_cast<int>(t.lines.size()) ? t.lines[k] : "";
                line.resize(credits_width, ' ');
                put_cells(*layout, k < 2 ? 3 + k : 4 + k, 3, line);
            }
            if (ok && layout) stage(asset_name("asset-credits"), *layout);
        }
    } else if (release.has("tune") && !release.has("credits")) {
        warn(release.where("tune"), "the credits still name the demo's tune; give `credits`");
    }
    if (auto title = release.file("title")) {
        std::string ext = title->extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".ans" && ext != ".bin" && ext != ".scr") {
            refuse(release.where("title"),
                   "title: " + title->string() + " is no .ans, .bin or .scr file");
        } else if (auto bytes = read_release_file(*title)) {
            if (ext == ".ans") {
                check_art_width(*title, *bytes);
                show_sauce(*title, *bytes);
            }
            std::string name = asset_name("asset-title", ext);
            stage(name, *bytes);
            plan.staged_names[(assets / name).string()] = title->string();
        }
    }
    if (release.has("title-control")) {
        const std::string how = release.get("title-control", "");
        if (how != "keep" && how != "blank")
            refuse(release.where("title-control"),
                   "title-control: `" + how + "` is neither `keep` nor `blank`");
        else
            stage(asset_name("asset-title-control"), how);
    }
    if (release.has("title-rows")) {
        const std::string rows = release.get("title-rows", "");
        int first = -1, last = -1;
        char rest = 0;
        if (std::sscanf(rows.c_str(), "%d-%d%c", &first, &last, &rest) != 2 || first < 0 ||
            last < first || last - first + 1 > 25)
            refuse(release.where("title-rows"),
                   "title-rows: `" + rows + "` is not FIRST-LAST, at most 25 rows from 0 on");
        else
            stage(asset_name("asset-title-rows"),
                  std::to_string(first) + "-" + std::to_string(last));
    }
    if (auto tune = release.file("tune")) {
        if (auto bytes = read_release_file(*tune)) {
            // DOS-era modules have upper-case names: SONG.RAD is a module as song.rad is.
            const bool module = lower(tune->extension().string()) == ".rad";
            if (module) check_module_header(release, *tune, *bytes);
            std::string name = asset_name("asset-tune", module ? ".rad" : ".txt");
            stage(name, *bytes);
            plan.staged_names[(assets / name).string()] = tune->string();
        }
    }
    // The hosted farewell names the hosted program, built in; install.dat holds the DOS one.
    if (auto host_start = short_text(release, "start", demo_value("start"), 255))
        stage(asset_name("asset-host-start"), *host_start);
    // What an earlier run staged and this one does not is the demo's again.
    // Entries are removed, never followed: a link goes, what it points at stays. A refused
    // release prunes nothing.
    if (errors) return;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(assets, ignored))
        if (!staged.count(entry.path().filename().string())) fs::remove_all(entry.path(), ignored);
}

// The text files, checked and converted before anything is built.
void check_texts(const Release& release, Plan& plan) {
    for (auto [key, name] : {std::pair{"info", "mvk.nfo"}, std::pair{"list", "mvk-rel.lst"}}) {
        fs::path path = plan.tree / "demo" / name;
        if (release.has(key)) {
            auto p = release.file(key);
            if (!p) continue;
            path = *p;
        }
        auto bytes = read_release_file(path);
        if (!bytes) continue;
        ConvertedText t = convert_text(*bytes);
        // The demo's own texts are code page 437 already; nothing to say about them.
        if (!release.has(key)) t.was_utf8 = true;
        if (report_text(path, t)) plan.texts[name] = t.bytes;
    }
}

bool is_dos_name(const std::string& name) {
    return dos_name_fault(name.data(), static_cast<uint16_t>(std::min<size_t>(
                                           name.size(), 0xFFFF))) == DosNameFault::none;
}

// Why the release cannot be shipped for DOS, or empty when it can: the DOS folder holds only
// names DOS can take, and an extractor that can unpack the release's archives.
std::string why_no_dos_folder(const Release& release, const Plan& plan) {
    if (plan.extractor && !plan.dos_extractor)
        return "`extractor` is the release's own and no `dos-extractor` is given (" +
               release.where("extractor") +
               "); the demo's XTR.EXE unpacks tar archives only, so it cannot stand in for it";
    if (!plan.extractor_name.empty() && !is_dos_name(plan.extractor_name + ".EXE"))
        return "the extractor `" + plan.extractor_name + "` (" + release.where("template") +
               ") is no DOS program name of at most 8 characters";
    for (const std::string& name : plan.archive_names)
        if (!is_dos_name(name))
            return "archive `" + name + "` (" + release.where("archives") +
                   ") is no DOS name of 8 + 3 characters; DOS cannot open it";
    return "";
}

// install.dat holds each archive's name for the extractor: refused here, on the archives
// line, rather than by mkinstall after the build.
void check_archive_names(const Release& release, const Plan& plan) {
    if (plan.demo_archives) return;
    for (const std::string& name : plan.archive_names) {
        const std::string what = "archives: `" + name + "` ";
        switch (archive_name_fault(name.data(),
                                   static_cast<uint16_t>(std::min<size_t>(name.size(), 0xFFFF)))) {
            case ArchiveNameFault::none:
                break;
            case ArchiveNameFault::empty:
                refuse(release.where("archives"), "archives: an empty name");
                break;
            case ArchiveNameFault::too_long:
                refuse(release.where("archives"), what + "has " + std::to_string(name.size()) +
                                                      " characters; install.dat holds at most 12");
                break;
            case ArchiveNameFault::holds_control:
                refuse(release.where("archives"),
                       what + "holds a control character; the installer refuses it");
                break;
            case ArchiveNameFault::splits:
                refuse(release.where("archives"),
                       what +
                           "holds a blank or a double quote; the extractor would not get it "
                           "as one argument");
                break;
        }
    }
}

// Every name in OUT once: two files that would take one name in a folder (compared as DOS
// compares names, without case) are refused, naming both, before anything is written.
void check_names_clash(const Release& release, const Plan& plan) {
    struct Named {
        std::string name;
        std::string what;
    };
    std::vector<Named> names = {
        {"install.dat", "the installation script"},
        {"INSTALL.SUM", "the installation's check sums"},
        {"mvk.nfo", "the release information (`info`)"},
        {"mvk-rel.lst", "the release list (`list`)"},
        {"mvkinstall", "the hosted installer"},
        {"INSTALL.EXE", "the DOS installer"},
    };
    if (!plan.extractor_name.empty())
        names.push_back({plan.extractor_name + ".exe",
                         "the extractor named by `template` (" + release.where("template") + ")"});
    for (const std::string& name : plan.archive_names)
        names.push_back({name, "an archive (" + release.where("archives") + ")"});
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (upper(names[i].name) != upper(names[j].name)) continue;
            refuse(release.conf.string(), "`" + names[i].name + "`, " + names[i].what +
                                              ", takes the name of `" + names[j].name + "`, " +
                                              names[j].what +
                                              "; every file of the release "
                                              "needs a name of its own");
            break;
        }
    }
}

// A file member of a tar archive: its path as stored.
struct TarMember {
    std::string name;
};

uint64_t octal_field(const unsigned char* field, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width && field[i] >= '0' && field[i] <= '7'; ++i)
        v = v * 8 + (field[i] - '0');
    return v;
}

// The file members of a ustar archive, reading only its headers; nothing when it is no tar
// archive.
std::optional<std::vector<TarMember>> tar_members(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::vector<TarMember> members;
    unsigned char block[512];
    bool valid = true;
    while (valid) {
        if (std::fread(block, 1, sizeof block, f) != sizeof block) {
            valid = false;
            break;
        }
        bool zero = true;
        for (unsigned char b : block) zero = zero && b == 0;
        if (zero) break;
        uint64_t sum = 0;
        for (size_t i = 0; i < sizeof block; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
        if (sum != octal_field(block + 148, 8) || std::memcmp(block + 257, "ustar", 5) != 0) {
            valid = false;
            break;
        }
        const uint64_t size = octal_field(block + 124, 12);
        const char type = static_cast<char>(block[156]);
        std::string name(reinterpret_cast<const char*>(block),
                         strnlen(reinterpret_cast<const char*>(block), 100));
        std::string prefix(reinterpret_cast<const char*>(block + 345),
                           strnlen(reinterpret_cast<const char*>(block + 345), 155));
        if (!prefix.empty()) name = prefix + "/" + name;
        if (type == '0' || type == '\0' || type == '7') members.push_back({name});
        const uint64_t skip = (size + 511) / 512 * 512;
        if (std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) valid = false;
    }
    std::fclose(f);
    if (!valid) return std::nullopt;
    return members;
}

// With the demo's XTR.EXE on DOS, every archive member gets the name DOS cuts it to: the
// DOS name of each long name is told, and two members that would take one DOS name are
// refused, naming both, since the second would be lost on DOS. An archive XTR.EXE cannot
// unpack leaves the release without a DOS folder.
void check_dos_member_names(const Release& release, Plan& plan) {
    if (!plan.no_dos_folder.empty() || plan.demo_archives) return;
    if (plan.dos_extractor) {
        warn(release.where("dos-extractor"),
             "the DOS names of the archives' members are not checked: the DOS extractor is the "
             "release's own; make sure no two of them take one 8.3 name on DOS");
        return;
    }
    struct Taken {
        std::string member, archive;
        bool cut;
    };
    std::map<std::string, Taken> taken;  // by DOS name
    for (size_t i = 0; i < plan.archives.size(); ++i) {
        const std::string& archive = plan.archive_names[i];
        auto members = tar_members(plan.archives[i]);
        if (!members) {
            plan.no_dos_folder = "archive `" + archive + "` (" + release.where("archives") +
                                 ") is no tar archive, and the demo's XTR.EXE unpacks only "
                                 "those; give a `dos-extractor` for it";
            return;
        }
        for (const TarMember& m : *members) {
            char dos[1024];
            uint16_t length = 0;
            const bool cut = cut_to_dos_name(
                m.name.data(), static_cast<uint16_t>(std::min<size_t>(m.name.size(), 0xFFFF)), dos,
                sizeof dos, &length);
            std::string dos_name(dos, length);
            std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
            if (cut)
                std::cout << "mkrelease: " << archive << ": " << m.name << " is " << dos_name
                          << " on DOS\n";
            auto [at, fresh] = taken.try_emplace(dos_name, Taken{m.name, archive, cut});
            if (fresh || (!cut && !at->second.cut)) continue;
            refuse(release.where("archives"),
                   "archives: `" + at->second.member + "` (" + at->second.archive + ") and `" +
                       m.name + "` (" + archive + ") both take the DOS name " + dos_name +
                       ": on DOS the second would overwrite the first; rename one of them");
        }
    }
}

// The archives, the extractors and install.dat's texts.
void check_install_script(const Release& release, Plan& plan) {
    for (const auto& name : words(release.get("archives", ""))) {
        fs::path p = release.source / name;
        if (!fs::is_regular_file(p))
            refuse(release.where("archives"), "archives: no file " + p.string());
        plan.archives.push_back(p);
    }
    if (plan.demo_archives) {
        plan.archive_names = words(demo_value("archives"));
    } else {
        for (const auto& a : plan.archives) plan.archive_names.push_back(a.filename().string());
    }
    plan.extractor = release.file("extractor");
    plan.dos_extractor = release.file("dos-extractor");
    // install.dat holds code page 437 as the farewell shows it.
    plan.templ = short_text(release, "template", demo_value("template"), 255).value_or("");
    plan.program = short_text(release, "program", demo_value("program"), 255).value_or("");
    // The DOS program: the demo's, or the release's own start.
    const std::string dos_fallback =
        plan.demo_archives ? demo_value("dos-start") : release.get("start", demo_value("start"));
    plan.start = short_text(release, "dos-start", dos_fallback, 255).value_or("");
    const CommandTemplate split =
        split_command_template(plan.templ.data(), static_cast<uint16_t>(plan.templ.size()));
    plan.extractor_name = plan.templ.substr(
        split.program.start, std::min<size_t>(split.program.length, plan.templ.size()));
    if (!template_ships(split))
        refuse(release.where("template"), "template: " + template_problem(split, plan.templ));
    check_archive_names(release, plan);
    check_names_clash(release, plan);
    plan.no_dos_folder = why_no_dos_folder(release, plan);
    check_dos_member_names(release, plan);
    if (!plan.no_dos_folder.empty())
        warn(release.conf.string(), "no DOS folder: " + plan.no_dos_folder);
}

// Tells why the private build failed: the release's fault where the build names one of its
// files, the build's otherwise.
void report_build_failure(const Release& release, const Plan& plan, const fs::path& log) {
    std::string text = slurp(log).value_or("");
    if (text.find("does not fit its 64 KiB segment") != std::string::npos) {
        long over = dos_overflow(plan.build / "tree/dos/dos_install.map");
        std::string what = release.has("tune") ? release.where("tune") : release.conf.string();
        // The module's size tells, not the tune text's: and how much of it would fit.
        std::string size;
        std::error_code ec;
        const fs::path built = plan.tree_build() / "generated/music/tune.rad";
        for (const std::string& n : words(demo_value("asset-tune"))) {
            const fs::path staged = plan.assets / n;
            auto original = plan.staged_names.find(staged.string());
            if (!fs::exists(staged) || original == plan.staged_names.end()) continue;
            const bool from_text = fs::path(n).extension() != ".rad";
            const uintmax_t bytes = fs::file_size(from_text ? built : staged, ec);
            if (ec) continue;
            const long fits = static_cast<long>(bytes) - over;
            size = " (" + original->second + (from_text ? " builds a module of " : " is ") +
                   std::to_string(bytes) + " bytes; at most " +
                   std::to_string(fits > 0 ? fits : 0) + " fit)";
        }
        refuse(what, "INSTALL.EXE does not fit the DOS build's 64 KiB: " + std::to_string(over) +
                         " bytes over" + size);
        return;
    }
    // The image and tune makers name the file and line of what they cannot use; crunch's
    // advice is given as the release.conf key that takes it.
    std::string shown = with_source_names(text, plan.staged_names);
    const std::string rows_advice = "take 25 of them with --rows=FIRST-LAST";
    for (size_t at = shown.find(rows_advice); at != std::string::npos;
         at = shown.find(rows_advice, at))
        shown.replace(at, rows_advice.size(),
                      "take 25 of them with `title-rows = FIRST-LAST` in " + release.conf.string());
    const std::string option_advice = "--control=keep draws that glyph, --control=blank a blank";
    for (size_t at = shown.find(option_advice); at != std::string::npos;
         at = shown.find(option_advice, at))
        shown.replace(at, option_advice.size(),
                      "`title-control = keep` in " + release.conf.string() +
                          " draws that glyph, `title-control = blank` a blank");
    std::istringstream lines(shown);
    std::string line;
    while (std::getline(lines, line)) {
        for (const char* maker : {"crunch: ", "radtune: "}) {
            size_t at = line.find(maker);
            if (at == std::string::npos) continue;
            std::cerr << "mkrelease: " << line.substr(at + std::strlen(maker)) << "\n";
            ++errors;
        }
    }
    if (errors) return;
    // The end of the log says what went wrong; all of it is kept in the file.
    size_t from = shown.size();
    for (int n = 0; n < 40 && from > 0; ++n) from = shown.rfind('\n', from - 1);
    if (from == std::string::npos) from = 0;
    std::cerr << shown.substr(from) << "mkrelease: the build failed (log: " << log.string()
              << ")\n";
    ++errors;
}

// Is there an executable of this name in a folder of PATH?
bool program_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest = path;
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        std::error_code ignored;
        if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ignored))
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// Does the tree's cache hold these settings already (NAME:TYPE=VALUE lines)? Then the
// configure step has nothing to do: the build configures again by itself when the sources or
// the assets folder change.
bool cache_holds(const fs::path& cache,
                 const std::vector<std::pair<std::string, std::string>>& settings) {
    std::ifstream in(cache);
    if (!in) return false;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':'), equals = line.find('=');
        if (colon == std::string::npos || equals == std::string::npos || colon > equals) continue;
        values[line.substr(0, colon)] = line.substr(equals + 1);
    }
    for (const auto& [name, value] : settings) {
        const auto found = values.find(name);
        if (found == values.end() || found->second != value) return false;
    }
    return true;
}

// The folder the web page takes the release's files from: the DOS one where there is one.
fs::path web_release_folder(const Plan& plan, const fs::path& out) {
    return plan.no_dos_folder.empty() ? out / "dos" : out / "linux";
}

// The private build: only the installer, INSTALL.EXE and the tools mkrelease uses, and with
// --web what the page is made of (the page itself once OUT holds the release). A new tree
// is built with Ninja where it is installed (a fresh build in less than half the time of
// make's, and a build with nothing to do at once); a tree keeps the generator it was made with.
bool build_installers(const Release& release, const Plan& plan, const Options& options) {
    const bool preview = options.preview;
    const fs::path log = plan.build / "build.log";
    fs::remove(log);
    std::vector<std::pair<std::string, std::string>> settings = {
        {"MVK_BUILD_TESTS", "OFF"},
        {"MVK_BUILD_DOS", "ON"},
        {"MVK_MUSIC_MODULE", ""},
        {"MVK_RELEASE_ASSETS", plan.assets.string()},
        {"MVK_BUILD_WEB", options.web ? "ON" : "OFF"}};
    if (options.web) {
        settings.push_back({"MVK_WEB_RELEASE", web_release_folder(plan, options.out).string()});
        // The page's title is the product line, staged in code page 437.
        std::string title;
        const fs::path product = plan.assets / asset_name("asset-product");
        std::string unread;
        for (char c : tool::read_file(product.string(), &unread).value_or(""))
            append_utf8(title, cp437_to_unicode(static_cast<uint8_t>(c)));
        settings.push_back({"MVK_WEB_TITLE", title});
    }
    std::vector<std::string> configure = {"cmake", "-S", plan.tree.string(), "-B",
                                          plan.tree_build().string()};
    for (const auto& [name, value] : settings) configure.push_back("-D" + name + "=" + value);
    const fs::path cache = plan.tree_build() / "CMakeCache.txt";
    std::vector<std::pair<std::string, std::string>> in_force = settings;
    in_force.push_back({"CMAKE_HOME_DIRECTORY", plan.tree.string()});
    const bool configured = cache_holds(cache, in_force);
    if (!fs::exists(cache)) {
        configure.push_back("-DCMAKE_BUILD_TYPE=Release");
        if (program_on_path("ninja")) configure.insert(configure.end(), {"-G", "Ninja"});
    }
    std::vector<std::string> targets = {"mvkinstall", "dos_install", "dos_xtr", "mkinstall",
                                        "demo_release"};
    if (preview) targets.push_back("mvkpreview");
    std::vector<std::string> make = {"cmake", "--build", plan.tree_build().string(), "-j8",
                                     "--target"};
    make.insert(make.end(), targets.begin(), targets.end());
    std::cout << "mkrelease: building the installer in " << plan.tree_build().string() << "\n"
              << std::flush;
    if ((configured || run(configure, log) == 0) && run(make, log) == 0) return true;
    report_build_failure(release, plan, log);
    return false;
}

// install.dat, by mkinstall: what it refuses leaves OUT unmade.
bool write_install_dat(const Release& release, const Plan& plan) {
    // mkinstall looks for the archives next to the install.dat it writes: links stand in.
    fs::remove_all(plan.dat_folder());
    fs::create_directories(plan.dat_folder());
    for (size_t i = 0; i < plan.archive_names.size(); ++i) {
        const fs::path target = plan.demo_archives
                                    ? plan.tree_build() / "demo-release" / plan.archive_names[i]
                                    : fs::absolute(plan.archives[i]);
        std::error_code ignored;
        fs::create_symlink(target, plan.dat_folder() / plan.archive_names[i], ignored);
    }
    std::vector<std::string> create = {(plan.tree_build() / "tools/mkinstall/mkinstall").string(),
                                       "create",
                                       "-o",
                                       (plan.dat_folder() / "install.dat").string(),
                                       "-t",
                                       plan.templ,
                                       "-p",
                                       plan.program,
                                       "-s",
                                       plan.start};
    for (const auto& a : plan.archive_names) create.push_back(a);
    if (run(create) == 0) return true;
    refuse(release.where("template"), "install.dat refused (see above)");
    return false;
}

// OUT/linux: mvkinstall, the hosted extractor, install.dat, the texts and the archives.
void assemble_linux_folder(const Plan& plan, const fs::path& folder) {
    fs::create_directories(folder);
    copy_to(plan.dat_folder() / "install.dat", folder / "install.dat");
    for (const auto& [name, bytes] : plan.texts)
        if (!write_file(folder / name, bytes)) refuse((folder / name).string(), "cannot write it");
    if (plan.demo_archives) {
        for (const auto& name : plan.archive_names)
            copy_to(plan.tree_build() / "demo-release" / name, folder / name);
    } else {
        for (const auto& a : plan.archives) copy_to(a, folder / a.filename());
    }
    const fs::path extractor = folder / (plan.extractor_name + ".exe");
    copy_to(plan.extractor ? *plan.extractor : plan.tree / "demo/xtr.exe", extractor);
    fs::permissions(extractor,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    copy_to(plan.tree_build() / "machine/host/mvkinstall", folder / "mvkinstall");
}

// OUT/dos: the same release under the upper-case 8.3 names DOS shows, with INSTALL.EXE and
// the DOS extractor.
void assemble_dos_folder(const Plan& plan, const fs::path& folder) {
    fs::create_directories(folder);
    copy_to(plan.dat_folder() / "install.dat", folder / "INSTALL.DAT");
    for (const auto& [name, bytes] : plan.texts)
        if (!write_file(folder / upper(name), bytes))
            refuse((folder / upper(name)).string(), "cannot write it");
    for (size_t i = 0; i < plan.archive_names.size(); ++i) {
        const fs::path from = plan.demo_archives
                                  ? plan.tree_build() / "demo-release" / plan.archive_names[i]
                                  : plan.archives[i];
        copy_to(from, folder / upper(plan.archive_names[i]));
    }
    copy_to(plan.dos_extractor ? *plan.dos_extractor : plan.tree_build() / "dos/XTR.EXE",
            folder / (upper(plan.extractor_name) + ".EXE"));
    copy_to(plan.tree_build() / "dos/INSTALL.EXE", folder / "INSTALL.EXE");
}

// OUT/web/: the release's web page, made from the release's files in OUT.
bool make_web_page(const Plan& plan, const fs::path& out) {
    std::cout << "mkrelease: building the web page\n" << std::flush;
    const fs::path log = plan.build / "build.log";
    std::vector<std::string> page = {"cmake", "--build",  plan.tree_build().string(),
                                     "-j8",   "--target", "mvk_web"};
    if (run(page, log) != 0) {
        std::string unread;
        const std::string text = tool::read_file(log.string(), &unread).value_or("");
        size_t from = text.size();
        for (int n = 0; n < 40 && from > 0; ++n) from = text.rfind('\n', from - 1);
        if (from == std::string::npos) from = 0;
        std::cerr << text.substr(from)
                  << "mkrelease: the web page's build failed (log: " << log.string() << ")\n";
        return false;
    }
    std::error_code failed;
    fs::remove_all(out / "web", failed);
    fs::copy(plan.tree_build() / "web", out / "web", fs::copy_options::recursive, failed);
    if (failed) {
        std::cerr << "mkrelease: cannot write " << (out / "web").string() << ": "
                  << failed.message() << "\n";
        return false;
    }
    return true;
}

// OUT/preview/: a picture of every screen, taken in the Linux folder as the user would see
// them.
bool make_previews(const Plan& plan, const fs::path& out) {
    fs::create_directories(out / "preview");
    std::string previewer = (plan.tree_build() / "tools/preview/mvkpreview").string();
    const fs::path release = out / "linux";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(release.c_str()) != 0) _exit(127);
        execl(previewer.c_str(), previewer.c_str(), (out / "preview").c_str(),
              static_cast<char*>(nullptr));
        std::fprintf(stderr, "mkrelease: cannot run %s\n", previewer.c_str());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "mkrelease: the preview failed\n";
        return false;
    }
    return true;
}

// INSTALL.SUM in both folders: the archives as they ship, and the space the installation
// takes, measured by installing the Linux folder once with its own hosted installer and
// extractor (the check), or summed from the archives' members without it. A release that
// does not install is refused with what the installer and the extractor said, and OUT is
// emptied again. The names are install.dat's, which both machines match without case.
bool check_and_sum(const Plan& plan, const fs::path& out, bool check) {
    const fs::path linux_folder = out / "linux";
    std::vector<fs::path> shipped;
    for (const std::string& name : plan.archive_names) shipped.push_back(linux_folder / name);
    uint64_t space = 0;
    if (check) {
        // The installer reads the sums as it will in the field; the space is not known yet.
        const std::string preliminary = install_sum_text(shipped, 0);
        std::cout << "mkrelease: installing the release once with its own mvkinstall --install\n"
                  << std::flush;
        CheckInstall c = check_install(linux_folder, preliminary);
        if (!c.installed) {
            std::cerr << c.output << "mkrelease: the release does not install ("
                      << (c.exit_code < 0
                              ? std::string("mvkinstall --install did not finish")
                              : "mvkinstall --install ended with " + std::to_string(c.exit_code))
                      << "); nothing is left in " << out.string() << "\n";
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(out, ignored))
                fs::remove_all(entry.path(), ignored);
            return false;
        }
        std::cout << "mkrelease: it installed " << c.files << (c.files == 1 ? " file" : " files")
                  << " of " << c.bytes << " bytes, " << c.space << " bytes on disk\n";
        space = c.space;
    } else {
        for (const fs::path& a : shipped) {
            uint64_t members = 0;
            std::error_code ec;
            // An archive we cannot look into counts as its own size.
            space += tar_member_space(a, &members) ? members : in_blocks(fs::file_size(a, ec));
        }
    }
    const std::string sums = install_sum_text(shipped, space);
    for (const char* folder : {"linux", "dos"}) {
        if (!fs::is_directory(out / folder)) continue;
        const fs::path file = out / folder / install_sum_name;
        if (sums.empty() || !write_file(file, sums)) {
            refuse(file.string(), "cannot write it");
            return false;
        }
    }
    return true;
}

void report_ready(const Plan& plan, const fs::path& out) {
    std::cout << "mkrelease: " << out.string() << " is ready: zip " << (out / "linux").string()
              << " for Linux";
    if (plan.no_dos_folder.empty())
        std::cout << " and " << (out / "dos").string() << " for DOS, each as it stands";
    else
        std::cout << " as it stands (no DOS folder, see above)";
    std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> code = parse_arguments(argc, argv, options)) return *code;
    Plan plan;
    Release release;
    release.source = options.source;
    release.conf = release.source / "release.conf";
    if (!read_release_assets(plan.tree / "formats/release_assets.conf")) return exit_refused;
    if (!read_conf(release)) return exit_refused;
    // With release.conf refused everything is still checked, but nothing is staged or removed.
    plan.conf_refused = errors > 0;
    bool fresh_tree = false;
    if (!choose_build_tree(options, &fresh_tree)) return exit_refused;
    // A build tree of mkdtemp's is this run's alone, and goes with it.
    struct RemoveFresh {
        const fs::path& tree;
        bool fresh;
        ~RemoveFresh() {
            std::error_code ignored;
            if (fresh) fs::remove_all(tree, ignored);
        }
    } remove_fresh{options.build, fresh_tree};
    plan.build = options.build;
    plan.assets = plan.build / "assets";
    plan.demo_archives = !release.has("archives");

    stage_assets(release, plan);
    check_texts(release, plan);
    check_install_script(release, plan);
    if (errors) return exit_refused;

    if (!build_installers(release, plan, options)) return exit_refused;
    if (!write_install_dat(release, plan)) return exit_refused;
    assemble_linux_folder(plan, options.out / "linux");
    if (plan.no_dos_folder.empty()) assemble_dos_folder(plan, options.out / "dos");
    if (errors) return exit_refused;
    if (options.preview && !make_previews(plan, options.out)) return exit_refused;
    if (!check_and_sum(plan, options.out, options.check)) return exit_refused;
    if (options.web && !make_web_page(plan, options.out)) return exit_refused;
    report_ready(plan, options.out);
    return tool::exit_done;
}
