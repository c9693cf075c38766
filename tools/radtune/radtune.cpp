// radtune: builds a RAD 1.0 module from a readable text source, and writes a module as the
// C++ definition of the built-in tune.
//
//   radtune build SOURCE.txt OUT.rad   compile a tune source (syntax below)
//   radtune embed MODULE.rad OUT.cpp   write music_module and music_module_size
//
// Source syntax, one statement a line; a line whose first non-blank character is '#' is a
// comment:
//   description TEXT           a line of the description (title, credits); never shown
//   slow-timer yes|no          play at the standard 18.2 Hz timer instead of 50 Hz
//   speed N                    ticks per line at the start, 1..31
//   instrument N NAME b0..b10  instrument 1..31, eleven hex register bytes in module order:
//                              carrier 20h, modulator 20h, carrier 40h, modulator 40h,
//                              carrier 60h, modulator 60h, carrier 80h, modulator 80h,
//                              C0h, carrier E0h, modulator E0h
//   order E E ...              pattern numbers; "jump N" continues at order position N
//   pattern N                  starts pattern 0..31; the rows below belong to it
//   channels C C ...           the channels of the row columns (default 0 to 8)
//   LL | cell | cell ...       line 0..63 and one cell per channel column:
//                                "..." or nothing for an empty cell, otherwise
//                                NOTE INSTRUMENT EFFECT, e.g. "A-4 01 ---", "--- -- C32",
//                                NOTE: C-4, C#4 .. B-4 (C-4 is a semitone below C#4),
//                                      "---" none, "OFF" key off;
//                                INSTRUMENT: 1..31 or "--";
//                                EFFECT: "---" or a hex digit and a decimal parameter 00..99
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/rad.h"
#include "tools/support/tool_files.h"

namespace {

struct Entry {
    int channel;
    int source_line;
    uint8_t note_byte;
    uint8_t effect_byte;
    uint8_t param;
    bool has_param;
};

struct Line {
    int number;
    std::vector<Entry> entries;
};

struct Tune {
    std::vector<std::string> description;
    bool slow_timer = false;
    int speed = 6;
    std::map<int, std::vector<uint8_t>> instruments;
    std::vector<uint8_t> orders;
    std::vector<int> order_lines;             // the source line of each order entry
    std::map<int, int> instrument_first_use;  // instrument number -> source line
    std::map<int, std::vector<Line>> patterns;
};

std::string source_name;
int source_line = 0;

// Line 0: a fault of the tune as a whole rather than of one line.
[[noreturn]] void fail_at(int line, const std::string& message) {
    if (line > 0)
        std::fprintf(stderr, "radtune: %s:%d: %s\n", source_name.c_str(), line, message.c_str());
    else
        std::fprintf(stderr, "radtune: %s: %s\n", source_name.c_str(), message.c_str());
    std::exit(tool::exit_failed);
}

[[noreturn]] void fail(const std::string& message) {
    fail_at(source_line, message);
}

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

using tool::trim;

int parse_number(const std::string& word, int low, int high, const char* what) {
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || v < low || v > high)
        fail(std::string("bad ") + what + " \"" + word + "\" (" + std::to_string(low) + ".." +
             std::to_string(high) + ")");
    return static_cast<int>(v);
}

// RAD counts the notes C#..C within one octave value; the source names them as musicians do.
void parse_note(const std::string& word, int* note, int* octave) {
    if (word == "---") {
        *note = 0;
        *octave = 0;
        return;
    }
    if (word == "OFF") {
        *note = rad_note_key_off;
        *octave = 0;
        return;
    }
    static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                    "F#", "G-", "G#", "A-", "A#", "B-"};
    if (word.size() == 3 && std::isdigit(static_cast<unsigned char>(word[2]))) {
        for (int k = 0; k < 12; ++k) {
            if (word.compare(0, 2, names[k]) != 0) continue;
            int written = word[2] - '0';
            *note = k == 0 ? 12 : k;
            *octave = k == 0 ? written - 1 : written;
            if (*octave < 0 || *octave > 7) fail("note out of range: " + word);
            return;
        }
    }
    fail("bad note \"" + word + "\"");
}

