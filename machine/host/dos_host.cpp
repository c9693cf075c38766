// DOS services over POSIX: handles, DOS names, directories and child programs.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host/host_internal.h"
#include "machine/machine.h"

// Carries out DOS file, directory and program calls with POSIX ones. Names pass through resolve,
// which yields a POSIX path or a device; open and create then put a descriptor into the handle
// table, where read, write, seek and close find it again by number. The calls that can fail return
// a DOS error code, with 0 for success. The handle table, the start-up descriptors and the last
// exit code are shared state that host_dos_reset must fill before a program runs. dos_exec maps
// handles 0..2 onto a child process, relays its console output and waits for its end.
extern char** environ;

namespace {

// Only a file entry owns a descriptor. The console goes through the BIOS keyboard and screen
// routines, and the null device swallows writes and reads as empty.
enum class Kind : uint8_t { closed, file, console, null_device };

struct Handle {
    Kind kind = Kind::closed;
    int fd = -1;         // private descriptor, close-on-exec, never 0..2
    uint8_t access = 0;  // open_read, open_write, open_read_write
};

constexpr int max_handles = 20;
Handle handles[max_handles];
HostConfig machine_config;
// Kept so that a child can read the real standard input and so that fds 1 and 2 can be put back
// after a redirection. An entry stays -1 when the standard handles are forced to the console.
int original_fd[3] = {-1, -1, -1};  // fds 0..2 as they were at start (real machines only)
uint8_t last_exit_code = 0;
// Process id of the child while dos_exec waits for it, 0 at other times. It is atomic so that it
// can be read while that wait is in progress.
std::atomic<pid_t> running_child{0};

enum class Device { none, nul, con };

// Result of resolve: when device is not none, path has not been set and must not be used.
struct DosName {
    std::string path;
    Device device = Device::none;
};

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Numbers from 3 up keep descriptors clear of 0..2, which dos_exec overwrites in the child;
// close-on-exec keeps them from leaking into it. Gives -1 on failure and leaves fd open, so the
// caller still has to close it.
int private_dup(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Only the text before the first dot counts, so "con.txt" is the console while "console" is a
// plain name. AUX and PRN behave as the null device.
Device device_of(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    if (strcasecmp(base.c_str(), "NUL") == 0) return Device::nul;
    if (strcasecmp(base.c_str(), "CON") == 0) return Device::con;
    if (strcasecmp(base.c_str(), "AUX") == 0 || strcasecmp(base.c_str(), "PRN") == 0)
        return Device::nul;
    return Device::none;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` named `name`, the exact name first, else the first that matches it
// without regard to case.
bool find_entry(const std::string& dir, const std::string& name, std::string* found) {
    // An empty dir means the current directory, and the root needs its own case to avoid a double
    // slash.
    std::string exact = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
    struct stat st;
    // Trying the exact name first keeps the result independent of directory order when "Readme"
    // and "README" both exist. lstat also finds a symbolic link whose target is gone.
    if (lstat(exact.c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    // On failure *found stays untouched; resolve relies on this to keep the name as typed for a
    // new file.
    if (d == nullptr) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            *found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

// A DOS name to a POSIX path: drive C: is the root, either slash separates, every existing
// component is found without regard to case, the last may be new. Gives 0, 2 for an empty
// name, 3 for a missing directory on the way, 15 for another drive.
uint16_t resolve(const char* name, DosName* out) {
    std::string s = name != nullptr ? name : "";
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        // Drive letters match in either case. After the prefix is cut, "C:" alone is an empty name
        // and gives 2, while "C:foo" is relative to the current directory.
        if (std::toupper(static_cast<unsigned char>(s[0])) != 'C') return 15;
        s = s.substr(2);
    }
    if (s.empty()) return 2;
    bool absolute = is_separator(s[0]);
    std::vector<std::string> parts;
    std::string part;
    // Empty parts are dropped, so doubled and trailing separators have no effect: "\a\\b\" gives
    // the parts "a" and "b".
    for (char c : s) {
        if (is_separator(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);

    out->device = Device::none;
    // The last component is tested before any directory is looked up, so a device name resolves
    // even behind a path that does not exist.
    if (!parts.empty()) {
        out->device = device_of(parts.back());
        if (out->device != Device::none) return 0;
    }
    std::string path = absolute ? "/" : "";
    // Builds the path one real name at a time, since each lookup needs the true spelling of its
    // parent. With a directory /docs, "C:\DOCS\New.txt" goes from "/" to "/docs" and then to
    // "/docs/New.txt", whether or not that file exists. "." and ".." need no lookup.
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        bool last = i + 1 == parts.size();
        std::string found = p;
        if (p != "." && p != ".." && !find_entry(path, p, &found) && !last) return 3;
        path = path.empty() ? found : (path == "/" ? "/" + found : path + "/" + found);
        if (!last && !is_directory(path)) return 3;
    }
    if (path.empty()) path = ".";
    out->path = path;
    return 0;
}

// The caller chooses the meaning of ENOENT: 2 (file not found) where the file itself is missing, 3
// (path not found) where a directory must be. Errors without a case of their own, such as EACCES
// or EEXIST, become 5, access denied.
uint16_t code_for_errno(int e, uint16_t not_found) {
    switch (e) {
        case ENOENT:
            return not_found;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EBADF:
            return 6;
        case ENOMEM:
            return 8;
        default:
            return 5;
    }
}

// Gives the lowest free number, as DOS does, so a program that closes handle 1 while 0 is in use
// gets 1 from its next open. Gives -1 when the table is full.
int free_handle() {
    for (int i = 0; i < max_handles; ++i)
        if (handles[i].kind == Kind::closed) return i;
    return -1;
}

// Null for a number out of range or a closed entry; callers turn that into error 6, invalid
// handle.
Handle* valid_handle(uint16_t h) {
    if (h >= max_handles || handles[h].kind == Kind::closed) return nullptr;
    return &handles[h];
}

// Resetting the entry after the close makes a second release harmless and marks the slot free.
void release(Handle& h) {
    if (h.kind == Kind::file && h.fd >= 0) close(h.fd);
    h = Handle{};
}

// Gives an opened device or file its handle.
uint16_t take_handle(Kind kind, int fd, uint8_t access, uint16_t* handle) {
    // Ownership of fd passes to this function: it ends up in the table or, when no slot is free,
    // is closed here and error 4 (too many open files) is returned.
    int slot = free_handle();
    if (slot < 0) {
        if (fd >= 0) close(fd);
        return 4;
    }
    handles[slot] = Handle{kind, fd, access};
    *handle = static_cast<uint16_t>(slot);
    return 0;
}

uint16_t open_device(Device device, uint8_t access, uint16_t* handle) {
    if (device == Device::con) return take_handle(Kind::console, -1, access, handle);
    // The null device is preferably a real descriptor on /dev/null, handled like any file. If that
    // cannot be had, an entry without a descriptor takes its place, so opening it fails only when
    // the table is full.
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return take_handle(Kind::null_device, -1, access, handle);
    int moved = private_dup(fd);
    close(fd);
    return take_handle(moved >= 0 ? Kind::file : Kind::null_device, moved, access, handle);
}

// Handle 2 is standard error; console output on any other handle counts as standard output.
int console_stream(uint16_t handle) {
    return handle == 2 ? 2 : 1;
}

// DOS reads a line from the console device, echoed, ending in CR LF.
uint16_t console_read(uint8_t* out, uint16_t count) {
    if (count == 0) return 0;
    uint16_t n = 0;
    for (;;) {
        uint16_t key = bios_read_key();
        // A pending break ends the line early, with the characters typed so far and no CR LF.
        if (key == 0 && break_pending()) return n;
        uint8_t c = key & 0xFF;
        if (c == 13) break;
        if (c == 8) {
            if (n > 0) {
                // Backspace removes the character from the buffer and from the screen: step back,
                // overwrite with a blank, step back again. At the start of the line it does
                // nothing.
                --n;
                host_teletype(8);
                host_teletype(' ');
                host_teletype(8);
            }
            continue;
        }
        // Keys without a character code are ignored. Two bytes stay reserved for CR LF, so a count
        // of 5 accepts three characters and ignores more until Enter.
        if (c == 0 || n + 2 >= count) continue;
        out[n++] = c;
        host_teletype(c);
    }
    host_teletype(13);
    host_teletype(10);
    out[n++] = 13;
    // With a count of 1 there is room for the CR only.
    if (n < count) out[n++] = 10;
    return n;
}

// Splits a command tail into arguments as DOS C start-up code does: blanks and tabs separate,
// a double quote toggles quoting, 2n backslashes before a quote give n and the quote acts,
// 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> split_tail(const uint8_t* tail) {
    std::vector<std::string> args;
    if (tail == nullptr) return args;
    // The first byte of a tail is its length, capped at 126; a carriage return ends the text
    // earlier.
    size_t length = tail[0] > 126 ? 126 : tail[0];
    std::string text;
    for (size_t i = 0; i < length && tail[1 + i] != 0x0D; ++i)
        text += static_cast<char>(tail[1 + i]);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        // Trailing blanks must not produce an empty argument, whereas a quoted "" does, because
        // the inner loop has then been entered.
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size()) {
            char c = text[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t slashes = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < text.size() && text[i] == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote. With
                    // two backslashes, one is kept and the quote is left in place for the next
                    // pass, which toggles quoting.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

// Child output reaches the console as POSIX text: a lone LF is a line end.
void child_output(int stream, const uint8_t* data, size_t count, bool* last_cr) {
    std::vector<uint8_t> text;
    text.reserve(count + 16);
    for (size_t i = 0; i < count; ++i) {
        // The screen needs a CR before a lone LF, so "a LF b" is drawn as "a CR LF b". last_cr
        // lives with the caller, one per stream, so that a CR LF split between two chunks does not
        // get a second CR.
        if (data[i] == 10 && !*last_cr) text.push_back(13);
        text.push_back(data[i]);
        *last_cr = data[i] == 13;
    }
    host_console_draw(text.data(), text.size());
    // The record receives the child's bytes unchanged, without the added CRs.
    host_console_record(stream, data, count);
}

}  // namespace

// ===================================================================================================

void host_dos_reset(const HostConfig& config) {
    // Old descriptors must be closed before the table is filled anew, or they would leak.
    host_dos_shutdown();
    machine_config = config;
    // With the signal ignored, a write to a closed pipe fails with EPIPE, which code_for_errno
    // turns into 5.
    signal(SIGPIPE, SIG_IGN);  // a closed pipe gives an error code, not the end
    for (int fd = 0; fd < 3; ++fd) {
        bool console = config.std_handles_console || isatty(fd);
        if (console) {
            handles[fd] = Handle{Kind::console, -1, fd == 0 ? open_read : open_write};
        } else {
            // A redirected stream gets its own copy, so a program closing the handle leaves the
            // process's descriptor open. If fd was already closed the copy fails and the handle
            // becomes the null device.
            int copy = private_dup(fd);
            handles[fd] = copy >= 0 ? Handle{Kind::file, copy, open_read_write}
                                    : Handle{Kind::null_device, -1, open_read_write};
        }
        if (!config.std_handles_console) original_fd[fd] = private_dup(fd);
    }
    handles[3] = Handle{Kind::null_device, -1, open_read_write};  // AUX
    handles[4] = Handle{Kind::null_device, -1, open_write};       // PRN
    last_exit_code = 0;
}

void host_dos_shutdown() {
    for (Handle& h : handles) release(h);
    for (int& fd : original_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

pid_t host_running_child() {
    return running_child.load();
}

// ===================================================================================================
// machine.h: DOS services

uint16_t dos_create(const char* name, uint8_t attribute, uint16_t* handle) {
    DosName n;
    uint16_t code = resolve(name, &n);
    // An empty name counts as a missing path here, not as a missing file.
    if (code != 0) return code == 2 ? 3 : code;
    if (n.device != Device::none) return open_device(n.device, open_read_write, handle);
    if ((attribute & 0x18) != 0) return 5;  // a directory or volume label is no file
    struct stat st;
    // This must come before the open, because O_TRUNC would otherwise empty a read-only file when
    // running as root.
    if (stat(n.path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0))
        return 5;
    // A read-only mode on a new file does not affect the descriptor that creates it, so the
    // program can still fill the file through this handle.
    mode_t mode = (attribute & 1) ? 0444 : 0666;
    int fd = open(n.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return code_for_errno(errno, 3);
    int moved = private_dup(fd);
    close(fd);
    if (moved < 0) return 4;
    return take_handle(Kind::file, moved, open_read_write, handle);
}

uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle) {
    // The low three bits of the mode hold the access; the remaining bits are ignored.
    uint8_t access = mode & 7;
    if (access > open_read_write) return 12;
    DosName n;
    uint16_t code = resolve(name, &n);
    if (code != 0) return code;
    if (n.device != Device::none) return open_device(n.device, access, handle);
    struct stat st;
    if (stat(n.path.c_str(), &st) != 0) return code_for_errno(errno, 2);
    if (S_ISDIR(st.st_mode)) return 5;
    // The read-only attribute holds for everyone, as on DOS (also for root).
    if (access != open_read && (st.st_mode & S_IWUSR) == 0) return 5;
    int flags = access == open_read ? O_RDONLY : access == open_write ? O_WRONLY : O_RDWR;
    int fd = open(n.path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return code_for_errno(errno, 2);
    int moved = private_dup(fd);
    close(fd);
    if (moved < 0) return 4;
    return take_handle(Kind::file, moved, access, handle);
}

uint16_t dos_close(uint16_t handle) {
    Handle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    release(*h);
    return 0;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    *done = 0;
    Handle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    if (h->access == open_write) return 5;
    if (h->kind == Kind::null_device) return 0;
    if (h->kind == Kind::console) {
        *done = console_read(static_cast<uint8_t*>(buffer), count);
        return 0;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    // A single read may return less than asked, on a pipe for instance, so it repeats until count
    // bytes or the end of the file. After an error *done still tells how many bytes arrived before
    // it.
    while (*done < count) {
        ssize_t r = read(h->fd, p + *done, count - *done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return code_for_errno(errno, 5);
        if (r == 0) break;
        *done += static_cast<uint16_t>(r);
    }
    return 0;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
    *done = 0;
    Handle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    if (h->access == open_read) return 5;
    if (h->kind == Kind::null_device) {
        *done = count;
        return 0;
    }
    if (h->kind == Kind::console) {
        host_console_write(console_stream(handle), static_cast<const uint8_t*>(buffer), count);
        *done = count;
        return 0;
    }
    if (count == 0) {  // a write of nothing cuts the file at the file pointer
        struct stat st;
        off_t at = lseek(h->fd, 0, SEEK_CUR);
        // With 100 bytes in the file and the pointer at 40, 40 bytes remain; a pointer beyond the
        // end lengthens the file instead. Pipes and devices are left alone.
        if (fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && ftruncate(h->fd, at) != 0)
            return 5;
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    while (*done < count) {
        ssize_t w = write(h->fd, p + *done, count - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == ENOSPC) break;  // a full disk: fewer bytes, no error
        if (w < 0) return code_for_errno(errno, 5);
        *done += static_cast<uint16_t>(w);
    }
    return 0;
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position) {
    *position = 0;
    Handle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    if (whence > 2) return 1;
    // Devices and pipes accept a seek and report position 0. A seek to before the start of a file
    // gives 25.
    if (h->kind != Kind::file) return 0;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = lseek(h->fd, offset, w);
    if (r < 0) return errno == ESPIPE ? 0 : 25;
    *position = static_cast<uint32_t>(r);
    return 0;
}

uint16_t dos_force_duplicate(uint16_t handle, uint16_t target) {
    Handle* h = valid_handle(handle);
    if (h == nullptr || target >= max_handles) return 6;
    if (handle == target) return 0;
    // The new descriptor is made before the target is released, so a failed copy leaves the target
    // as it was. Both descriptors share one file pointer, as duplicated DOS handles do.
    Handle copy = *h;
    if (copy.kind == Kind::file) {
        copy.fd = private_dup(h->fd);
        if (copy.fd < 0) return 4;
    }
    release(handles[target]);
    handles[target] = copy;
    // On a real machine fds 1 and 2 of the process follow handles 1 and 2.
    if (!machine_config.std_handles_console && (target == 1 || target == 2)) {
        if (copy.kind == Kind::file)
            dup2(copy.fd, target);
        else if (original_fd[target] >= 0)
            dup2(original_fd[target], target);
    }
    return 0;
}

uint16_t dos_make_dir(const char* path) {
    DosName n;
    uint16_t code = resolve(path, &n);
    if (code != 0) return code == 2 ? 3 : code;
    if (n.device != Device::none) return 5;
    if (mkdir(n.path.c_str(), 0777) != 0) return code_for_errno(errno, 3);
    return 0;
}

uint16_t dos_change_dir(const char* path) {
    DosName n;
    uint16_t code = resolve(path, &n);
    if (code != 0) return code == 2 ? 3 : code;
    if (n.device != Device::none) return 3;
    // This is the current directory of the whole process: relative names in resolve,
    // dos_get_current_dir and child programs all follow it.
    if (chdir(n.path.c_str()) != 0) return code_for_errno(errno, 3);
    return 0;
}

uint8_t dos_get_drive() {
    // Drives count from A = 0 here, so 2 is C:. dos_get_current_dir counts from 1, where 3 is C:
    // and 0 the current drive.
    return 2;
}

void dos_set_drive(uint8_t) {}  // only C: exists

uint16_t dos_get_current_dir(uint8_t drive, char* path64) {
    path64[0] = 0;
    if (drive != 0 && drive != 3) return 15;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) return 3;
    const char* p = buffer;
    while (*p == '/') ++p;
    // DOS gives the directory without its leading separator: "/home/me" becomes "home\me", and the
    // root an empty string. 63 characters and the terminating zero fill the 64 bytes of path64.
    size_t length = std::strlen(p);
    if (length > 63) return 3;  // DOS cannot hold it
    for (size_t i = 0; i <= length; ++i) path64[i] = p[i] == '/' ? '\\' : p[i];
    return 0;
}

uint16_t dos_exec(const char* path, const uint8_t* tail) {
    DosName n;
    uint16_t code = resolve(path, &n);
    if (code != 0) return code;
    if (n.device != Device::none) return 5;
    struct stat st;
    if (stat(n.path.c_str(), &st) != 0) return code_for_errno(errno, 2);
    if (!S_ISREG(st.st_mode) || access(n.path.c_str(), X_OK) != 0) return 5;

    std::vector<std::string> args = split_tail(tail);
    args.insert(args.begin(), n.path);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the fork.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // What fds 0..2 of the child are: the handles' files, a pipe where the console is.
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0 && null_fd < 3) {
        int moved = private_dup(null_fd);
        close(null_fd);
        null_fd = moved;
    }
    // The default is /dev/null, which remains in place for closed handles, null devices and
    // consoles for which no descriptor or pipe could be had.
    int child_fd[3] = {null_fd, null_fd, null_fd};
    int pipe_read[3] = {-1, -1, -1};
    int pipe_write[3] = {-1, -1, -1};
    for (int fd = 0; fd < 3; ++fd) {
        const Handle& h = handles[fd];
        if (h.kind == Kind::file) {
            child_fd[fd] = h.fd;
        } else if (h.kind == Kind::console && fd == 0) {
            // Standard input on the console is the real one from start-up; on a machine with
            // forced console handles the child reads end of file at once.
            if (!machine_config.std_handles_console && original_fd[0] >= 0)
                child_fd[0] = original_fd[0];
        } else if (h.kind == Kind::console) {
            int p[2];
            if (host_pipe_cloexec(p) == 0) {
                pipe_read[fd] = p[0];
                pipe_write[fd] = private_dup(p[1]);
                close(p[1]);
                child_fd[fd] = pipe_write[fd];
            }
        }
    }
    int report[2];  // the child reports a failed execve here; closes on success
    if (host_pipe_cloexec(report) != 0) report[0] = report[1] = -1;

    // Output still buffered here is written first, so that it comes before the child's.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The sources are numbered 3 or above, so filling one of 0..2 cannot overwrite the source
        // of the next. dup2 also drops close-on-exec, which lets these three survive execve.
        for (int fd = 0; fd < 3; ++fd)
            if (child_fd[fd] >= 0) dup2(child_fd[fd], fd);
        // Ignored signals and the signal mask survive execve, so the child would otherwise start
        // with SIGPIPE ignored as set in host_dos_reset.
        for (int s :
             {SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN})
            signal(s, SIG_DFL);
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        execve(argv[0], argv.data(), environ);
        int e = errno;
        if (report[1] >= 0) (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    // The parent must drop its write ends, or its reads would never see the end of the pipes, and
    // the read of report below would block forever.
    for (int fd = 0; fd < 3; ++fd)
        if (pipe_write[fd] >= 0) close(pipe_write[fd]);
    if (null_fd >= 0) close(null_fd);
    if (report[1] >= 0) close(report[1]);
    if (pid < 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (pipe_read[fd] >= 0) close(pipe_read[fd]);
        if (report[0] >= 0) close(report[0]);
        return 8;
    }
    int exec_errno = 0;
    if (report[0] >= 0) {
        ssize_t r;
        do r = read(report[0], &exec_errno, sizeof exec_errno);
        while (r < 0 && errno == EINTR);
        // End of file without a number means that execve succeeded and closed the pipe.
        if (r != sizeof exec_errno) exec_errno = 0;
        close(report[0]);
    }
    if (exec_errno != 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (pipe_read[fd] >= 0) close(pipe_read[fd]);
        // The child that failed to start is reaped here, or it would stay behind as a zombie.
        // last_exit_code keeps its earlier value.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return exec_errno == ENOEXEC ? 11 : code_for_errno(exec_errno, 2);
    }

    running_child.store(pid);
    bool last_cr[3] = {false, false, false};
    uint64_t virtual_start = host_clock_us();
    auto real_start = std::chrono::steady_clock::now();
    // Reads one chunk, or with until_empty all that is waiting. At end of file it closes the pipe
    // and sets it to -1, which the callers check. When nothing is waiting, the non-blocking read
    // fails and it returns.
    auto drain = [&](int fd, bool until_empty) {
        uint8_t chunk[4096];
        for (;;) {
            ssize_t r = read(pipe_read[fd], chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) {
                    close(pipe_read[fd]);
                    pipe_read[fd] = -1;
                }
                return;
            }
            child_output(fd, chunk, static_cast<size_t>(r), &last_cr[fd]);
            if (!until_empty) return;
        }
    };
    for (int fd = 1; fd < 3; ++fd)
        if (pipe_read[fd] >= 0) fcntl(pipe_read[fd], F_SETFL, O_NONBLOCK);
    int status = 0;
    for (;;) {
        pollfd fds[2];
        int count = 0;
        for (int fd = 1; fd < 3; ++fd)
            if (pipe_read[fd] >= 0) fds[count++] = {pipe_read[fd], POLLIN, 0};
        // The timeout also paces the check for the child's exit below, even when both pipes are
        // closed and count is 0.
        poll(fds, count, host_virtual_time() ? 10 : 50);
        for (int fd = 1; fd < 3; ++fd)
            if (pipe_read[fd] >= 0) drain(fd, false);
        if (host_virtual_time()) {
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - real_start);
            // The virtual clock advances by the real time the child takes: started at 5000000 and
            // running for 20000 microseconds, it is brought to 5020000.
            host_wait_until_us(virtual_start + elapsed.count());
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            // There is no status to collect, so this stands for a normal exit with code 255.
            status = 0xFF00;
            break;
        }
    }
    running_child.store(0);
    for (int fd = 1; fd < 3; ++fd) {
        if (pipe_read[fd] >= 0) {
            // Output written just before the exit may still be in the pipe. The read does not
            // block, so a grandchild holding the write end open cannot stall this.
            drain(fd, true);
            if (pipe_read[fd] >= 0) close(pipe_read[fd]);
        }
    }
    // A child killed by a signal reads as exit code 255.
    last_exit_code = WIFEXITED(status) ? static_cast<uint8_t>(WEXITSTATUS(status)) : 255;
    return 0;
}

// Stays the same until another child finishes or the machine is reset; reading it does not clear
// it.
uint8_t dos_child_exit_code() {
    return last_exit_code;
}
