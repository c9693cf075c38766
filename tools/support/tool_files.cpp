/*
 * Gives the command-line tools whole-file reading and writing, with failures handed back as text
 * for the caller to print. Reading first passes the path check, whose text becomes the reason for
 * refusal. Writing builds a temporary file beside the target and renames it into place, so a
 * failure on that path leaves the old output as it was; other kinds of target are opened directly.
 */
#include "tools/support/tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

std::string version_line(const std::string& tool_name) {
    return tool_name + " " + MVK_VERSION;
}

// An empty result means the path can be read as a file. stat follows links, so a link to a regular
// file passes.
std::string plain_file_problem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string("cannot read it: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "cannot read it: it is a folder, not a file";
    // A FIFO or a device could wait for ever or never end.
    if (!S_ISREG(st.st_mode)) return "cannot read it: it is not a plain file";
    return "";
}

// why must not be null: it is overwritten even on success, then with an empty text. An empty file
// yields an empty string, not nullopt.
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
    // Kept before fclose, which may change errno.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        *why = std::string("cannot read it: ") + std::strerror(error);
        return std::nullopt;
    }
    return bytes;
}

namespace {

bool write_in_place(const std::string& path, const std::string& bytes, std::string* why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *why = std::string("cannot write it: ") + std::strerror(errno);
        return false;
    }
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int error = errno;
    // fclose flushes what is still buffered, so a full disk may show only here.
    if (std::fclose(f) != 0 || !whole) {
        *why = std::string("cannot write it: ") + std::strerror(whole ? errno : error);
        return false;
    }
    return true;
}

}  // namespace

bool write_file(const std::string& path, const std::string& bytes, std::string* why) {
    struct stat st;
    const bool exists = lstat(path.c_str(), &st) == 0;
    // A device or a FIFO (/dev/null, a pipe) is written as it is.
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return write_in_place(path, bytes, why);
    // A file or a link is replaced, never written through: a link planted where the output
    // goes cannot change the file it points at.
    std::string temporary = path + ".XXXXXX";
    // Sharing the target's directory keeps the rename within one file system.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *why = std::string("cannot write it: ") + std::strerror(errno);
        return false;
    }
    // umask can be read only by setting it, so the old value goes straight back.
    const mode_t mask = umask(0);
    umask(mask);
    // mkstemp creates the file as 0600. A replaced regular file passes on its mode; otherwise a
    // mask of 022 gives 0644.
    fchmod(fd, exists && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : (0666 & ~mask));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int error = errno;
    const bool closed = close(fd) == 0;
    if (done != bytes.size() || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        *why =
            std::string("cannot write it: ") + std::strerror(done != bytes.size() ? error : errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Compares device and inode, so hard links and symbolic links to one file match. A path that does
// not exist yet matches nothing.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    // For "  a b\r", a is 2 and b is 4, which keeps the three characters "a b".
    return s.substr(a, b - a + 1);
}

}  // namespace tool