Entry parse_cell(const std::string& cell, int channel, Tune& tune) {
    std::vector<std::string> w = split_words(cell);
    if (w.size() != 3) fail("a cell is NOTE INSTRUMENT EFFECT: \"" + cell + "\"");
    int note, octave;
    parse_note(w[0], &note, &octave);
    int instrument = w[1] == "--" ? 0 : parse_number(w[1], 1, 31, "instrument");
    if (instrument != 0) tune.instrument_first_use.emplace(instrument, source_line);
    int effect = 0, param = 0;
    if (w[2] != "---") {
        if (w[2].size() != 3 || !std::isxdigit(static_cast<unsigned char>(w[2][0])))
            fail("bad effect \"" + w[2] + "\"");
        effect = static_cast<int>(std::strtol(w[2].substr(0, 1).c_str(), nullptr, 16));
        param = parse_number(w[2].substr(1), 0, 99, "effect parameter");
        if (effect == 0 && param != 0) fail("effect 0 takes no parameter");
    }
    Entry e;
    e.channel = channel;
    e.source_line = source_line;
    e.note_byte = rad_note_byte(static_cast<uint8_t>(instrument), static_cast<uint8_t>(octave),
                                static_cast<uint8_t>(note));
    e.effect_byte = rad_effect_byte(static_cast<uint8_t>(instrument), static_cast<uint8_t>(effect));
    e.param = static_cast<uint8_t>(param);
    e.has_param = effect != 0;
    return e;
}

// Every entry names a defined pattern or a position within the list; the source line of a
// bad entry is the "order" statement that holds it.
void check_orders(const Tune& tune) {
    if (tune.orders.empty()) fail_at(0, "no order list (an \"order\" statement)");
    for (size_t k = 0; k < tune.orders.size(); ++k) {
        const uint8_t o = tune.orders[k];
        const int line = tune.order_lines[k];
        const std::string entry = "order entry " + std::to_string(k) + ": ";
        if (o & rad_order_jump) {
            if (k == 0) fail_at(line, entry + "the first order entry cannot be a jump");
            if ((o & rad_order_target_mask) >= tune.orders.size())
                fail_at(line, entry + "jump " + std::to_string(o & rad_order_target_mask) +
                                  " points past the order list, which has " +
                                  std::to_string(tune.orders.size()) + " entries");
        } else if (!tune.patterns.count(o)) {
            fail_at(line, entry + "pattern " + std::to_string(o) + " is not defined");
        }
    }
}

