/*
 * Serves the DOS file calls from the host's file system and keeps the table of DOS handles. A name
 * first goes through resolve_dos_name, which turns it from code page 437 into a host path and
 * finds existing entries whatever their case, or recognises a device. What is opened takes a slot
 * in `files`; later calls look the slot up with valid_handle and act by its kind: file, console or
 * null device. Host errors come back as DOS codes through dos_code_for_errno. dos_files_attach
 * must run before the handle calls, as it fills handles 0 to 4 and saves the process's own
 * streams, and dos_files_detach closes all of it.
 */
#include "machine/host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "formats/cp437.h"
#include "machine/emulated/console_line.h"
#include "machine/emulated/text_video.h"
#include "machine/host/host_internal.h"
#include "machine/host/video_memory.h"
#include "machine/machine.h"

namespace {

struct DosFiles {
    DosHandle handles[dos_max_handles];
    bool std_handles_console = false;
    bool console_on_std_streams = false;
    // Private copies, -1 where none was made. They carry console text when there is no screen, and
    // give fds 1 and 2 their first target back after a redirection.
    int original_fd[3] = {-1, -1, -1};  // fds 0..2 as they were at start (real machines only)
};
DosFiles files;

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The devices as DOS names them; a name with an extension ("NUL.TXT") is the device too.
DosDevice device_of(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    if (strcasecmp(base.c_str(), "NUL") == 0) return DosDevice::nul;
    if (strcasecmp(base.c_str(), "CON") == 0) return DosDevice::con;
    if (strcasecmp(base.c_str(), "AUX") == 0 || strcasecmp(base.c_str(), "PRN") == 0)
        return DosDevice::nul;
    return DosDevice::none;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` named `name`, the exact name first, else the first that matches it
// without regard to case.
bool find_entry(const std::string& dir, const std::string& name, std::string* found) {
    // An empty `dir` is the current folder, and the root needs no second slash: "" and "A" give
    // "A", "/" and "A" give "/A", "/x" and "A" give "/x/A".
    std::string exact = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as an entry.
    if (lstat(exact.c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool ok = false;
    // If several names differ only in case and none is exact, the folder's own reading order
    // decides.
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

}  // namespace

int host_private_dup(int fd) {
    // The copy gets number 3 or higher, so it can never land on the process's standard streams,
    // and it closes itself when a child program is executed.
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

std::string host_name_of(const char* dos, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(dos[i]);
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            append_utf8(out, cp437_to_unicode(c));
    }
    return out;
}

bool dos_name_of(const std::string& host, std::string* dos) {
    dos->clear();
    for (size_t at = 0; at < host.size();) {
        // decode_utf8 has to move `at` past the character, since the loop has no step of its own.
        const long cp = decode_utf8(host, at);
        if (cp < 0) return false;
        if (cp < 0x80) {
            *dos += static_cast<char>(cp);
            continue;
        }
        // Only the letters and signs of 80h-FFh: the symbols 01h-1Fh stand for control codes
        // in a name and would not come back as the same name.
        const int byte = unicode_to_cp437(static_cast<char32_t>(cp));
        if (byte < 0x80) return false;
        *dos += static_cast<char>(byte);
    }
    return true;
}

// Gives 0 with either a device or a host path in `out`; for a device the path is left alone. With
// a folder stored as "Games", "C:\GAMES\new.dat" loses its drive, splits into "GAMES" and
// "new.dat", and becomes "/Games/new.dat". The last component need not exist, so that files and
// folders can be created through the same lookup.
uint16_t resolve_dos_name(const char* name, DosName* out, bool device_names) {
    std::string s = name != nullptr ? host_name_of(name, std::strlen(name)) : "";
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        if (std::toupper(static_cast<unsigned char>(s[0])) != 'C') return dos_invalid_drive;
        // "C:NAME" without a separator stays relative to the process's current folder; "C:" alone
        // leaves nothing and fails as not found below.
        s = s.substr(2);
    }
    if (s.empty()) return dos_file_not_found;
    bool absolute = is_separator(s[0]);
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (is_separator(c)) {
            // Empty parts are skipped, so doubled or trailing separators make no component:
            // "A\\B\" gives "A" and "B".
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);

    out->device = DosDevice::none;
    // Only a bare name is a device: in a host folder's path "con" or "nul.old" is a folder.
    if (device_names && !absolute && parts.size() == 1) {
        out->device = device_of(parts.back());
        if (out->device != DosDevice::none) return 0;
    }
    std::string path = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        bool last = i + 1 == parts.size();
        std::string found = p;
        // "." and ".." go to the host as they are. A last component that is not found keeps the
        // spelling it was typed with.
        if (p != "." && p != ".." && !find_entry(path, p, &found) && !last)
            return dos_path_not_found;
        path = path.empty() ? found : (path == "/" ? "/" + found : path + "/" + found);
        if (!last && !is_directory(path)) return dos_path_not_found;
    }
    if (path.empty()) path = ".";
    out->path = path;
    return 0;
}

// ENOENT can mean a missing file or a missing folder on the way, so the caller says which code
// fits. Errors not listed, such as EEXIST from mkdir, become access denied.
uint16_t dos_code_for_errno(int e, uint16_t not_found) {
    switch (e) {
        case ENOENT:
            return not_found;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return dos_path_not_found;
        case EMFILE:
        case ENFILE:
            return dos_too_many_open_files;
        case EBADF:
            return dos_invalid_handle;
        case ENOMEM:
            return dos_not_enough_memory;
        default:
            return dos_access_denied;
    }
}

namespace {

// Opens a regular file without waiting: the name may have become a FIFO since it was looked
// at. Anything but a regular file is closed again and fails as EACCES.
int open_regular(const char* path, int flags, mode_t mode) {
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return -1;
    struct stat st;
    // O_NONBLOCK was only for the open itself; it is cleared again so that reads and writes wait
    // as usual.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        // Set after close, which may change errno itself; dos_code_for_errno turns it into access
        // denied.
        errno = EACCES;
        return -1;
    }
    return fd;
}

int free_handle() {
    // The lowest closed slot is taken, as on DOS: once handle 1 is closed, the next open gets 1 if
    // handle 0 is still in use.
    for (int i = 0; i < dos_max_handles; ++i)
        if (files.handles[i].kind == HandleKind::closed) return i;
    return -1;
}

DosHandle* valid_handle(uint16_t h) {
    if (h >= dos_max_handles || files.handles[h].kind == HandleKind::closed) return nullptr;
    return &files.handles[h];
}

void release(DosHandle& h) {
    // Each file slot owns its descriptor alone, since duplicates get one of their own. The console
    // and the null device own none.
    if (h.kind == HandleKind::file && h.fd >= 0) close(h.fd);
    h = DosHandle{};
}

// Gives an opened device or file its handle.
uint16_t take_handle(HandleKind kind, int fd, uint8_t access, uint16_t* handle) {
    int slot = free_handle();
    if (slot < 0) {
        // The descriptor belongs to this function from the call on, so a full table must close it
        // or it would leak.
        if (fd >= 0) close(fd);
        return dos_too_many_open_files;
    }
    files.handles[slot] = DosHandle{kind, fd, access};
    *handle = static_cast<uint16_t>(slot);
    return 0;
}

uint16_t open_device(DosDevice device, uint8_t access, uint16_t* handle) {
    if (device == DosDevice::con) return take_handle(HandleKind::console, -1, access, handle);
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return take_handle(HandleKind::null_device, -1, access, handle);
    // The open may have returned 0, 1 or 2 if one of these was free; the copy keeps clear of them.
    // If no descriptor can be had, the null_device kind does the same work without one.
    int moved = host_private_dup(fd);
    close(fd);
    return take_handle(moved >= 0 ? HandleKind::file : HandleKind::null_device, moved, access,
                       handle);
}

int console_stream(uint16_t handle) {
    // Only handle 2 is the error stream. Any other console handle, such as 5 opened on CON, counts
    // as standard output.
    return handle == 2 ? 2 : 1;
}

// DOS reads a line from the console device, echoed, ending in CR LF.
uint16_t console_read(uint8_t* out, uint16_t count) {
    // Without a screen there is no keyboard to wait for.
    if (files.console_on_std_streams) return 0;
    return read_console_line(out, count);
}

// Console output without a screen, as the host's text: code page 437 as UTF-8, CR LF as LF.
// A full pipe or a closed one loses the text, never the installation.
void write_host_text(int fd, const uint8_t* data, size_t count) {
    if (fd < 0) return;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        // Only a CR directly followed by its LF in the same buffer is dropped: 65 13 10 goes out
        // as 65 10, while a CR on its own is kept.
        if (c == 13 && i + 1 < count && data[i + 1] == 10) continue;
        if (c < 0x80)
            text += static_cast<char>(c);
        else
            append_utf8(text, cp437_to_unicode(c));
    }
    size_t sent = 0;
    while (sent < text.size()) {
        // A pipe may take only part of the text, so the rest is sent again from `sent`. A closed
        // pipe shows up here as an error because dos_files_attach ignores SIGPIPE.
        ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

void dos_files_attach(const HostConfig& config) {
    // Lets go of what an earlier attach opened; on the first call each slot is still empty and
    // this does nothing.
    dos_files_detach();
    files.std_handles_console = config.std_handles_console;
    files.console_on_std_streams = config.console_on_std_streams;
    signal(SIGPIPE, SIG_IGN);  // a closed pipe gives an error code, not the end
    for (int fd = 0; fd < 3; ++fd) {
        bool console = config.std_handles_console || config.console_on_std_streams || isatty(fd);
        if (console) {
            files.handles[fd] =
                DosHandle{HandleKind::console, -1, fd == 0 ? open_read : open_write};
        } else {
            // Handles 0 to 2 work on copies, so a program that closes one does not close the
            // process's own stream.
            int copy = host_private_dup(fd);
            files.handles[fd] = copy >= 0 ? DosHandle{HandleKind::file, copy, open_read_write}
                                          : DosHandle{HandleKind::null_device, -1, open_read_write};
        }
        if (!config.std_handles_console) files.original_fd[fd] = host_private_dup(fd);
    }
    files.handles[3] = DosHandle{HandleKind::null_device, -1, open_read_write};  // AUX
    files.handles[4] = DosHandle{HandleKind::null_device, -1, open_write};       // PRN
}

void dos_files_detach() {
    for (DosHandle& h : files.handles) release(h);
    for (int fd : files.original_fd)
        if (fd >= 0) close(fd);
    files = DosFiles{};
}

// --- machine.h ---------------------------------------------------------------------------

uint16_t dos_create(const char* name, uint8_t attribute, uint16_t* handle) {
    DosName n;
    uint16_t code = resolve_dos_name(name, &n, true);
    // An empty name comes back as file not found, which makes no sense for a file about to be
    // made, so it is reported as a bad path.
    if (code != 0) return code == dos_file_not_found ? dos_path_not_found : code;
    if (n.device != DosDevice::none) return open_device(n.device, open_read_write, handle);
    if ((attribute & 0x18) != 0)
        return dos_access_denied;  // a directory or volume label is no file
    struct stat st;
    // Checked before the open because O_TRUNC would already have emptied the file. The owner's
    // write bit stands for the read-only attribute and is tested here since root could open the
    // file regardless.
    if (stat(n.path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0))
        return dos_access_denied;
    // The mode counts only for a file that is newly made. Even with 0444 the descriptor from this
    // open can write, so a read-only file can still be filled through the handle that created it.
    mode_t mode = (attribute & 1) ? 0444 : 0666;
    int fd = open_regular(n.path.c_str(), O_RDWR | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return dos_code_for_errno(errno, dos_path_not_found);
    int moved = host_private_dup(fd);
    close(fd);
    if (moved < 0) return dos_too_many_open_files;
    return take_handle(HandleKind::file, moved, open_read_write, handle);
}

uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle) {
    // Only the low three bits choose the access; the sharing bits above them are ignored: 0x42
    // gives access 2.
    uint8_t access = mode & 7;
    if (access > open_read_write) return dos_invalid_access_code;
    DosName n;
    uint16_t code = resolve_dos_name(name, &n, true);
    if (code != 0) return code;
    if (n.device != DosDevice::none) return open_device(n.device, access, handle);
    struct stat st;
    if (stat(n.path.c_str(), &st) != 0) return dos_code_for_errno(errno, dos_file_not_found);
    // A FIFO, device or socket is no DOS file, and opening one could wait for ever.
    if (!S_ISREG(st.st_mode)) return dos_access_denied;
    // The read-only attribute holds for everyone, as on DOS (also for root).
    if (access != open_read && (st.st_mode & S_IWUSR) == 0) return dos_access_denied;
    int flags = access == open_read ? O_RDONLY : access == open_write ? O_WRONLY : O_RDWR;
    int fd = open_regular(n.path.c_str(), flags, 0);
    if (fd < 0) return dos_code_for_errno(errno, dos_file_not_found);
    int moved = host_private_dup(fd);
    close(fd);
    if (moved < 0) return dos_too_many_open_files;
    return take_handle(HandleKind::file, moved, access, handle);
}

uint16_t dos_close(uint16_t handle) {
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return dos_invalid_handle;
    release(*h);
    return 0;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    *done = 0;
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return dos_invalid_handle;
    if (h->access == open_write) return dos_access_denied;
    if (h->kind == HandleKind::null_device) return 0;
    if (h->kind == HandleKind::console) {
        *done = console_read(static_cast<uint8_t*>(buffer), count);
        return 0;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    // One host read may give less than asked, from a pipe for example, so it goes on until the
    // count is full or the data ends. The end is no error: the call succeeds with fewer bytes, or
    // 0. After a failure `done` still tells what had arrived.
    while (*done < count) {
        ssize_t r = read(h->fd, p + *done, count - *done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return dos_code_for_errno(errno, 5);
        if (r == 0) break;
        *done += static_cast<uint16_t>(r);
    }
    return 0;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
    *done = 0;
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return dos_invalid_handle;
    if (h->access == open_read) return dos_access_denied;
    if (h->kind == HandleKind::null_device) {
        *done = count;
        return 0;
    }
    if (h->kind == HandleKind::console) {
        host_console_write(console_stream(handle), static_cast<const uint8_t*>(buffer), count);
        *done = count;
        return 0;
    }
    if (count == 0) {  // a write of nothing cuts the file at the file pointer
        struct stat st;
        off_t at = lseek(h->fd, 0, SEEK_CUR);
        // A pipe has no file pointer and /dev/null is no regular file: for both the call succeeds
        // and cuts nothing.
        if (fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && ftruncate(h->fd, at) != 0)
            return dos_access_denied;
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    while (*done < count) {
        ssize_t w = write(h->fd, p + *done, count - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == ENOSPC) break;  // a full disk: fewer bytes, no error
        if (w < 0) return dos_code_for_errno(errno, 5);
        *done += static_cast<uint16_t>(w);
    }
    return 0;
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position) {
    *position = 0;
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return dos_invalid_handle;
    if (whence > 2) return dos_invalid_function;
    // Devices accept a seek and stay at position 0; a pipe behind a file handle gets the same
    // answer through ESPIPE below.
    if (h->kind != HandleKind::file) return 0;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    // The offset is signed: -4 from the end of a 100-byte file gives position 96. A place before
    // the start of the file is a seek error.
    off_t r = lseek(h->fd, offset, w);
    if (r < 0) return errno == ESPIPE ? 0 : dos_seek_error;
    *position = static_cast<uint32_t>(r);
    return 0;
}

uint16_t dos_force_duplicate(uint16_t handle, uint16_t target) {
    DosHandle* h = valid_handle(handle);
    if (h == nullptr || target >= dos_max_handles) return dos_invalid_handle;
    if (handle == target) return 0;
    DosHandle copy = *h;
    if (copy.kind == HandleKind::file) {
        // Copied before the target is released, so a failure leaves the target as it was. Both
        // handles then share one file pointer, as a host dup does, but either can be closed
        // without the other.
        copy.fd = host_private_dup(h->fd);
        if (copy.fd < 0) return dos_too_many_open_files;
    }
    release(files.handles[target]);
    files.handles[target] = copy;
    // On a real machine fds 1 and 2 of the process follow handles 1 and 2.
    if (!files.std_handles_console && (target == 1 || target == 2)) {
        // dup2 leaves the new descriptor without close-on-exec, so a child started later writes to
        // the redirected file.
        if (copy.kind == HandleKind::file)
            dup2(copy.fd, target);
        else if (files.original_fd[target] >= 0)
            dup2(files.original_fd[target], target);
    }
    return 0;
}

uint16_t dos_make_dir(const char* path) {
    DosName n;
    uint16_t code = resolve_dos_name(path, &n);
    if (code != 0) return code == dos_file_not_found ? dos_path_not_found : code;
    // The new folder itself may be missing from the lookup, but a missing parent has already
    // failed there.
    if (mkdir(n.path.c_str(), 0777) != 0) return dos_code_for_errno(errno, dos_path_not_found);
    return 0;
}

uint16_t dos_change_dir(const char* path) {
    DosName n;
    uint16_t code = resolve_dos_name(path, &n);
    if (code != 0) return code == dos_file_not_found ? dos_path_not_found : code;
    // This moves the whole process, which is what relative names and dos_get_current_dir go by.
    if (chdir(n.path.c_str()) != 0) return dos_code_for_errno(errno, dos_path_not_found);
    return 0;
}

uint16_t dos_get_free_space(const char* path, uint32_t* bytes) {
    *bytes = 0;
    DosName n;
    std::string where = ".";
    const uint16_t code = resolve_dos_name(path, &n);
    if (code == 15) return code;
    if (code == 0 && n.device == DosDevice::none) where = n.path;
    // What is to be made does not exist yet: the folder that will hold it tells.
    struct statvfs fs;
    // Climbs one level per failure: "Games/new" tries "Games", then ".". It gives up only when "."
    // or "/" itself fails.
    while (statvfs(where.c_str(), &fs) != 0) {
        const size_t slash = where.find_last_of('/');
        if (where == "." || where == "/") return 3;
        where = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    }
    // What an ordinary user may take, as the extractor runs as one.
    const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    *bytes = free > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(free);
    return 0;
}

// Gives the name back with its existing components spelt as on the disk, and the drive letter and
// separators as typed. With a folder "Games" that holds no "new", "c:\GAMES\new" becomes
// "c:\Games\new".
uint16_t dos_name_as_stored(const char* name, char* out, uint16_t size) {
    const std::string host = host_name_of(name, std::strlen(name));
    std::string spelt, dir;
    size_t at = 0;
    if (host.size() >= 2 && std::isalpha(static_cast<unsigned char>(host[0])) && host[1] == ':') {
        spelt = host.substr(0, 2);
        at = 2;
    }
    // `dir` is only the host folder to search in and grows beside `spelt`, which collects the
    // answer.
    if (at < host.size() && is_separator(host[at])) dir = "/";
    bool found_so_far = true;
    while (at < host.size()) {
        if (is_separator(host[at])) {
            spelt += host[at++];
            continue;
        }
        size_t end = at;
        while (end < host.size() && !is_separator(host[end])) ++end;
        const std::string part = host.substr(at, end - at);
        std::string found = part;
        // Past a component that does not exist, the rest is new and stays as typed.
        if (found_so_far && part != "." && part != "..")
            found_so_far = find_entry(dir, part, &found);
        spelt += found;
        dir = dir.empty() ? found : (dir == "/" ? "/" + found : dir + "/" + found);
        at = end;
    }
    std::string dos;
    // A stored spelling that code page 437 cannot express is given up as a whole, and the typed
    // name is returned.
    if (!dos_name_of(spelt, &dos)) dos = name;
    // The closing zero needs room too: a name of 12 characters takes a size of at least 13.
    if (dos.size() >= size) return dos_path_does_not_fit;
    std::memcpy(out, dos.c_str(), dos.size() + 1);
    return 0;
}

uint8_t dos_get_drive() {
    return 2;  // C:, the only drive
}

void dos_set_drive(uint8_t) {}  // only C: exists

uint16_t dos_get_current_dir(uint8_t drive, char* path, uint16_t size) {
    if (size > 0) path[0] = 0;
    // Here 0 means the current drive and 3 means C:, while dos_get_drive counts from 0 and calls
    // C: 2.
    if (drive != 0 && drive != 3) return dos_invalid_drive;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return errno == ERANGE ? dos_path_does_not_fit : dos_path_not_found;
    const char* p = buffer;
    while (*p == '/') ++p;
    // A name with a character code page 437 lacks cannot be given, and a backslash in a
    // folder's name would come back as a separator.
    std::string dos;
    if (!dos_name_of(p, &dos) || dos.size() >= size || dos.find('\\') != std::string::npos)
        return dos_path_does_not_fit;
    // Runs up to and including dos.size() so that the closing zero is copied as well.
    for (size_t i = 0; i <= dos.size(); ++i) path[i] = dos[i] == '/' ? '\\' : dos[i];
    return 0;
}

const DosHandle& dos_files_handle(uint16_t handle) {
    // A number beyond the table falls back to handle 0, so the reference is always to a real slot.
    // It shows the slot itself, whose content changes when the handle is closed or replaced.
    return files.handles[handle < dos_max_handles ? handle : 0];
}

bool dos_files_std_handles_console() {
    return files.std_handles_console;
}

bool dos_files_console_on_std_streams() {
    return files.console_on_std_streams;
}

int dos_files_original_fd(int fd) {
    // The descriptor stays owned by `files`, and dos_files_detach closes it. -1 means that no copy
    // was kept or that `fd` is not 0 to 2.
    return fd >= 0 && fd < 3 ? files.original_fd[fd] : -1;
}

void host_console_record(int stream, const uint8_t* data, size_t count) {
    const HostHarness* harness = host_harness();
    if (harness != nullptr && harness->console_output != nullptr)
        harness->console_output(stream, data, count);
}

void host_console_write(int stream, const uint8_t* data, size_t count) {
    if (files.console_on_std_streams) {
        write_host_text(files.original_fd[stream == 2 ? 2 : 1], data, count);
    } else {
        text_video_console_write(data, count);
    }
    // The harness gets the raw bytes in code page 437, whichever way they were shown.
    host_console_record(stream, data, count);
}

int host_pipe_cloexec(int fds[2]) {
    if (pipe(fds) != 0) return -1;
    // Only the main thread starts children, so nothing forks between the two calls.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Without the flag a child would inherit the write end, and the reader would not see the end
    // of the data while that child lived.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

std::FILE* host_fopen_write_cloexec(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    // fdopen takes the descriptor over only when it succeeds.
    if (f == nullptr) close(fd);
    return f;
}
