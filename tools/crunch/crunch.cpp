// crunch: turns a screen layout into a crunched image, as raw bytes or as C++ constant data.
//
// Inputs (the form is taken from the extension, or from --from):
//
//   .scr   a layout of our own, UTF-8 text, one directive a line; "#" starts a comment:
//            image NAME        the C++ name of the image (default: the input's file stem)
//            at COL ROW        the screen cell of the image's top-left corner (default 0 0)
//            key K HH          the one-character key K stands for attribute byte HH (hex)
//            t |...|           the characters of the next image row, between the first and
//                              the last bar, as code page 437 glyphs in UTF-8
//            a |...|           right after its "t" line: one key per character
//          Rows follow each other from the "at" row down; a row of no cells ("t ||", "a ||")
//          leaves its screen row alone, and so do the cells right of a short row.
//   .ans   80-column ANSI art in code page 437 with SGR colours, drawn over a cleared screen
//          (blanks in 07h); every row down to the last one drawn on is part of the image.
//   .bin   a raw dump of cells, character byte then attribute byte, row after row.
//
// Characters below 20h are the image's codes; --control says whether to refuse them (the
// default), draw their glyphs through one-cell runs, or draw blanks.
//
// Output: OUTPUT ending in .cpp gets a C++ file defining `extern const CrunchedImage NAME`;
// any other name gets the raw crunched bytes. "-" writes raw bytes to standard output.
//
// The encoding: colour codes only where the attribute changes (foreground, background and
// blink each on its own), runs of blanks from three cells and runs of any other character from
// four cells on, line feeds only where the next row does not follow on by itself (a row that
// ends in column 79 carries straight on to the next), and one line feed at the end.
//
// Exit codes: 0 done, 1 the input cannot be read or is not a valid screen, 2 usage.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/cp437.h"
#include "formats/crunched.h"
#include "tools/support/tool_files.h"

namespace {

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

struct Cell {
    uint8_t character;
    uint8_t attribute;
    bool operator==(const Cell& o) const {
        return character == o.character && attribute == o.attribute;
    }
};

struct Image {
    std::string name;
    int column = 0;
    int row = 0;
    std::vector<std::vector<Cell>> rows;  // rows[0] is screen row `row`
};

struct InputError {
    std::string message;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw InputError{where.empty() ? what : where + ": " + what};
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// ---------------------------------------------------------------------------------------------
// The encoder.

void emit_attribute_change(std::vector<uint8_t>& out, uint8_t from, uint8_t to) {
    if ((from & crunched_foreground_bits) != (to & crunched_foreground_bits))
        out.push_back(to & crunched_foreground_bits);
    if ((from & crunched_background_bits) != (to & crunched_background_bits))
        out.push_back(static_cast<uint8_t>(crunched_first_background + ((to >> 4) & 7)));
    if ((from ^ to) & crunched_blink_bit) out.push_back(crunched_toggle_blink);
}

// What to do with a character below 20h, which an image cannot hold as a plain cell.
enum class ControlCodes { refuse, keep, blank };

// Cells written one after the other, with no line feed between them. A control code kept
// goes out as a run, whose operand is drawn as a character whatever its value.
void encode_stretch(std::vector<uint8_t>& out, const std::vector<Cell>& cells, uint8_t& attribute) {
    size_t i = 0;
    while (i < cells.size()) {
        const Cell c = cells[i];
        emit_attribute_change(out, attribute, c.attribute);
        attribute = c.attribute;
        size_t j = i;
        while (j < cells.size() && cells[j] == c) ++j;
        size_t left = j - i;
        while (left > 0) {
            size_t n = left > crunched_longest_run ? crunched_longest_run : left;
            if (c.character == 0x20 && n >= 3) {
                out.push_back(crunched_blank_run);
                out.push_back(static_cast<uint8_t>(n - 1));
            } else if (n >= 4 || c.character < crunched_first_character) {
                out.push_back(crunched_character_run);
                out.push_back(static_cast<uint8_t>(n - 1));
                out.push_back(c.character);
            } else {
                out.insert(out.end(), n, c.character);
            }
            left -= n;
        }
        i = j;
    }
}

std::vector<uint8_t> encode(const Image& image) {
    std::vector<uint8_t> out;
    uint8_t attribute = 0;
    const int destination = (image.row * screen_columns + image.column) * 2;
    int line_start = destination;
    int position = destination;
    std::vector<Cell> stretch;
    for (size_t r = 0; r < image.rows.size(); ++r) {
        const std::vector<Cell>& cells = image.rows[r];
        if (cells.empty()) continue;
        const int target = destination + static_cast<int>(r) * crunched_row_bytes;
        if (position != target) {
            encode_stretch(out, stretch, attribute);
            stretch.clear();
            while (line_start < target) {
                out.push_back(crunched_next_row);
                line_start += crunched_row_bytes;
            }
            position = line_start;
        }
        stretch.insert(stretch.end(), cells.begin(), cells.end());
        position += static_cast<int>(cells.size()) * 2;
    }
    encode_stretch(out, stretch, attribute);
    out.push_back(crunched_next_row);
    return out;
}

std::string control_code_message(uint8_t character) {
    std::string glyph;
    append_utf8(glyph, cp437_to_unicode(character));
    return "character " + hex2(character) +
           "h is a control code, which cannot be drawn as a "
           "plain cell (the bytes below 20h are the image's codes); on screen it shows as \"" +
           glyph + "\" (" + code_point_name(cp437_to_unicode(character)) +
           "): --control=keep draws that glyph, --control=blank a blank";
}

// Control codes kept or blanked as asked; refused ones stop with the cell they are in.
void settle_control_codes(Image& image, ControlCodes control, const std::string& where) {
    for (size_t r = 0; r < image.rows.size(); ++r) {
        auto& cells = image.rows[r];
        for (size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].character >= 0x20) continue;
            if (control == ControlCodes::blank) cells[c].character = 0x20;
            if (control == ControlCodes::refuse)
                fail(where, "column " + std::to_string(image.column + c) + ", row " +
                                std::to_string(image.row + r) + ": " +
                                control_code_message(cells[c].character));
        }
    }
}