Tune parse(std::istream& in) {
    Tune tune;
    int pattern = -1;
    std::vector<int> columns = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (std::string text; std::getline(in, text);) {
        ++source_line;
        std::string line = trim(text);
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w = split_words(line);
        const std::string& key = w[0];
        if (key == "description") {
            // One blank separates the word; further leading blanks are part of the text.
            std::string rest = line.substr(key.size());
            if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.erase(0, 1);
            rest = rest.substr(0, rest.find_last_not_of(" \t\r") + 1);
            for (char c : rest)
                if (static_cast<unsigned char>(c) < 0x20) fail("control character in text");
            tune.description.push_back(rest);
        } else if (key == "slow-timer") {
            if (w.size() != 2 || (w[1] != "yes" && w[1] != "no")) fail("slow-timer yes|no");
            tune.slow_timer = w[1] == "yes";
        } else if (key == "speed") {
            if (w.size() != 2) fail("speed N");
            tune.speed = parse_number(w[1], 1, 31, "speed");
        } else if (key == "instrument") {
            if (w.size() != 14) fail("instrument N NAME and eleven hex bytes");
            int n = parse_number(w[1], 1, 31, "instrument number");
            if (tune.instruments.count(n)) fail("instrument defined twice");
            std::vector<uint8_t> bytes;
            for (size_t i = 3; i < 14; ++i) {
                char* end = nullptr;
                long v = std::strtol(w[i].c_str(), &end, 16);
                if (*end != '\0' || v < 0 || v > 255) fail("bad hex byte \"" + w[i] + "\"");
                bytes.push_back(static_cast<uint8_t>(v));
            }
            tune.instruments[n] = bytes;
        } else if (key == "order") {
            for (size_t i = 1; i < w.size(); ++i) {
                if (w[i] == "jump") {
                    if (++i >= w.size()) fail("jump needs an order position");
                    tune.orders.push_back(
                        static_cast<uint8_t>(0x80 | parse_number(w[i], 0, 127, "position")));
                } else {
                    tune.orders.push_back(
                        static_cast<uint8_t>(parse_number(w[i], 0, 31, "pattern")));
                }
                tune.order_lines.push_back(source_line);
            }
            if (tune.orders.size() > 128) fail("more than 128 order entries");
        } else if (key == "pattern") {
            if (w.size() != 2) fail("pattern N");
            pattern = parse_number(w[1], 0, 31, "pattern number");
            if (tune.patterns.count(pattern)) fail("pattern defined twice");
            tune.patterns[pattern];
            columns = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        } else if (key == "channels") {
            columns.clear();
            for (size_t i = 1; i < w.size(); ++i)
                columns.push_back(parse_number(w[i], 0, 8, "channel"));
        } else if (std::isdigit(static_cast<unsigned char>(key[0]))) {
            if (pattern < 0) fail("a row outside a pattern");
            std::vector<std::string> cells;
            std::string rest = line;
            for (size_t bar; (bar = rest.find('|')) != std::string::npos;) {
                cells.push_back(trim(rest.substr(0, bar)));
                rest = rest.substr(bar + 1);
            }
            cells.push_back(trim(rest));
            Line row;
            row.number = parse_number(cells[0], 0, 63, "line");
            if (cells.size() - 1 > columns.size()) fail("more cells than channels");
            for (size_t i = 1; i < cells.size(); ++i) {
                if (cells[i].empty() || cells[i] == "...") continue;
                Entry e = parse_cell(cells[i], columns[i - 1], tune);
                if (e.note_byte == 0 && e.effect_byte == 0) continue;
                for (const Entry& other : row.entries)
                    if (other.channel == e.channel) fail("a channel twice in one line");
                row.entries.push_back(e);
            }
            if (row.entries.empty()) continue;
            std::vector<Line>& lines = tune.patterns[pattern];
            if (!lines.empty() && lines.back().number >= row.number)
                fail("lines must ascend within a pattern");
            std::sort(row.entries.begin(), row.entries.end(),
                      [](const Entry& a, const Entry& b) { return a.channel < b.channel; });
            lines.push_back(row);
        } else {
            fail("unknown statement \"" + key + "\"");
        }
    }
    source_line = 0;
    check_orders(tune);
    for (const auto& [number, line] : tune.instrument_first_use)
        if (!tune.instruments.count(number))
            fail_at(line, "instrument " + std::to_string(number) +
                              " is not defined (no \"instrument " + std::to_string(number) +
                              " NAME ...\" statement)");
    return tune;
}

// Description text: 01h starts a line, 02h..1Fh stand for that many spaces.
void put_description(std::vector<uint8_t>& out, const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back(rad_description_new_line);
        const std::string& s = lines[i];
        for (size_t p = 0; p < s.size();) {
            size_t run = 0;
            while (p + run < s.size() && s[p + run] == ' ' && run < rad_description_most_blanks)
                ++run;
            if (run >= 2) {
                out.push_back(static_cast<uint8_t>(run));
                p += run;
            } else {
                out.push_back(static_cast<uint8_t>(s[p]));
                ++p;
            }
        }
    }
    out.push_back(rad_description_end);
}

