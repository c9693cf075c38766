// The installation: the script in install.dat, the extractor command template, the run
// itself and the silencing of the extractor's standard output.
#pragma once

#include <stdint.h>

#include "platform/short_string.h"

// Exit code of a run that did not install: install.dat is missing, the extractor could not
// be started or failed,
// its command line was too long, or the command template has a shape we cannot build. A run
// broken off by Ctrl-Break ends with the break's code instead.
constexpr uint8_t install_failed_exit_code = 1;

// Longest DOS command tail.
constexpr uint16_t max_command_tail = 126;

// Fills the script in program_state from install.dat; ends the program when the file cannot
// be read. A count above 50 is cut to 50 and a name's length byte above 12 read as 12, so
// the rest of the run can trust the record.
void load_install_script();
// The same without ending the program: 0, or the code of the open (*opened false) or of the
// read (100 for a file shorter than a record).
uint16_t read_install_script(bool* opened);

// Splits the command template into extractor_name, args_before_file and args_after_file, by
// the rules of formats/install_dat.h. False when the extractor name is not usable or the
// remainder after it has none of the four shapes the command can be built from; the parts
// are then empty.
bool parse_command_template();

// Can every archive name the script counts reach the extractor as it stands? Not one that
// holds a control byte, which would cut the command line there.
bool archive_names_usable();

// Asks for the destination, creates it, runs the extractor for every archive and leaves the
// current directory at the destination.
void run_installation();

// The installation without the screen into the destination given, from install.dat on, with
// the same checks, one line per archive on the console. Sets the flags (or the failure, also
// for what run_installation would end the program on) for the farewell.
void run_unattended_installation(const char* destination, uint16_t length);

// Where the release has an INSTALL.SUM: every archive it names read, its size and CRC-32
// compared, and the free space where `destination` goes weighed against the space needed,
// with a progress line in the installing notice (`on_screen`) or one line per archive on the
// console. False, with the failure set for the farewell, when the installation must not
// begin; true without an INSTALL.SUM.
bool check_release(const ShortString<255>& destination, bool on_screen);

// Why a typed destination cannot be used, as a short message for the destination panel, or
// null when it can: it must reach the extractor as the directory the installer makes, so no
// double quote or control character, no blank where children take DOS paths (their tail is
// split there) and, where they take none, no drive letter or backslash.
const char* destination_refusal(const ShortString<255>& destination);

// Runs the extractor for one archive with its standard output silenced. False when the
// command tail does not fit, the extractor cannot be started, exits non-zero or is ended by
// Ctrl-C (the run is then broken off) or a critical-error abort.
bool run_extractor(const ShortString<12>& archive_name);

// Points handle 1 at the named file ("nul" for the null device); true when it did.
bool silence_output(const char* name);
// Points handle 1 back at the console after a silence_output.
void restore_output();