void check_image(const Image& image, const std::string& where) {
    if (image.column < 0 || image.column >= screen_columns || image.row < 0 ||
        image.row >= screen_rows)
        fail(where, "the top-left cell is off the screen");
    if (image.row + static_cast<int>(image.rows.size()) > screen_rows)
        fail(where, "the image runs below the last screen row");
    for (size_t r = 0; r < image.rows.size(); ++r) {
        const auto& cells = image.rows[r];
        if (image.column + static_cast<int>(cells.size()) > screen_columns)
            fail(where, "row " + std::to_string(image.row + r) + " runs past column 79");
    }
    size_t bytes = encode(image).size();
    if (bytes > 0xFFFF) fail(where, "the encoding is longer than 65,535 bytes");
}

// ---------------------------------------------------------------------------------------------
// Readers.

std::string read_file(const std::string& path) {
    std::string why;
    std::optional<std::string> bytes = tool::read_file(path, &why);
    if (!bytes) fail(path, why);
    return *bytes;
}

using tool::trim;

// The text between the first and the last bar of a "t" or "a" line.
std::string between_bars(const std::string& rest, const std::string& where) {
    size_t a = rest.find('|');
    size_t b = rest.rfind('|');
    if (a == std::string::npos || b == a) fail(where, "expected |...|");
    if (!trim(rest.substr(b + 1)).empty()) fail(where, "text after the closing bar");
    return rest.substr(a + 1, b - a - 1);
}