std::vector<uint8_t> assemble(const Tune& tune) {
    std::vector<uint8_t> out;
    out.insert(out.end(), rad_signature, rad_signature + rad_signature_size);
    out.push_back(rad_version_1_0);
    uint8_t flags = static_cast<uint8_t>(tune.speed & rad_speed_mask);
    if (!tune.description.empty()) flags |= rad_flag_description;
    if (tune.slow_timer) flags |= rad_flag_slow_timer;
    out.push_back(flags);
    if (!tune.description.empty()) put_description(out, tune.description);
    for (const auto& [number, bytes] : tune.instruments) {
        out.push_back(static_cast<uint8_t>(number));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.push_back(rad_list_end);
    out.push_back(static_cast<uint8_t>(tune.orders.size()));
    out.insert(out.end(), tune.orders.begin(), tune.orders.end());
    const size_t table = out.size();
    out.resize(out.size() + rad_pattern_count * rad_pattern_offset_size, 0);
    for (const auto& [number, lines] : tune.patterns) {
        if (lines.empty()) continue;  // offset 0: an empty pattern
        const size_t at = out.size();
        out[table + 2 * number] = static_cast<uint8_t>(at & 0xFF);
        out[table + 2 * number + 1] = static_cast<uint8_t>(at >> 8);
        for (size_t l = 0; l < lines.size(); ++l) {
            out.push_back(static_cast<uint8_t>(lines[l].number |
                                               (l + 1 == lines.size() ? rad_last_line : 0)));
            const std::vector<Entry>& entries = lines[l].entries;
            for (size_t e = 0; e < entries.size(); ++e) {
                out.push_back(static_cast<uint8_t>(entries[e].channel |
                                                   (e + 1 == entries.size() ? rad_last_entry : 0)));
                out.push_back(entries[e].note_byte);
                out.push_back(entries[e].effect_byte);
                if (entries[e].has_param) out.push_back(entries[e].param);
            }
        }
    }
    if (out.size() > rad_largest_module) fail_at(0, "the module is larger than 65535 bytes");
    return out;
}

// The engine sounds a note only on a channel that has had an instrument: a note before the
// channel's first instrument, in the order the tune plays, stays silent. The order list is
// followed once from the start, with breaks; each silent note's line is named once.
void warn_about_silent_notes(const Tune& tune) {
    bool has_instrument[rad_channel_count] = {};
    std::map<std::pair<int, int>, bool> warned;  // (source line, channel)
    int start_line = 0;
    for (uint8_t o : tune.orders) {
        if (o & rad_order_jump) break;  // a jump only repeats what was played already
        auto pattern = tune.patterns.find(o);
        if (pattern == tune.patterns.end()) continue;
        int next_start = 0;
        for (const Line& row : pattern->second) {
            if (row.number < start_line) continue;
            bool broken = false;
            for (const Entry& e : row.entries) {
                const uint8_t note = rad_note_of(e.note_byte);
                const uint8_t effect = rad_effect_of(e.effect_byte);
                const bool glide =
                    effect == rad_effect_tone_slide || effect == rad_effect_tone_volume_slide;
                if (rad_instrument_of(e.note_byte, e.effect_byte) != 0) {
                    has_instrument[e.channel] = true;
                } else if (note >= rad_first_note && note <= rad_last_note && !glide &&
                           !has_instrument[e.channel] && !warned[{e.source_line, e.channel}]) {
                    warned[{e.source_line, e.channel}] = true;
                    std::fprintf(stderr,
                                 "radtune: %s:%d: warning: the note on channel %d stays silent: "
                                 "the channel has had no instrument yet; give the note one\n",
                                 source_name.c_str(), e.source_line, e.channel);
                }
                if (effect == rad_effect_break) {
                    broken = true;
                    next_start = e.param < rad_pattern_lines ? e.param : 0;
                }
            }
            if (broken) break;
        }
        start_line = next_start;
    }
}

std::vector<uint8_t> read_file(const std::string& name) {
    std::string why;
    std::optional<std::string> bytes = tool::read_file(name, &why);
    if (!bytes) {
        std::fprintf(stderr, "radtune: %s: %s\n", name.c_str(), why.c_str());
        std::exit(tool::exit_failed);
    }
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

void write_file(const std::string& name, const std::string& bytes) {
    std::string why;
    if (!tool::write_file(name, bytes, &why)) {
        std::fprintf(stderr, "radtune: %s: %s\n", name.c_str(), why.c_str());
        std::exit(tool::exit_failed);
    }
}

// An output that is the input would be lost before it is read whole.
void refuse_same_file(const std::string& input, const std::string& output) {
    if (!tool::same_file(input, output)) return;
    std::fprintf(stderr, "radtune: %s is the input itself; it is left as it is\n", output.c_str());
    std::exit(tool::exit_failed);
}

int build(const std::string& source, const std::string& output) {
    source_name = source;
    refuse_same_file(source, output);
    const std::vector<uint8_t> text = read_file(source);
    std::istringstream in(std::string(text.begin(), text.end()));
    const Tune tune = parse(in);
    warn_about_silent_notes(tune);
    const std::vector<uint8_t> module = assemble(tune);
    write_file(output, std::string(module.begin(), module.end()));
    return tool::exit_done;
}

int embed(const std::string& input, const std::string& output) {
    refuse_same_file(input, output);
    const std::vector<uint8_t> module = read_file(input);
    if (module.size() < rad_header_size ||
        std::memcmp(module.data(), rad_signature, rad_checked_signature_size) != 0 ||
        module[rad_version_offset] != rad_version_1_0) {
        std::fprintf(stderr, "radtune: %s is not a RAD 1.0 module\n", input.c_str());
        return 1;
    }
    if (module.size() > rad_largest_module) {
        std::fprintf(stderr, "radtune: %s is larger than 65535 bytes\n", input.c_str());
        return 1;
    }
    std::string text = "// Generated by radtune; do not edit.\n#include \"music/music.h\"\n\n";
    text += "const uint8_t music_module[] = {";
    char hex[8];
    for (size_t i = 0; i < module.size(); ++i) {
        text += i % 16 == 0 ? "\n    " : " ";
        std::snprintf(hex, sizeof hex, "0x%02X,", module[i]);
        text += hex;
    }
    text += "\n};\nconst uint16_t music_module_size = " + std::to_string(module.size()) + ";\n";
    write_file(output, text);
    return tool::exit_done;
}

const char usage_text[] =
    "usage: radtune build SOURCE.txt OUT.rad   build a RAD 1.0 module from a tune text\n"
    "       radtune embed MODULE.rad OUT.cpp   write a module as the built-in tune's C++\n"
    "       radtune --help | --version         this text, the version\n";

const char syntax_text[] =
    "\n"
    "A tune text holds one statement a line; a line starting with # is a comment:\n"
    "  description TEXT           a line of the description (title, credits)\n"
    "  slow-timer yes|no          play at 18.2 Hz instead of 50 Hz (default no)\n"
    "  speed N                    ticks per line at the start, 1..31 (default 6)\n"
    "  instrument N NAME b0..b10  instrument 1..31: eleven hex register bytes, carrier\n"
    "                             first in each pair: 20h 20h 40h 40h 60h 60h 80h 80h,\n"
    "                             C0h, E0h E0h\n"
    "  order E E ...              pattern numbers 0..31 in play order; \"jump N\" goes on\n"
    "                             at order position N\n"
    "  pattern N                  starts pattern 0..31; the lines below belong to it\n"
    "  channels C C ...           the channels 0..8 of the cell columns (default 0..8)\n"
    "  LL | cell | cell ...       line 0..63 (ascending), then one cell per column:\n"
    "                             \"...\" or nothing, or NOTE INSTRUMENT EFFECT such as\n"
    "                             \"A-4 01 ---\": NOTE C#0 up to C-8 (C-4 lies a\n"
    "                             semitone below C#4), --- or OFF; INSTRUMENT 1..31 or --;\n"
    "                             EFFECT --- or a hex digit and two decimal digits\n"
    "                             (1 slide up, 2 slide down, 3 slide to note, 5 go on\n"
    "                             sliding with a volume slide, A volume slide, C volume,\n"
    "                             D break, F speed)\n"
    "tools/radtune/README.md tells every statement in full.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "--help" || command == "-h" || command == "help")) {
        std::printf("%s%s", usage_text, syntax_text);
        return tool::exit_done;
    }
    if (argc == 2 && command == "--version") {
        std::printf("%s\n", tool::version_line("radtune").c_str());
        return tool::exit_done;
    }
    if (argc == 4 && command == "build") return build(argv[2], argv[3]);
    if (argc == 4 && command == "embed") return embed(argv[2], argv[3]);
    std::fprintf(stderr, "%s", usage_text);
    return tool::exit_usage;
}
