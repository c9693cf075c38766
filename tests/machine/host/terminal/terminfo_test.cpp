// The terminfo reader on compiled entries of our own and on this machine's database, and the
// capabilities the front end takes from them or from its built-in table.
#include "machine/host/terminal/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

using namespace terminal;

// A compiled entry: bools and numbers by index (numbers -1 absent), strings by index
// (nullopt absent).
struct EntrySource {
    std::string names = "test|a test terminal";
    std::vector<bool> bools;
    std::vector<int> numbers;
    std::vector<std::optional<std::string>> strings;
    bool wide_numbers = false;
};

void put_short(std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

std::string compile(const EntrySource& e) {
    std::string table;
    std::vector<int> offsets;
    for (const auto& s : e.strings) {
        if (!s) {
            offsets.push_back(-1);
            continue;
        }
        offsets.push_back(static_cast<int>(table.size()));
        table += *s;
        table += '\0';
    }
    std::string out;
    put_short(out, e.wide_numbers ? 01036 : 0432);
    put_short(out, static_cast<int>(e.names.size() + 1));
    put_short(out, static_cast<int>(e.bools.size()));
    put_short(out, static_cast<int>(e.numbers.size()));
    put_short(out, static_cast<int>(e.strings.size()));
    put_short(out, static_cast<int>(table.size()));
    out += e.names;
    out += '\0';
    for (bool b : e.bools) out += static_cast<char>(b ? 1 : 0);
    if (out.size() % 2) out += '\0';
    for (int n : e.numbers) {
        put_short(out, n);
        if (e.wide_numbers) put_short(out, n < 0 ? 0xFFFF : 0);
    }
    for (int o : offsets) put_short(out, o);
    return out + table;
}

// An xterm-like entry: bce, 256 colours, cup, smcup, civis, csr, indn, rin, rep and ri in
// their places.
EntrySource xterm_like() {
    EntrySource e;
    e.bools.assign(37, false);
    e.bools[28] = true;
    e.numbers.assign(15, -1);
    e.numbers[13] = 256;
    e.strings.assign(131, std::nullopt);
    e.strings[3] = "\x1b[%i%p1%d;%p2%dr";
    e.strings[10] = "\x1b[%i%p1%d;%p2%dH";
    e.strings[13] = "\x1b[?25l";
    e.strings[28] = "\x1b[?1049h";
    e.strings[109] = "\x1b[%p1%dS";
    e.strings[113] = "\x1b[%p1%dT";
    e.strings[121] = "%p1%c\x1b[%p2%{1}%-%db";
    e.strings[130] = "\x1bM$<5>";
    return e;
}

bool parse(const std::string& bytes, TerminfoEntry* entry) {
    return parse_terminfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), entry);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Terminfo, ParsesBothFormats) {
    for (bool wide : {false, true}) {
        EntrySource source = xterm_like();
        source.wide_numbers = wide;
        source.names = "odd";  // four bytes with its NUL, 37 bools: padding before the numbers
        TerminfoEntry entry;
        ASSERT_TRUE(parse(compile(source), &entry)) << wide;
        EXPECT_TRUE(entry.back_color_erase);
        EXPECT_EQ(entry.max_colors, 256);
        EXPECT_EQ(entry.cursor_address, "\x1b[%i%p1%d;%p2%dH");
        EXPECT_EQ(entry.enter_ca_mode, "\x1b[?1049h");
        EXPECT_EQ(entry.repeat_char, "%p1%c\x1b[%p2%{1}%-%db");
        TerminalCaps caps = terminal_caps_from_entry("test", &entry);
        EXPECT_TRUE(caps.cursor_address && caps.alternate_screen && caps.cursor_visibility &&
                    caps.scroll_region && caps.colors && caps.repeat && caps.erase_line);
        EXPECT_TRUE(caps.reverse_index && caps.scroll_by_count) << "ri with its padding";
    }
}

