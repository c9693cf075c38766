#include "tools/support/tool_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool {

std::string version_line(const std::string& tool_name) {
    return tool_name + " " + MVK_VERSION;
}

std::string plain_file_problem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string("cannot read it: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "cannot read it: it is a folder, not a file";
    // A FIFO or a device could wait for ever or never end.
    if (!S_ISREG(st.st_mode)) return "cannot read it: it is not a plain file";
    return "";
}

std::optional<std::string> read_file(const std::string& path, std::string* why) {
    *why = plain_file_problem(path);
    if (!why->empty()) return std::nullopt;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot read it: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
        *why = std::string("cannot read it: ") + std::strerror(error);
        return std::nullopt;
    }
    return bytes;
}

bool write_file(const std::string& path, const std::string& bytes, std::string* why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *why = std::string("cannot write it: ") + std::strerror(errno);
        return false;
    }
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int error = errno;
    if (std::fclose(f) != 0 || !whole) {
        *why = std::string("cannot write it: ") + std::strerror(whole ? errno : error);
        return false;
    }
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace tool