Image read_layout(const std::string& path, const std::string& text) {
    Image image;
    std::map<long, uint8_t> keys;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<std::vector<Cell>> rows;
    bool have_text = false;
    std::string pending_text;
    int pending_number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number);
        std::string body = trim(line);
        if (body.empty() || body[0] == '#') continue;
        size_t space = body.find_first_of(" \t");
        std::string word = body.substr(0, space);
        std::string rest = space == std::string::npos ? "" : body.substr(space + 1);
        if (have_text && word != "a") fail(where, "an \"a\" line must follow each \"t\" line");
        if (word == "image") {
            image.name = trim(rest);
            if (image.name.empty()) fail(where, "image needs a name");
        } else if (word == "at") {
            std::istringstream a(rest);
            if (!(a >> image.column >> image.row)) fail(where, "at needs a column and a row");
        } else if (word == "key") {
            std::string k = trim(rest);
            size_t i = 0;
            long key = k.empty() ? -1 : decode_utf8(k, i);
            std::string value = i < k.size() ? trim(k.substr(i)) : "";
            char* end = nullptr;
            unsigned long v = value.empty() ? 0x100 : std::strtoul(value.c_str(), &end, 16);
            if (key < 0 || value.empty() || *end != 0 || v > 0xFF)
                fail(where, "key needs a character and a hex attribute, e.g. \"key W 3F\"");
            keys[key] = static_cast<uint8_t>(v);
        } else if (word == "t") {
            pending_text = between_bars(rest, where);
            pending_number = number;
            have_text = true;
        } else if (word == "a") {
            if (!have_text) fail(where, "an \"a\" line without its \"t\" line");
            have_text = false;
            std::string attributes = between_bars(rest, where);
            std::vector<Cell> cells;
            size_t i = 0, j = 0;
            const std::string twhere = path + ":" + std::to_string(pending_number);
            while (i < pending_text.size()) {
                long c = decode_utf8(pending_text, i);
                if (c < 0) fail(twhere, "malformed UTF-8");
                int byte = unicode_to_cp437(static_cast<char32_t>(c));
                if (byte < 0)
                    fail(twhere,
                         code_point_name(static_cast<char32_t>(c)) + " is not in code page 437");
                if (j >= attributes.size()) fail(where, "fewer attribute keys than characters");
                long k = decode_utf8(attributes, j);
                auto found = keys.find(k);
                if (found == keys.end())
                    fail(where, "attribute key at cell " + std::to_string(cells.size()) +
                                    " is not defined");
                cells.push_back(Cell{static_cast<uint8_t>(byte), found->second});
            }
            if (j < attributes.size()) fail(where, "more attribute keys than characters");
            rows.push_back(cells);
        } else {
            fail(where, "unknown directive \"" + word + "\"");
        }
    }
    if (have_text) fail(path, "the last \"t\" line has no \"a\" line");
    image.rows = rows;
    return image;
}

// ANSI art, read the way an 80-column terminal draws it: one step per escape sequence,
// control byte or character.
class AnsiReader {
   public:
    // Rows `first_row` to `last_row` make the image (to the end when last_row is -1), so art
    // taller than the screen can give 25 of its rows.
    AnsiReader(const std::string& path, const std::string& bytes, int width, int first_row = 0,
               int last_row = -1)
        : path_(path),
          bytes_(bytes),
          width_(width),
          first_row_(first_row),
          last_row_taken_(last_row) {}

    std::vector<std::vector<Cell>> read() {
        for (at_ = 0; at_ < bytes_.size(); ++at_) {
            const uint8_t b = static_cast<uint8_t>(bytes_[at_]);
            if (b == 0x1A) break;  // the end of the art; a SAUCE record may follow
            if (b == 0x1B && at_ + 1 < bytes_.size() && bytes_[at_ + 1] == '[')
                read_escape_sequence();
            else if (!move_for_control(b))
                put_character(b);
        }
        warn_if_wider();
        if (rows_below_ > 0)
            fail(path_, "the art has " + std::to_string(first_row_ + screen_rows + rows_below_) +
                            " rows, the screen " + std::to_string(screen_rows) +
                            "; take 25 of them with --rows=FIRST-LAST");
        grid_.resize(last_row_ + 1);
        return grid_;
    }

   private:
    uint8_t attribute() const {
        static const uint8_t vga_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        const int f = reverse_ ? bg_ : fg_, b = reverse_ ? fg_ : bg_;
        return static_cast<uint8_t>(vga_of_ansi[f & 7] | (bold_ ? 8 : 0) |
                                    (vga_of_ansi[b & 7] << 4) | (blink_ ? 0x80 : 0));
    }

