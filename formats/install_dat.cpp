/*
 * Checks and takes apart the strings of an installation script: it bounds stored counts and
 * lengths, splits the extractor command around its %f and %d placeholders, and tests names for the
 * extractor, the archives and DOS. Text comes as pointer and length, so no closing NUL is needed.
 * Problems come back as fault values, the first one found deciding the result. The parts of a
 * split command are start and length pairs into the caller's text, not copies.
 */
#include "formats/install_dat.h"

namespace {

bool is_placeholder(const char* s, uint16_t length, uint16_t at, char which) {
    return at + 1 < length && s[at] == '%' && s[at + 1] == which;
}

// Position of the first placeholder of the given kind at or after `from`, or the length.
uint16_t find_placeholder(const char* s, uint16_t length, uint16_t from, char which) {
    // A lone % as the last character is no placeholder. Callers compare the result with the length
    // to learn that none was found.
    for (uint16_t i = from; i + 1 < length; ++i) {
        if (is_placeholder(s, length, i, which)) return i;
    }
    return length;
}

bool holds_percent(const char* s, uint16_t from, uint16_t to) {
    for (uint16_t i = from; i < to; ++i) {
        if (s[i] == '%') return true;
    }
    return false;
}

bool is_control(char c) {
    // Without the cast, bytes from 80h up could be negative where char is signed and would count
    // as control codes.
    return static_cast<uint8_t>(c) < 0x20 || c == 0x7F;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An absolute path, after a drive or not, or a ".." anywhere.
bool leaves_release(const char* name, uint16_t length) {
    uint16_t at = length >= 2 && is_letter(name[0]) && name[1] == ':' ? 2 : 0;
    if (at < length && is_separator(name[at])) return true;
    while (at < length) {
        uint16_t end = at;
        while (end < length && !is_separator(name[end])) ++end;
        // Only a whole component of two dots counts: "a/../b" is caught, "a..b" is not.
        if (end - at == 2 && name[at] == '.' && name[at + 1] == '.') return true;
        at = static_cast<uint16_t>(end + 1);
    }
    return false;
}

}  // namespace

// Run this before looping over the archives or reading their names, so that neither the count nor
// a length leads past its array.
void bound_install_script(InstallScript& script) {
    if (archive_count(script) > max_archives) {
        script.archive_count_bytes[0] = max_archives;
        script.archive_count_bytes[1] = 0;
    }
    // All slots are bounded, not just those the count covers.
    for (auto& name : script.archive_names) {
        if (name.length > sizeof(name.text)) name.length = sizeof(name.text);
    }
}

ExtractorNameFault extractor_name_fault(const char* name, uint16_t length) {
    if (length == 0) return ExtractorNameFault::empty;
    if (leaves_release(name, length)) return ExtractorNameFault::leaves_release;
    for (uint16_t i = 0; i < length; ++i) {
        if (is_control(name[i])) return ExtractorNameFault::holds_control;
    }
    // Four characters of the path limit are held back from the name.
    if (length + 4 > max_extractor_path) return ExtractorNameFault::too_long;
    return ExtractorNameFault::none;
}

// For "xtr -e %f -o %d" the program is {0, 3} and the remainder starts at 4. There %f is at 3 and
// %d at 9, so before_file is {4, 3}, "-e ", and after_file is {9, 4}, " -o ".
CommandTemplate split_command_template(const char* text, uint16_t length) {
    CommandTemplate out{};
    uint16_t space = 0;
    while (space < length && text[space] != ' ') ++space;
    uint16_t rest = 0;  // where the remainder starts
    // Without a space the program stays empty and the whole text is the remainder.
    if (space < length) {
        out.program = {0, space};
        rest = static_cast<uint16_t>(space + 1);
    }
    out.name_fault = extractor_name_fault(text + out.program.start, out.program.length);
    // An empty name does not stop the split; it is only reported in name_fault.
    if (out.name_fault != ExtractorNameFault::none && out.name_fault != ExtractorNameFault::empty) {
        out.fault = TemplateFault::extractor_name;
        return out;
    }
    for (uint16_t i = 0; i < length; ++i) {
        if (is_control(text[i])) {
            out.fault = TemplateFault::holds_control;
            return out;
        }
    }

    // From here on positions are within the remainder.
    const char* r = text + rest;
    const uint16_t end = static_cast<uint16_t>(length - rest);
    const bool ends_with_d = end >= 2 && is_placeholder(r, end, end - 2, 'd');
    const uint16_t f = find_placeholder(r, end, 0, 'f');
    out.before_file = {rest, 0};
    out.after_file = {rest, 0};
    // Without %f, a %d must come last with no other % before it: "-x %d" is accepted, "%d -x" is
    // misplaced. Both spans stay empty here.
    if (f == end) {
        if (find_placeholder(r, end, 0, 'd') == end) {
            out.shape = TemplateShape::no_placeholder;
        } else if (ends_with_d && !holds_percent(r, 0, end - 2)) {
            out.shape = TemplateShape::destination_only;
        } else {
            out.fault = TemplateFault::misplaced_placeholder;
        }
        return out;
    }
    // No % may stand before %f, and %f may not occur twice, so "%d %f" is refused.
    if (holds_percent(r, 0, f) || find_placeholder(r, end, f + 2, 'f') < end) {
        out.fault = TemplateFault::misplaced_placeholder;
        return out;
    }
    const uint16_t b = static_cast<uint16_t>(f + 2);
    if (ends_with_d) {
        out.shape = TemplateShape::file_and_destination;
        out.after_file = {static_cast<uint16_t>(rest + b), static_cast<uint16_t>(end - 2 - b)};
    } else if (find_placeholder(r, end, b, 'd') < end) {
        out.fault = TemplateFault::misplaced_placeholder;
        return out;
    } else {
        out.shape = TemplateShape::file_only;
    }
    out.before_file = {rest, f};
    return out;
}

ArchiveNameFault archive_name_fault(const char* name, uint16_t length) {
    if (length == 0) return ArchiveNameFault::empty;
    if (length > archive_name_capacity) return ArchiveNameFault::too_long;
    for (uint16_t i = 0; i < length; ++i) {
        if (is_control(name[i])) return ArchiveNameFault::holds_control;
    }
    // A blank or a quote would break the name up on the extractor's command line;
    // split_extractor_command, for one, ends a word at each blank and knows no quoting.
    for (uint16_t i = 0; i < length; ++i) {
        if (name[i] == ' ' || name[i] == '"') return ArchiveNameFault::splits;
    }
    return ArchiveNameFault::none;
}

DosNameFault dos_name_fault(const char* name, uint16_t length) {
    // Without a dot this ends at length, so the whole name is the stem and the extension checks do
    // not apply.
    uint16_t dot = 0;
    while (dot < length && name[dot] != '.') ++dot;
    for (uint16_t i = 0; i < length; ++i) {
        if (name[i] == ' ') return DosNameFault::holds_blank;
    }
    if (dot == 0) return DosNameFault::empty_stem;
    if (dot > 8) return DosNameFault::long_stem;
    for (uint16_t i = static_cast<uint16_t>(dot + 1); i < length; ++i) {
        if (name[i] == '.') return DosNameFault::two_dots;
    }
    if (dot < length && length - dot - 1 > 3) return DosNameFault::long_extension;
    return DosNameFault::none;
}

// Cuts each path component to 8.3 in upper case and returns whether characters were lost to that:
// "data/landscape1.dat" gives "DATA/LANDSCAP.DAT" and true. The output gets no closing NUL; its
// length goes to out_length.
bool cut_to_dos_name(const char* name, uint16_t length, char* out, uint16_t capacity,
                     uint16_t* out_length) {
    bool cut = false;
    uint16_t n = 0;
    auto put = [&](char c) {
        // Characters beyond the capacity are dropped without counting as a cut, so the caller must
        // supply enough room.
        if (n < capacity) out[n++] = c;
    };
    uint16_t stem = 0, extension = 0;
    bool dotted = false;
    for (uint16_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '/' || c == '\\') {
            put(c);
            stem = extension = 0;
            dotted = false;
        } else if (c == '.' && !dotted) {
            dotted = true;
            put(c);
        } else {
            // Only a component's first dot separates. A later one counts as an extension
            // character: "a.b.cd" becomes "A.B.C" and is reported as cut.
            uint16_t& count = dotted ? extension : stem;
            if (count < (dotted ? 3 : 8))
                put(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            else
                cut = true;
            ++count;
        }
    }
    *out_length = n;
    return cut;
}