TEST(Terminfo, AbsentCancelledAndBrokenCapabilities) {
    EntrySource source = xterm_like();
    source.strings[10] = std::nullopt;  // absent
    std::string bytes = compile(source);
    // Cancelled (-2) smcup, civis pointing past the table.
    size_t strings_at = 12 + source.names.size() + 1 + source.bools.size();
    strings_at += strings_at % 2 + source.numbers.size() * 2;
    bytes[strings_at + 28 * 2] = static_cast<char>(0xFE);
    bytes[strings_at + 28 * 2 + 1] = static_cast<char>(0xFF);
    bytes[strings_at + 13 * 2] = static_cast<char>(0x00);
    bytes[strings_at + 13 * 2 + 1] = static_cast<char>(0x7F);
    TerminfoEntry entry;
    ASSERT_TRUE(parse(bytes, &entry));
    EXPECT_EQ(entry.cursor_address, "");
    EXPECT_EQ(entry.enter_ca_mode, "");
    EXPECT_EQ(entry.cursor_invisible, "");
    TerminalCaps caps = terminal_caps_from_entry("test", &entry);
    EXPECT_FALSE(caps.cursor_address);
    EXPECT_FALSE(caps.alternate_screen);
    EXPECT_FALSE(caps.cursor_visibility);

    // A string without its NUL at the end of the table is absent.
    EntrySource last;
    last.strings = {std::nullopt, std::nullopt, std::nullopt, std::string("x")};
    std::string unterminated = compile(last);
    unterminated.pop_back();
    unterminated[10] = 1;  // the table is one byte long now
    ASSERT_TRUE(parse(unterminated, &entry));
    EXPECT_EQ(entry.change_scroll_region, "");

    // Every cut of a whole entry, and other magic numbers, are refused or read within bounds.
    std::string whole = compile(xterm_like());
    for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(parse(whole.substr(0, n), &entry)) << n;
    std::string other = whole;
    other[0] = 0x1B;
    EXPECT_FALSE(parse(other, &entry));
    std::string negative = whole;
    negative[5] = static_cast<char>(0x80);  // a negative bool count
    EXPECT_FALSE(parse(negative, &entry));
}

// What is built in agrees with this machine's database wherever both know a terminal: a
// machine without the database draws as one with it.
TEST(Terminfo, BuiltInTableMatchesTheDatabase) {
    int compared = 0;
    for (const char* term : {"xterm", "xterm-256color", "screen", "screen-256color", "tmux",
                             "tmux-256color", "rxvt", "rxvt-unicode", "rxvt-unicode-256color",
                             "linux", "vt100", "vt102", "vt220", "ansi", "dumb"}) {
        TerminfoEntry entry;
        if (!read_terminfo(term, &entry)) continue;
        ++compared;
        TerminalCaps from_db = terminal_caps_from_entry(term, &entry);
        TerminalCaps built_in = terminal_caps_from_entry(term, nullptr);
        EXPECT_EQ(from_db.cursor_address, built_in.cursor_address) << term;
        EXPECT_EQ(from_db.alternate_screen, built_in.alternate_screen) << term;
        EXPECT_EQ(from_db.cursor_visibility, built_in.cursor_visibility) << term;
        EXPECT_EQ(from_db.scroll_region, built_in.scroll_region) << term;
        EXPECT_EQ(from_db.reverse_index, built_in.reverse_index) << term;
        EXPECT_EQ(from_db.scroll_by_count, built_in.scroll_by_count) << term;
        EXPECT_EQ(from_db.repeat, built_in.repeat) << term;
        EXPECT_EQ(from_db.erase_line, built_in.erase_line) << term;
        EXPECT_EQ(from_db.colors, built_in.colors) << term;
    }
    // ncurses-base, part of every Debian system, has most of them.
    EXPECT_GE(compared, 8);
}