    Cell& cell_at(int r, int c) {
        if (r < first_row_ || (last_row_taken_ >= 0 && r > last_row_taken_)) return beyond_;
        r -= first_row_;
        // Rows below the screen are counted, so the refusal can say how many there are.
        if (r >= screen_rows) {
            rows_below_ = std::max(rows_below_, r - screen_rows + 1);
            return beyond_;
        }
        while (static_cast<int>(grid_.size()) <= r)
            grid_.push_back(std::vector<Cell>(width_, Cell{0x20, 0x07}));
        if (r > last_row_) last_row_ = r;
        return grid_[r][c];
    }

    std::string where() const { return path_ + ": offset " + std::to_string(at_); }

    // ESC [ parameters final: the parameters are decimal numbers between semicolons, -1 where
    // one is left out.
    void read_escape_sequence() {
        const size_t start = at_;
        size_t j = at_ + 2;
        std::vector<int> params;
        int value = -1;
        for (; j < bytes_.size(); ++j) {
            const char c = bytes_[j];
            if (c >= '0' && c <= '9') {
                value = std::min(9999, (value < 0 ? 0 : value) * 10 + (c - '0'));
            } else if (c == ';') {
                params.push_back(value);
                value = -1;
            } else if (c != '?' && c != '=') {
                break;
            }
        }
        if (j >= bytes_.size()) fail(path_, "an escape sequence runs into the end");
        params.push_back(value);
        at_ = start;
        apply_sequence(bytes_[j], params);
        at_ = j;
    }

    void apply_sequence(char final_byte, const std::vector<int>& params) {
        auto p = [&](size_t k, int fallback) {
            return k < params.size() && params[k] >= 0 ? params[k] : fallback;
        };
        switch (final_byte) {
            case 'm':
                apply_colours(params);
                break;
            case 'A':
                row_ = std::max(0, row_ - p(0, 1));
                break;
            case 'B':
                row_ += p(0, 1);
                break;
            case 'C':
                col_ = std::min(width_ - 1, col_ + p(0, 1));
                break;
            case 'D':
                col_ = std::max(0, std::min(col_, width_ - 1) - p(0, 1));
                break;
            case 'H':
            case 'f':
                row_ = std::max(0, p(0, 1) - 1);
                col_ = std::min(width_ - 1, std::max(0, p(1, 1) - 1));
                break;
            case 's':
                saved_row_ = row_, saved_col_ = col_;
                break;
            case 'u':
                row_ = saved_row_, col_ = saved_col_;
                break;
            case 'J':
                if (p(0, 0) == 2) clear_screen();
                break;
            case 'K':
                for (int c = std::min(col_, width_ - 1); c < width_; ++c)
                    cell_at(row_, c) = Cell{0x20, attribute()};
                break;
            default:
                break;  // other sequences do not change the cells
        }
    }

    // SGR: the sixteen colours of the text screen, bold, blink and reverse.
    void apply_colours(const std::vector<int>& params) {
        for (size_t k = 0; k < params.size(); ++k) {
            const int v = params[k] < 0 ? 0 : params[k];
            if (v == 38 || v == 48)
                refuse_extended_colour(v, k + 1 < params.size() ? params[k + 1] : -1);
            if (v == 0) {
                fg_ = 7, bg_ = 0, bold_ = blink_ = reverse_ = false;
            } else if (v == 1) {
                bold_ = true;
            } else if (v == 5 || v == 6) {
                blink_ = true;
            } else if (v == 7) {
                reverse_ = true;
            } else if (v == 22) {
                bold_ = false;
            } else if (v == 25) {
                blink_ = false;
            } else if (v == 27) {
                reverse_ = false;
            } else if (v >= 30 && v <= 37) {
                fg_ = v - 30;
            } else if (v == 39) {
                fg_ = 7;
            } else if (v >= 40 && v <= 47) {
                bg_ = v - 40;
            } else if (v == 49) {
                bg_ = 0;
            } else if (v >= 90 && v <= 97) {
                fg_ = v - 90, bold_ = true;
            } else if (v >= 100 && v <= 107) {
                bg_ = v - 100;
            }
        }
    }

