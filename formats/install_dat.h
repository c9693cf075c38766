// install.dat: the installation script record, and the rules for what it may hold. The
// installer and the release makers' tools both judge a script here, so they can never
// disagree; each check returns a reason code, and each side says it in its own words.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

constexpr uint16_t install_script_size = 1420;
constexpr uint8_t max_archives = 50;
constexpr uint8_t archive_name_capacity = 12;
constexpr uint8_t script_text_capacity = 255;

struct InstallScript {
    uint8_t archive_count_bytes[2];  // signed 16-bit, little-endian, as stored
    ShortString<255> command_template;
    ShortString<12> archive_names[max_archives];
    ShortString<255> program_name;
    ShortString<255> start_command;
};
static_assert(sizeof(InstallScript) == install_script_size);

// Where each field's length byte lies in the record.
constexpr uint16_t archive_count_offset = 0;
constexpr uint16_t command_template_offset = 2;
constexpr uint16_t archive_names_offset = 258;
constexpr uint16_t archive_name_size = 13;
constexpr uint16_t program_name_offset = 908;
constexpr uint16_t start_command_offset = 1164;
static_assert(__builtin_offsetof(InstallScript, command_template) == command_template_offset);
static_assert(__builtin_offsetof(InstallScript, archive_names) == archive_names_offset);
static_assert(__builtin_offsetof(InstallScript, program_name) == program_name_offset);
static_assert(__builtin_offsetof(InstallScript, start_command) == start_command_offset);

// The stored count as the signed 16-bit number it is, whatever the machine's byte order.
inline int16_t archive_count(const InstallScript& script) {
    uint16_t raw =
        static_cast<uint16_t>(script.archive_count_bytes[0] | (script.archive_count_bytes[1] << 8));
    return static_cast<int16_t>(raw);
}

// The record holds 50 names of 12 characters each; larger counts and length bytes are read
// as those capacities, so nothing that reads the record can walk past it.
void bound_install_script(InstallScript& script);

// Longest program path DOS takes; the extractor is started as NAME + ".exe".
constexpr uint16_t max_extractor_path = 79;

// Why an extractor name cannot be started as NAME.exe. It may name a folder of the release
// (`tools/xtr`, `TOOLS\XTR`) and, for DOS, a drive (`D:XTR`); both machines start it from the
// release's folder, so one rule serves the installer and the tools alike.
enum class ExtractorNameFault : uint8_t {
    none,
    empty,           // ".exe" names no program
    leaves_release,  // an absolute path or a ".." component: a program outside the release
    holds_control,   // a byte 00h-1Fh or 7Fh, which would end or change the command
    too_long,        // NAME.exe is longer than DOS takes: a cut would name another program
};

ExtractorNameFault extractor_name_fault(const char* name, uint16_t length);

// A piece of the command template: `length` characters from `start`.
struct TextSpan {
    uint16_t start;
    uint16_t length;
};

// The four shapes of the text after the program name (A holds no "%", B no "%f").
enum class TemplateShape : uint8_t {
    file_and_destination,  // A %f B %d, the "%d" last
    file_only,             // A %f B, no "%d": B is dropped
    destination_only,      // A %d, the "%d" last: A is dropped
    no_placeholder,        // no "%f" or "%d": the arguments are dropped
};

// Why a command template cannot be used.
enum class TemplateFault : uint8_t {
    none,
    extractor_name,         // CommandTemplate::name_fault says what
    holds_control,          // a byte 00h-1Fh or 7Fh among the arguments: it cuts the command
    misplaced_placeholder,  // a "%" before the "%f", a second "%f", a "%d" not at the end
};

// The template split into the program name and the parts around "%f" and "%d".
struct CommandTemplate {
    TemplateFault fault;
    ExtractorNameFault name_fault;
    TemplateShape shape;
    TextSpan program;      // before the first blank; empty when there is none
    TextSpan before_file;  // A
    TextSpan after_file;   // B, when the "%d" ends the template
};

// Splits the template: the program name is the text before the first blank, the rest follows
// that blank (the whole template when it holds none). The spans and the shape are valid only
// when fault is none. An empty name is no fault of the template (the installer runs it, and
// no archive gets extracted), but name_fault says so, for the tools.
CommandTemplate split_command_template(const char* text, uint16_t length);

// Whether the installer runs a template of this split: every shape, with a usable or an empty
// extractor name.
inline bool template_runs(const CommandTemplate& split) {
    return split.fault == TemplateFault::none;
}

// Whether a release maker's tool accepts it: a named extractor and the full shape, since the
// other shapes drop what the maker wrote.
inline bool template_ships(const CommandTemplate& split) {
    return split.fault == TemplateFault::none && split.name_fault == ExtractorNameFault::none &&
           split.shape == TemplateShape::file_and_destination;
}

// Why an archive name cannot be written to install.dat for the extractor.
enum class ArchiveNameFault : uint8_t {
    none,
    empty,
    too_long,       // over the 12 characters of its field
    holds_control,  // a byte 00h-1Fh or 7Fh: it cuts the command (the installer refuses it)
    splits,         // a blank or a double quote: a DOS extractor gets it as two arguments
};

ArchiveNameFault archive_name_fault(const char* name, uint16_t length);

// Why a file name is no DOS name of up to 8 characters, a dot and up to 3.
enum class DosNameFault : uint8_t {
    none,
    empty_stem,
    long_stem,       // more than 8 before the dot
    long_extension,  // more than 3 after it
    two_dots,
    holds_blank,
};

DosNameFault dos_name_fault(const char* name, uint16_t length);

// The name DOS stores a long name under, as the demo's extractor writes it: upper case, and
// in each part of a path ("/" or "\" between them) the text before the first dot cut to 8
// characters, the text after it to 3. Writes at most `capacity` characters to `out` and
// their count to `*out_length`; true when anything was cut.
bool cut_to_dos_name(const char* name, uint16_t length, char* out, uint16_t capacity,
                     uint16_t* out_length);
