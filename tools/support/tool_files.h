// What every release maker's tool does alike: its exit codes, --version, reading and writing
// whole files with a reason when that fails, trimming a line.
#pragma once

#include <optional>
#include <string>

namespace tool {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;  // input refused, or the work could not be done
constexpr int exit_usage = 2;

// "NAME VERSION", for --version.
std::string version_line(const std::string& tool_name);

// Why `path` cannot be read as a file ("cannot read it: it is a folder, not a file"), or
// empty when it is a plain file.
std::string plain_file_problem(const std::string& path);

// The whole file, or nothing with `why` ("is a folder", "cannot read it: ..."), so that a
// folder, a device or an unreadable file is never taken for empty input.
std::optional<std::string> read_file(const std::string& path, std::string* why);

// Writes the whole file; false with `why` when it could not be written whole. A file or a
// symbolic link at `path` is replaced, never written through; a device is written to.
bool write_file(const std::string& path, const std::string& bytes, std::string* why);

// Whether two paths name the one file (so an output would overwrite the input).
bool same_file(const std::string& a, const std::string& b);

// The text without the blanks, tabs and CRs around it.
std::string trim(const std::string& s);

}  // namespace tool