TEST(Terminfo, CapabilitiesByName) {
    struct Row {
        const char* term;
        bool cursor_address, alternate_screen, colors, repeat, erase_line;
    } rows[] = {
        {"xterm-256color", true, true, true, true, true},
        {"xterm-no-such-entry", true, true, true, true, true},  // the family has both
        {"screen", true, true, true, false, false},
        {"tmux-256color", true, true, true, false, false},
        {"linux", true, false, true, false, true},
        {"vt100", true, false, false, false, false},
        {"vt320", true, false, false, false, false},
        {"dumb", false, false, false, false, false},
        {"no-such-terminal", true, true, true, false, false},
        {"", true, true, true, false, false},
    };
    unsetenv("TMUX");
    unsetenv("STY");
    TerminfoEntry mono;
    if (read_terminfo("xterm-mono", &mono)) {
        EXPECT_FALSE(terminal_caps_from_entry("xterm-mono", &mono).colors);
    }
    for (const Row& r : rows) {
        for (bool database : {true, false}) {
            TerminfoEntry entry;
            const bool found = database && read_terminfo(r.term, &entry);
            TerminalCaps caps = terminal_caps_from_entry(r.term, found ? &entry : nullptr);
            EXPECT_EQ(caps.cursor_address, r.cursor_address) << r.term << " " << database;
            EXPECT_EQ(caps.alternate_screen, r.alternate_screen) << r.term << " " << database;
            EXPECT_EQ(caps.colors, r.colors) << r.term << " " << database;
            EXPECT_EQ(caps.repeat, r.repeat) << r.term << " " << database;
            EXPECT_EQ(caps.erase_line, r.erase_line) << r.term << " " << database;
        }
        EXPECT_EQ(terminal_caps_from_environment(r.term, -1).repeat, r.repeat) << r.term;
    }
    // A multiplexer's TERM may name the outer terminal: tmux repeats ASCII only.
    setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    EXPECT_FALSE(terminal_caps_from_environment("xterm-256color", -1).repeat);
    EXPECT_TRUE(terminal_caps_from_environment("xterm-256color", -1).erase_line);
    unsetenv("TMUX");
}

TEST(Terminfo, WhereEntriesAreLookedFor) {
    TempFolder folder;
    const std::string own = folder.path().string() + "/own",
                      dirs = folder.path().string() + "/dirs";
    for (const std::string& d : {own, own + "/x", own + "/6d", dirs, dirs + "/x"})
        mkdir(d.c_str(), 0755);
    EntrySource plain;  // nothing at all: a dumb terminal
    plain.strings.assign(20, std::nullopt);
    write_file(own + "/x/xterm", compile(plain));
    write_file(own + "/6d/mine", compile(xterm_like()));  // the hexadecimal folder (macOS)
    write_file(dirs + "/x/xterm", compile(xterm_like()));
    mkfifo((own + "/x/xfifo").c_str(), 0644);
    write_file(folder.path().string() + "/planted", compile(plain));

    setenv("TERMINFO", own.c_str(), 1);
    setenv("HOME", folder.path().c_str(), 1);
    TerminfoEntry entry;
    ASSERT_TRUE(read_terminfo("xterm", &entry));  // $TERMINFO first
    EXPECT_EQ(entry.cursor_address, "");
    ASSERT_TRUE(read_terminfo("mine", &entry));
    EXPECT_EQ(entry.max_colors, 256);
    EXPECT_FALSE(read_terminfo("xfifo", &entry));  // a FIFO is passed over, never waited on
    // Names that would leave the folders are never looked up.
    EXPECT_FALSE(read_terminfo("../planted", &entry));
    EXPECT_FALSE(read_terminfo("x/../../planted", &entry));
    EXPECT_FALSE(read_terminfo(".", &entry));

    unsetenv("TERMINFO");
    setenv("TERMINFO_DIRS", (dirs + ":").c_str(), 1);
    ASSERT_TRUE(read_terminfo("xterm", &entry));
    EXPECT_EQ(entry.max_colors, 256);
    const bool system_has_vt100 = [] {
        struct stat s;
        return stat("/lib/terminfo/v/vt100", &s) == 0 ||
               stat("/usr/share/terminfo/v/vt100", &s) == 0;
    }();
    // The empty member stands for the system's folders; without one they are not searched.
    EXPECT_EQ(read_terminfo("vt100", &entry), system_has_vt100);
    setenv("TERMINFO_DIRS", dirs.c_str(), 1);
    EXPECT_FALSE(read_terminfo("vt100", &entry));
    unsetenv("TERMINFO_DIRS");
}

}  // namespace
