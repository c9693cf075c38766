/*
 * Finds the compiled terminfo entry for a TERM name and boils it down to the yes-or-no
 * capabilities the drawing side asks about. A lookup runs from read_terminfo through the folder
 * helpers to parse_terminfo, which checks the layout before it takes any value out.
 * terminal_caps_from_entry then judges the entry, or, when there is none, a built-in row for the
 * terminal or its family. Nothing is kept between calls, and a failed lookup is an ordinary result
 * that leads to the built-in rows.
 */
#include "machine/host/terminal/terminfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace terminal {

namespace {

// The capabilities' places in the compiled entry, in the order every terminfo compiler keeps.
constexpr int bool_back_color_erase = 28;
constexpr int number_max_colors = 13;
// A string's place selects a two-byte offset, not the text itself: place 10 is read 20 bytes into
// the offset table, and that offset then points into the string table.
constexpr int string_change_scroll_region = 3;
constexpr int string_cursor_address = 10;
constexpr int string_cursor_invisible = 13;
constexpr int string_enter_ca_mode = 28;
constexpr int string_parm_index = 109;
constexpr int string_parm_rindex = 113;
constexpr int string_repeat_char = 121;
constexpr int string_scroll_reverse = 130;

// Octal, and stored low byte first: 0432 is 0x011A, so such a file begins with the bytes 1Ah 01h;
// 01036 is 0x021E, bytes 1Eh 02h.
constexpr int magic_16bit_numbers = 0432;
constexpr int magic_32bit_numbers = 01036;
// Six 16-bit values: the magic and the five counts that parse_terminfo reads.
constexpr size_t header_size = 12;
// Entries are a few kilobytes; anything much larger is not one.
constexpr size_t largest_entry = 64 * 1024;

// The sign matters: bytes FFh FFh give -1, and parse_terminfo takes negative counts as a bad file
// and negative offsets as an absent string.
int read_short(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Each byte is widened to unsigned before its shift, since a top byte of 80h or more shifted by 24
// would not fit a signed int.
long read_int(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// The name becomes the last part of a path and its first character names the subfolder, so it must
// not be empty. Refusing a leading dot also refuses "..".
bool readable_name(const char* term) {
    size_t length = std::strlen(term);
    return length > 0 && length < 256 && term[0] != '.' && !std::strchr(term, '/');
}

// Gives true only when the whole file was read; after a false the contents may be partly filled
// and must not be used.
bool read_small_file(const std::string& path, std::string* contents) {
    // Non-blocking, so that a FIFO planted in a search folder cannot hold the start.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info;
    // The checks are made on the open descriptor, so they hold for the very file that is read, and
    // the size is bounded before memory is taken for it.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
              static_cast<size_t>(info.st_size) <= largest_entry;
    if (ok) {
        contents->resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < contents->size()) {
            ssize_t n = read(fd, contents->data() + done, contents->size() - done);
            // An error or an early end, as when the file shrank after fstat, leaves done short of
            // the size and so fails the read.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == contents->size();
    }
    close(fd);
    return ok;
}

// The entry in one folder: under its first letter, or that letter in hexadecimal.
bool read_from_folder(const std::string& folder, const char* term, TerminfoEntry* entry) {
    // An empty folder would turn the path into one from the root, such as /x/xterm.
    if (folder.empty()) return false;
    static const char hex[] = "0123456789abcdef";
    // Unsigned, so that a character above 7Fh cannot give a negative index into hex. For "xterm"
    // the subfolders are "x" and then "78".
    const uint8_t first = static_cast<uint8_t>(term[0]);
    const std::string subfolders[] = {std::string(1, term[0]),
                                      std::string{hex[first >> 4], hex[first & 15]}};
    for (const std::string& sub : subfolders) {
        std::string contents;
        // A file that is missing or does not parse is passed over alike, and the next subfolder
        // gets its turn.
        if (!read_small_file(folder + "/" + sub + "/" + term, &contents)) continue;
        if (parse_terminfo(reinterpret_cast<const uint8_t*>(contents.data()), contents.size(),
                           entry)) {
            return true;
        }
    }
    return false;
}

constexpr const char* system_folders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                          "/usr/lib/terminfo"};

bool read_from_system_folders(const char* term, TerminfoEntry* entry) {
    for (const char* folder : system_folders) {
        if (read_from_folder(folder, term, entry)) return true;
    }
    return false;
}

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The ECMA-48 forms of the sequences this front end sends itself.
bool ecma_sequence(const std::string& s, char final) {
    // Only the introducer and the last character are compared; the parameters between are not
    // looked at. "\x1b[%i%p1%d;%p2%dr" passes for 'r', while a string with padding after its final
    // letter does not.
    return s.find("\x1b[") != std::string::npos && !s.empty() && s.back() == final;
}

// What the database says of the common terminals, for a machine without it.
struct KnownTerminal {
    const char* name;
    // The rows below fill these by position, so a change of order here must be made in every row.
    // The vt100 row, for one, has just cursor_address, scroll_region and reverse_index.
    bool cursor_address, alternate_screen, cursor_visibility, scroll_region, colors, repeat,
        erase_line, reverse_index, scroll_by_count;
};
constexpr KnownTerminal known_terminals[] = {
    {"xterm", true, true, true, true, true, true, true, true, true},
    {"screen", true, true, true, true, true, false, false, true, true},
    {"tmux", true, true, true, true, true, false, false, true, true},
    {"rxvt", true, true, true, true, true, false, true, true, false},
    {"rxvt-unicode", true, true, true, true, true, false, true, true, true},
    {"linux", true, false, true, true, true, false, true, true, false},
    {"vt100", true, false, false, true, false, false, false, true, false},
    {"vt102", true, false, false, true, false, false, false, true, false},
    {"vt220", true, false, true, true, false, false, false, true, false},
    {"ansi", true, false, false, false, true, true, false, false, true},
    {"dumb", false, false, false, false, false, false, false, false, false},
};

// The family a name belongs to, by the name its entries start with ("xterm-256color",
// "screen.xterm", "vt100-am", "vt320"); null for one of none.
const KnownTerminal* known_terminal(const char* term) {
    // Exact names come first: "dumb" has a row but no prefix below, and the call made for a family
    // name ends here.
    for (const KnownTerminal& known : known_terminals) {
        if (std::strcmp(term, known.name) == 0) return &known;
    }
    // The first matching prefix wins, so a longer one must stand before its own beginning: with
    // "rxvt" ahead, "rxvt-unicode-256color" would lose scroll_by_count.
    const struct {
        const char* prefix;
        const char* family;
    } families[] = {{"xterm", "xterm"}, {"screen", "screen"},
                    {"tmux", "tmux"},   {"rxvt-unicode", "rxvt-unicode"},
                    {"rxvt", "rxvt"},   {"linux", "linux"},
                    {"vt1", "vt100"},   {"vt2", "vt220"},
                    {"vt3", "vt220"},   {"vt4", "vt220"},
                    {"vt5", "vt220"},   {"ansi", "ansi"}};
    for (const auto& f : families) {
        if (starts_with(term, f.prefix)) return known_terminal(f.family);
    }
    return nullptr;
}

}  // namespace

// With neither an entry nor a known family, caps is returned as TerminalCaps initialises it. A
// null term counts as an empty name.
TerminalCaps terminal_caps_from_entry(const char* term, const TerminfoEntry* entry) {
    TerminalCaps caps;
    if (!term) term = "";
    const bool xterm = starts_with(term, "xterm");
    if (entry) {
        // For these three it is enough that the entry has the string. The scroll and repeat
        // strings below must also have the expected form.
        caps.cursor_address = !entry->cursor_address.empty();
        caps.alternate_screen = !entry->enter_ca_mode.empty();
        caps.cursor_visibility = !entry->cursor_invisible.empty();
        caps.scroll_region = ecma_sequence(entry->change_scroll_region, 'r');
        caps.reverse_index = entry->scroll_reverse.rfind("\x1bM", 0) == 0;  // padding may follow
        // One flag stands for both directions, so an entry with only one of the two strings does
        // not set it.
        caps.scroll_by_count =
            ecma_sequence(entry->parm_index, 'S') && ecma_sequence(entry->parm_rindex, 'T');
        // An entry without a color count holds -1 and so ends up without colors.
        caps.colors = entry->max_colors >= 8;
        caps.repeat = xterm || ecma_sequence(entry->repeat_char, 'b');
        caps.erase_line = xterm || entry->back_color_erase;
    } else if (const KnownTerminal* known = known_terminal(term)) {
        caps.cursor_address = known->cursor_address;
        caps.alternate_screen = known->alternate_screen;
        caps.cursor_visibility = known->cursor_visibility;
        caps.scroll_region = known->scroll_region;
        caps.reverse_index = known->reverse_index;
        caps.scroll_by_count = known->scroll_by_count;
        caps.colors = known->colors;
        caps.repeat = known->repeat;
        caps.erase_line = known->erase_line;
    }
    return caps;
}

TerminalCaps terminal_caps_from_environment(const char* term, int) {
    TerminfoEntry entry;
    const bool found = read_terminfo(term, &entry);
    TerminalCaps caps = terminal_caps_from_entry(term, found ? &entry : nullptr);
    // tmux sets TMUX and screen sets STY for the programs inside them. The repeat is then
    // withdrawn whatever TERM says, even for an xterm name, for which it was just switched on.
    if (std::getenv("TMUX") || std::getenv("STY")) caps.repeat = false;
    return caps;
}

// Leaves *entry alone unless the whole layout holds, so a caller can try another file with the
// same entry.
bool parse_terminfo(const uint8_t* data, size_t size, TerminfoEntry* entry) {
    if (size < header_size) return false;
    const int magic = read_short(data);
    if (magic != magic_16bit_numbers && magic != magic_32bit_numbers) return false;
    const size_t number_size = magic == magic_32bit_numbers ? 4 : 2;
    int counts[5];
    for (int i = 0; i < 5; ++i) {
        counts[i] = read_short(data + 2 + 2 * i);
        // Must come before the casts below, where -1 would turn into an enormous size.
        if (counts[i] < 0) return false;
    }
    const size_t names_size = static_cast<size_t>(counts[0]);
    const size_t bool_count = static_cast<size_t>(counts[1]);
    const size_t number_count = static_cast<size_t>(counts[2]);
    const size_t string_count = static_cast<size_t>(counts[3]);
    const size_t table_size = static_cast<size_t>(counts[4]);

    // The sections follow one another without gaps but for the even-byte step. With 10 bytes of
    // names, 29 booleans, 14 short numbers and 110 strings, the booleans start at 22, the numbers
    // at 52 (51 made even), the offsets at 80 and the string table at 300.
    const size_t bools = header_size + names_size;
    size_t numbers = bools + bool_count;
    if (numbers % 2) ++numbers;  // the numbers start on an even byte
    const size_t strings = numbers + number_count * number_size;
    const size_t table = strings + string_count * 2;
    // This one check covers every section, since the string table is the last of them; the readers
    // below then need only compare with their counts. Bytes after the table are ignored.
    if (table + table_size > size) return false;

    // An entry may hold fewer values than the places asked for; a place past the count reads as
    // absent here and in the two readers below.
    auto flag = [&](size_t i) { return i < bool_count && data[bools + i] == 1; };
    auto number = [&](size_t i) -> long {
        if (i >= number_count) return -1;
        const uint8_t* p = data + numbers + i * number_size;
        return number_size == 4 ? read_int(p) : read_short(p);
    };
    auto text = [&](size_t i) -> std::string {
        if (i >= string_count) return {};
        const int offset = read_short(data + strings + i * 2);
        if (offset < 0 || static_cast<size_t>(offset) >= table_size) return {};  // absent
        const char* start = reinterpret_cast<const char*>(data + table + offset);
        // The search for the terminating zero stops at the end of the table, and a string without
        // one counts as absent.
        const void* end = std::memchr(start, 0, table_size - static_cast<size_t>(offset));
        if (!end) return {};
        return std::string(start, static_cast<const char*>(end));
    };

    TerminfoEntry read;
    read.back_color_erase = flag(bool_back_color_erase);
    const long colors = number(number_max_colors);
    // The upper bound, 16777216, can only be reached with 32-bit numbers; a 16-bit one ends at
    // 32767.
    read.max_colors = colors < 0 ? -1 : colors > 1 << 24 ? 1 << 24 : static_cast<int>(colors);
    read.cursor_address = text(string_cursor_address);
    read.enter_ca_mode = text(string_enter_ca_mode);
    read.cursor_invisible = text(string_cursor_invisible);
    read.change_scroll_region = text(string_change_scroll_region);
    read.scroll_reverse = text(string_scroll_reverse);
    read.parm_index = text(string_parm_index);
    read.parm_rindex = text(string_parm_rindex);
    read.repeat_char = text(string_repeat_char);
    *entry = std::move(read);
    return true;
}

bool read_terminfo(const char* term, TerminfoEntry* entry) {
    if (!term || !readable_name(term)) return false;
    if (const char* own = std::getenv("TERMINFO"); own && *own) {
        if (read_from_folder(own, term, entry)) return true;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        if (read_from_folder(std::string(home) + "/.terminfo", term, entry)) return true;
    }
    if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs && *dirs) {
        // Several empty members, as in "a::b:", search the system's folders only at the first of
        // them.
        bool system_searched = false;
        std::string_view rest = dirs;
        for (;;) {
            const size_t colon = rest.find(':');
            const std::string folder(rest.substr(0, colon));
            if (folder.empty()) {
                if (!system_searched && read_from_system_folders(term, entry)) return true;
                system_searched = true;
            } else if (read_from_folder(folder, term, entry)) {
                return true;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A list that is set replaces the system's folders: they are searched only where it has an
        // empty member.
        return false;
    }
    return read_from_system_folders(term, entry);
}

}  // namespace terminal