    // 38 and 48 take a colour of their own after them; read as plain SGR numbers, their "5"
    // would turn on blink.
    [[noreturn]] void refuse_extended_colour(int code, int kind) const {
        const std::string which = kind == 5   ? "a 256-colour"
                                  : kind == 2 ? "a 24-bit colour"
                                              : "an extended colour";
        fail(where(), "SGR " + std::to_string(code) + " sets " + which + " " +
                          (code == 38 ? "foreground" : "background") +
                          ", which the text screen cannot show; save the art with the 16 "
                          "colours of code page 437 art (SGR 30-37, 40-47, bold, blink)");
    }

    void clear_screen() {
        for (auto& r : grid_)
            for (auto& c : r) c = Cell{0x20, attribute()};
        row_ = col_ = 0;
    }

    // CR, LF, TAB, BS and BEL move the cursor or do nothing; false for every other byte.
    bool move_for_control(uint8_t b) {
        switch (b) {
            case '\r':
                note_line_end();
                col_ = 0;
                return true;
            case '\n':
                note_line_end();
                col_ = 0, ++row_;
                return true;
            case '\t':
                col_ = std::min(width_, (col_ / 8 + 1) * 8);
                return true;
            case 0x08:
                col_ = std::max(0, std::min(col_, width_ - 1) - 1);
                return true;
            case 0x07:
                return true;
            default:
                return false;
        }
    }

    void put_character(uint8_t b) {
        if (col_ >= width_) col_ = 0, ++row_, ++wrapped_;  // the wrap waits for the next character
        cell_at(row_, col_) = Cell{b, attribute()};
        ++col_;
        ++line_length_;
    }

    // A line that wrapped before its CR or LF was drawn for a wider screen.
    void note_line_end() {
        if (wrapped_ > 0 && line_length_ > widest_) {
            widest_ = line_length_;
            if (first_wide_row_ < 0) first_wide_row_ = row_ - wrapped_;
        }
        wrapped_ = 0;
        line_length_ = 0;
    }

    void warn_if_wider() const {
        if (widest_ <= 0) return;
        std::cerr << "crunch: warning: " << path_ << ": the art is wider than " << width_
                  << " columns (a line of " << widest_ << " characters from row " << first_wide_row_
                  << "); what lies past column " << width_ - 1 << " wraps to the next row\n";
    }

    const std::string& path_;
    const std::string& bytes_;
    const int width_;
    size_t at_ = 0;
    std::vector<std::vector<Cell>> grid_;
    int row_ = 0, col_ = 0, saved_row_ = 0, saved_col_ = 0, last_row_ = -1;
    int fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false, reverse_ = false;
    int line_length_ = 0, wrapped_ = 0, widest_ = 0, first_wide_row_ = -1;
    int rows_below_ = 0;
    const int first_row_, last_row_taken_;
    Cell beyond_{};
};

// The width an art file's SAUCE record (its last 128 bytes) gives for character art, or 0.
int sauce_width(const std::string& bytes) {
    if (bytes.size() < 128) return 0;
    const std::string sauce = bytes.substr(bytes.size() - 128);
    const uint8_t data_type = static_cast<uint8_t>(sauce[94]);
    if (sauce.compare(0, 7, "SAUCE00") != 0 || data_type != 1) return 0;
    return static_cast<uint8_t>(sauce[96]) | (static_cast<uint8_t>(sauce[97]) << 8);
}

// Whether the SAUCE record asks for iCE colours: attribute bit 7 as bright backgrounds.
bool sauce_ice_colours(const std::string& bytes) {
    if (bytes.size() < 128) return false;
    const std::string sauce = bytes.substr(bytes.size() - 128);
    return sauce.compare(0, 7, "SAUCE00") == 0 && (static_cast<uint8_t>(sauce[105]) & 1) != 0;
}

