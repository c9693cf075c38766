#include "tools/mkrelease/text_file.h"

#include "formats/cp437.h"

namespace release_text {

namespace {

constexpr int tab_stop = 8;

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        long c = decode_utf8(s, i);
        if (c < 0 || c > 0x10FFFF) return false;
    }
    return true;
}

}  // namespace

bool ConvertedText::refused() const {
    for (const TextNote& n : notes)
        if (n.refused) return true;
    return false;
}

int cp437_byte_of(char32_t c) {
    return unicode_to_cp437(c);
}

char32_t cp437_glyph(uint8_t b) {
    return cp437_to_unicode(b);
}

std::string cp437_to_utf8(const std::string& bytes) {
    std::string out;
    for (char b : bytes) ::append_utf8(out, cp437_glyph(static_cast<uint8_t>(b)));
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
            c = static_cast<char32_t>(decode_utf8(text, i));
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
            // Shown as well as numbered, so the maker sees which character it is.
            std::string shown = "\"";
            ::append_utf8(shown, c);
            result.notes.push_back(
                {line_number, column + 1, true,
                 shown + "\" (" + code_point_name(c) + ") has no character in code page 437"});
            b = '?';
        } else if (b < 0x20 || b == 0x7F) {
            // The console acts on these (bell, backspace) or they end the file.
            result.notes.push_back({line_number, column + 1, true,
                                    "control code " + code_point_name(c) + " is not text"});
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
