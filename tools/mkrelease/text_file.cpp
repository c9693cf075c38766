#include "tools/mkrelease/text_file.h"

#include "tools/crunch/cp437.h"

namespace release_text {

namespace {

constexpr int tab_stop = 8;

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        long c = cp437::next_code_point(s, i);
        if (c < 0 || c > 0x10FFFF) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string describe(char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    return hex;
}

}  // namespace

bool ConvertedText::refused() const {
    for (const TextNote& n : notes)
        if (n.refused) return true;
    return false;
}

int cp437_byte_of(char32_t c) {
    return cp437::byte_of(c);
}

char32_t cp437_glyph(uint8_t b) {
    return cp437::glyph(b);
}

std::string cp437_to_utf8(const std::string& bytes) {
    std::string out;
    for (char b : bytes) append_utf8(out, cp437_glyph(static_cast<uint8_t>(b)));
    return out;
}

ConvertedText convert_text(const std::string& input, int width) {
    ConvertedText result;
    std::string text = input;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // The viewer ends the file at 1Ah, so nothing after it would ever show.
    size_t end = text.find('\x1A');
    if (end != std::string::npos) text.erase(end);
    result.was_utf8 = valid_utf8(text);

    std::string line;
    int line_number = 1;
    int column = 0;  // cells written on the line so far
    auto end_line = [&] {
        if (column > width)
            result.notes.push_back({line_number, 0, false,
                                    "line is " + std::to_string(column) + " characters, over " +
                                        std::to_string(width)});
        result.lines.push_back(line);
        line.clear();
        column = 0;
        ++line_number;
    };

    for (size_t i = 0; i < text.size();) {
        char32_t c;
        if (result.was_utf8) {
            c = static_cast<char32_t>(cp437::next_code_point(text, i));
        } else {
            c = static_cast<unsigned char>(text[i++]);
        }
        if (c == '\r') {
            if (i < text.size() && text[i] == '\n') ++i;
            end_line();
            continue;
        }
        if (c == '\n') {
            end_line();
            continue;
        }
        if (c == '\t') {
            do {
                line.push_back(' ');
                ++column;
            } while (column % tab_stop != 0);
            continue;
        }
        int b;
        if (!result.was_utf8) {
            b = static_cast<int>(c);  // a byte of code page 437 as it stands
        } else {
            b = cp437_byte_of(c);
        }
        if (b < 0) {
            result.notes.push_back({line_number, column + 1, true,
                                    describe(c) + " has no character in code page 437"});
            b = '?';
        } else if (b < 0x20 || b == 0x7F) {
            // The console acts on these (bell, backspace) or they end the file.
            result.notes.push_back(
                {line_number, column + 1, true, "control code " + describe(c) + " is not text"});
            b = '?';
        }
        line.push_back(static_cast<char>(b));
        ++column;
    }
    // A last line without its line end still counts.
    if (!line.empty() || column > 0) end_line();

    for (size_t k = 0; k < result.lines.size(); ++k) result.bytes += result.lines[k] + "\r\n";
    result.bytes += '\x1A';
    return result;
}

}  // namespace release_text