Image read_ansi(const std::string& path, const std::string& bytes, int column, int width,
                int first_row, int last_row) {
    Image image;
    image.column = column;
    const int declared = sauce_width(bytes);
    if (declared > screen_columns)
        std::cerr << "crunch: warning: " << path << ": its SAUCE record says the art is "
                  << declared << " columns wide; the screen has 80\n";
    // Art drawn for fewer columns wraps where its viewer would wrap it.
    if (declared > 0 && declared < width) width = declared;
    if (sauce_ice_colours(bytes))
        std::cerr << "crunch: warning: " << path
                  << ": its SAUCE record asks for iCE colours (bright backgrounds); the "
                     "installer's screens need blinking, so those cells blink over the darker "
                     "background instead\n";
    image.rows = AnsiReader(path, bytes, width, first_row, last_row).read();
    return image;
}

Image read_bin(const std::string& path, const std::string& bytes, int column, int width) {
    Image image;
    image.column = column;
    const size_t row_bytes = static_cast<size_t>(width) * 2;
    if (bytes.empty() || bytes.size() % row_bytes != 0)
        fail(path, "a dump must hold whole rows of " + std::to_string(width) + " cells (" +
                       std::to_string(row_bytes) + " bytes each)");
    for (size_t r = 0; r < bytes.size() / row_bytes; ++r) {
        std::vector<Cell> cells;
        for (size_t c = 0; c < static_cast<size_t>(width); ++c) {
            uint8_t ch = static_cast<uint8_t>(bytes[r * row_bytes + c * 2]);
            uint8_t at = static_cast<uint8_t>(bytes[r * row_bytes + c * 2 + 1]);
            if (ch == 0) ch = 0x20;  // shows the same as a blank
            cells.push_back(Cell{ch, at});
        }
        image.rows.push_back(cells);
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Writers.

std::string cpp_source(const Image& image, const std::vector<uint8_t>& bytes,
                       const std::string& source_name, const std::string& include) {
    std::ostringstream s;
    s << "// Made by crunch from " << source_name << "; edit that file, not this one.\n";
    s << "#include \"" << include << "\"\n\n";
    s << "namespace {\n";
    s << "const uint8_t " << image.name << "_bytes[" << bytes.size() << "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        s << (i % 16 == 0 ? "\n    " : " ") << "0x" << hex2(bytes[i]) << ",";
    }
    s << "\n};\n}  // namespace\n\n";
    s << "extern const CrunchedImage " << image.name << ";\n";
    s << "const CrunchedImage " << image.name << " = {" << image.name << "_bytes, " << bytes.size()
      << "};\n";
    s << "// Drawn at offset " << (image.row * screen_columns + image.column) * 2 << ".\n";
    return s.str();
}

bool valid_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

std::string file_stem(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string extension(const std::string& path) {
    std::string stem = file_stem(path);
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() == stem.size()) return "";
    std::string e = base.substr(stem.size() + 1);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

const char usage_text[] =
    "usage: crunch [options] INPUT OUTPUT\n"
    "Turns a screen into a crunched image: OUTPUT.cpp gets C++ constant data, any other\n"
    "OUTPUT the raw bytes (\"-\" for standard output).\n"
    "\n"
    "  --from=scr|ans|bin   the input form (default: from INPUT's extension)\n"
    "  --name=NAME          the C++ name of the image (default: from the layout, or INPUT's\n"
    "                       file stem)\n"
    "  --at=COL,ROW         the screen cell of the top-left corner (for .ans and .bin;\n"
    "                       default 0,0; overrides a layout's \"at\")\n"
    "  --width=N            cells per row of a .ans or .bin (default: 80 - COL)\n"
    "  --rows=FIRST-LAST    the rows of a .ans to take, counted from 0 (at most 25)\n"
    "  --include=HEADER     the header that declares CrunchedImage (default screen/crunched.h)\n"
    "  --control=keep|blank what to do with control codes (characters 00h-1Fh): keep their\n"
    "                       glyphs or draw blanks; by default they are refused\n"
    "  --size               print the encoded length in bytes on standard error\n"
    "  --help               this text; --version the version\n"
    "\n"
    "Exit codes: 0 done, 1 bad input, 2 usage.\n";

int usage_error(const std::string& what) {
    std::cerr << "crunch: " << what << "\n" << usage_text;
    return tool::exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    std::string from, name, include = "screen/crunched.h";
    int at_column = -1, at_row = -1, width = -1, first_row = 0, last_row = -1;
    bool print_size = false;
    ControlCodes control = ControlCodes::refuse;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string v;
        auto option = [&](const char* prefix) {
            size_t n = std::strlen(prefix);
            if (a.compare(0, n, prefix) != 0) return false;
            v = a.substr(n);
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::cout << usage_text;
            return tool::exit_done;
        } else if (a == "--version") {
            std::cout << tool::version_line("crunch") << "\n";
            return tool::exit_done;
        } else if (option("--from=")) {
            from = v;
        } else if (option("--name=")) {
            name = v;
        } else if (option("--include=")) {
            include = v;
        } else if (option("--at=")) {
            if (std::sscanf(v.c_str(), "%d,%d", &at_column, &at_row) != 2)
                return usage_error("--at needs COL,ROW");
        } else if (option("--rows=")) {
            if (std::sscanf(v.c_str(), "%d-%d", &first_row, &last_row) != 2 || first_row < 0 ||
                last_row < first_row || last_row - first_row + 1 > screen_rows)
                return usage_error("--rows needs FIRST-LAST, at most 25 rows from 0 on");
        } else if (option("--width=")) {
            width = std::atoi(v.c_str());
            if (width < 1 || width > screen_columns) return usage_error("--width must be 1 to 80");
        } else if (option("--control=")) {
            if (v == "keep")
                control = ControlCodes::keep;
            else if (v == "blank")
                control = ControlCodes::blank;
            else
                return usage_error("--control must be keep or blank");
        } else if (a == "--size") {
            print_size = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return usage_error("needs INPUT and OUTPUT");
    const std::string& input = files[0];
    const std::string& output = files[1];
    if (from.empty()) from = extension(input);
    if (from != "scr" && from != "ans" && from != "bin")
        return usage_error("cannot tell the form of " + input + "; use --from");
    if (!name.empty() && !valid_identifier(name)) return usage_error("bad --name " + name);
    if (tool::same_file(input, output)) {
        std::cerr << "crunch: " << output << " is the input itself; it is left as it is\n";
        return tool::exit_failed;
    }

    try {
        std::string bytes = read_file(input);
        Image image;
        int column = at_column < 0 ? 0 : at_column;
        if (width < 0) width = screen_columns - column;
        if (from == "scr") {
            image = read_layout(input, bytes);
        } else if (from == "ans") {
            image = read_ansi(input, bytes, column, width, first_row, last_row);
        } else {
            image = read_bin(input, bytes, column, width);
        }
        if (at_column >= 0) image.column = at_column, image.row = at_row;
        if (!name.empty()) image.name = name;
        if (image.name.empty()) image.name = file_stem(input);
        const bool as_cpp = output != "-" && extension(output) == "cpp";
        // Raw bytes carry no name, so only C++ output needs one.
        if (as_cpp && !valid_identifier(image.name))
            fail(input, "\"" + image.name + "\" is no C++ name; use --name");
        settle_control_codes(image, control, input);
        check_image(image, input);
        std::vector<uint8_t> crunched = encode(image);
        if (print_size) std::cerr << crunched.size() << "\n";
        std::string out_bytes;
        if (as_cpp) {
            size_t slash = input.find_last_of('/');
            out_bytes =
                cpp_source(image, crunched,
                           slash == std::string::npos ? input : input.substr(slash + 1), include);
        } else {
            out_bytes.assign(crunched.begin(), crunched.end());
        }
        if (output == "-") {
            std::cout.write(out_bytes.data(), static_cast<std::streamsize>(out_bytes.size()));
            std::cout.flush();
            if (!std::cout) fail("standard output", "write failed");
        } else {
            std::string why;
            if (!tool::write_file(output, out_bytes, &why)) fail(output, why);
        }
    } catch (const InputError& e) {
        std::cerr << "crunch: " << e.message << "\n";
        return tool::exit_failed;
    }
    return tool::exit_done;
}
