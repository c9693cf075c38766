// DOS file services of the web machine (INT 21h) over the page's in-memory file system: DOS
// names resolved without regard to case, the handle table, files, the NUL and CON devices,
// directories. Drive C: is the root of the in-memory file system.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/emulated/console_line.h"
#include "machine/emulated/text_video.h"
#include "machine/machine.h"
#include "machine/web/web_machine.h"

extern "C" {
// Polled by dos_files_resolve before it looks up a name; nonzero ends the wait.
int mvk_files_ready();  // page/library.js: are the release's files in?
}

namespace {

// The slot index is the DOS handle number. dos_files_attach fills 0 to 4, which leaves 15 slots
// for the program until it closes one of the five.
constexpr int max_handles = 20;
// Taken from WebName's own array, so the bounds check in append_entry fits the buffer it fills.
// The terminating zero is included.
constexpr size_t path_capacity = sizeof(WebName{}.path);

enum class HandleKind : uint8_t { closed, file, console, null_device };

// The defaults describe a free slot. Only a file slot owns a descriptor; devices keep fd at -1.
// The access value is what dos_read and dos_write test before they touch anything.
struct DosHandle {
    HandleKind kind = HandleKind::closed;
    int fd = -1;
    uint8_t access = 0;
};
DosHandle handles[max_handles];

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Only the part before the first dot counts: NUL.TXT is a device, CONFIG is not, since its base
// has six letters. AUX and PRN leave *console false and so end up as the null device.
bool is_device_name(const char* part, size_t length, bool* console) {
    size_t base = 0;
    while (base < length && part[base] != '.') ++base;
    auto is = [&](const char* name) { return base == 3 && strncasecmp(part, name, 3) == 0; };
    *console = is("CON");
    return *console || is("NUL") || is("AUX") || is("PRN");
}

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends `part` to `path` as the entry of that directory with the same name, the exact one
// first, else the first that matches without regard to case; the name as given when none does.
bool append_entry(char* path, const char* part, size_t length) {
    size_t at = strlen(path);
    const bool needs_slash = at > 0 && path[at - 1] != '/';
    // The sum counts the slash, if one is needed, and the terminating zero. The check comes before
    // any write, so a refused part leaves path as it was.
    if (at + (needs_slash ? 1 : 0) + length + 1 > path_capacity) return false;
    char dir[path_capacity];
    // The directory must be kept apart, because path already holds the candidate name by the time
    // opendir needs the directory alone.
    memcpy(dir, path, at + 1);
    if (needs_slash) path[at++] = '/';
    memcpy(path + at, part, length);
    path[at + length] = 0;
    struct stat st;
    const bool dots =
        (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.');
    // lstat does not follow links, so a link whose target is gone still counts as an exact match.
    if (dots || lstat(path, &st) == 0) return true;
    // An empty path means a relative name, which is looked up in the current directory.
    DIR* d = opendir(dir[0] ? dir : ".");
    if (d == nullptr) return true;
    while (dirent* e = readdir(d)) {
        if (strlen(e->d_name) == length && strncasecmp(e->d_name, part, length) == 0) {
            // Only an entry of equal length gets here, so overwriting in place keeps the
            // terminating zero where it is.
            memcpy(path + at, e->d_name, length);
            break;
        }
    }
    closedir(d);
    return true;
}

// Turns errno into a DOS error code. The caller picks the code for ENOENT: dos_open passes 2 for a
// missing file, dos_create passes 3, because there only the way to the file can be missing.
// Unlisted errors become 5.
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

DosHandle* valid_handle(uint16_t h) {
    if (h >= max_handles || handles[h].kind == HandleKind::closed) return nullptr;
    return &handles[h];
}

// Closes the descriptor if the slot owns one and marks the slot free. A free slot passes through
// unchanged, so callers need not check first.
void release(DosHandle& h) {
    if (h.kind == HandleKind::file && h.fd >= 0) close(h.fd);
    h = DosHandle{};
}

// Takes the lowest free slot, so the first open after attach gets handle 5. The descriptor belongs
// to the table from this call on: with no slot free it is closed here, 4 is returned and *handle
// stays unset.
uint16_t take_handle(HandleKind kind, int fd, uint8_t access, uint16_t* handle) {
    for (int i = 0; i < max_handles; ++i) {
        if (handles[i].kind == HandleKind::closed) {
            handles[i] = DosHandle{kind, fd, access};
            *handle = static_cast<uint16_t>(i);
            return 0;
        }
    }
    if (fd >= 0) close(fd);
    return 4;
}

uint16_t open_device(const WebName& n, uint8_t access, uint16_t* handle) {
    return take_handle(n.is_console ? HandleKind::console : HandleKind::null_device, -1, access,
                       handle);
}

// DOS reads a line from the console device, echoed, ending in CR LF.
uint16_t console_read(uint8_t* out, uint16_t count) {
    return read_console_line(out, count);
}

}  // namespace

// Releasing every slot first lets a repeated attach close files left open. The access values
// matter: a write to handle 0 or a read from handle 1 gives 5.
void dos_files_attach() {
    for (DosHandle& h : handles) release(h);
    handles[0] = DosHandle{HandleKind::console, -1, open_read};
    handles[1] = DosHandle{HandleKind::console, -1, open_write};
    handles[2] = DosHandle{HandleKind::console, -1, open_write};
    handles[3] = DosHandle{HandleKind::null_device, -1, open_read_write};  // AUX
    handles[4] = DosHandle{HandleKind::null_device, -1, open_write};       // PRN
}

// Returns 0 or a DOS error code. C:\Data\A.TXT starts as "/", then becomes "/Data" and
// "/Data/A.TXT", each part in the case the directory holds. A missing last part is no error, so
// dos_create and dos_make_dir can use the result; callers that need the file must test for it.
uint16_t dos_files_resolve(const char* name, WebName* out) {
    // The page loads the release's files beside the program's start.
    while (!mvk_files_ready()) web_wait_until_us(web_clock_us() + 10000, false);
    out->path[0] = 0;
    out->is_device = out->is_console = false;
    const char* s = name != nullptr ? name : "";
    // Setting bit 0x20 folds a letter to lower case. An empty name fails the letter test, so s[1]
    // is not read past its end.
    if (((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') && s[1] == ':') {
        if ((s[0] | 0x20) != 'c') return 15;
        s += 2;
    }
    if (*s == 0) return 2;
    // Without a leading separator the path stays relative to the current directory, also after a
    // drive letter, as in C:A.TXT.
    if (is_separator(*s)) strcpy(out->path, "/");
    // The parts one by one; every one but the last must be a directory.
    const char* p = s;
    for (;;) {
        while (is_separator(*p)) ++p;
        if (*p == 0) break;
        const char* start = p;
        while (*p && !is_separator(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        const char* rest = p;
        while (is_separator(*rest)) ++rest;
        const bool last = *rest == 0;
        // A device is recognised in any existing directory, as in C:\DATA\NUL. out->path then
        // holds the directory at most, so callers must test is_device before using it.
        if (last && is_device_name(start, length, &out->is_console)) {
            out->is_device = true;
            return 0;
        }
        if (!append_entry(out->path, start, length)) return 3;
        if (!last && !is_directory(out->path)) return 3;
    }
    if (out->path[0] == 0) strcpy(out->path, ".");
    return 0;
}

bool web_is_regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// --- machine.h -----------------------------------------------------------------------------

uint16_t dos_create(const char* name, uint8_t attribute, uint16_t* handle) {
    WebName n;
    const uint16_t code = dos_files_resolve(name, &n);
    // An empty name gives 2 from the resolver; a create reports it as 3.
    if (code != 0) return code == 2 ? 3 : code;
    if (n.is_device) return open_device(n, open_read_write, handle);
    if ((attribute & 0x18) != 0) return 5;  // a directory or volume label is no file
    struct stat st;
    // Tested before the open, because O_TRUNC would empty an existing file. The owner's write bit
    // plays the part of the read-only attribute.
    if (stat(n.path, &st) == 0 && (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) return 5;
    // Attribute bit 0 makes a new file read-only for later opens; this handle can still write to
    // it. A file that already exists keeps its mode.
    const int fd = open(n.path, O_RDWR | O_CREAT | O_TRUNC, (attribute & 1) ? 0444 : 0666);
    if (fd < 0) return code_for_errno(errno, 3);
    return take_handle(HandleKind::file, fd, open_read_write, handle);
}

uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle) {
    // The higher mode bits are ignored: 0x42 opens with access 2. Values 3 to 7 are refused with
    // 12.
    const uint8_t access = mode & 7;
    if (access > open_read_write) return 12;
    WebName n;
    const uint16_t code = dos_files_resolve(name, &n);
    if (code != 0) return code;
    if (n.is_device) return open_device(n, access, handle);
    struct stat st;
    if (stat(n.path, &st) != 0) return code_for_errno(errno, 2);
    if (!S_ISREG(st.st_mode)) return 5;
    if (access != open_read && (st.st_mode & S_IWUSR) == 0) return 5;
    const int flags = access == open_read ? O_RDONLY : access == open_write ? O_WRONLY : O_RDWR;
    const int fd = open(n.path, flags);
    if (fd < 0) return code_for_errno(errno, 2);
    return take_handle(HandleKind::file, fd, access, handle);
}

uint16_t dos_close(uint16_t handle) {
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    release(*h);
    return 0;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    *done = 0;
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    if (h->access == open_write) return 5;
    // No bytes and no error is how a caller sees the end of a file.
    if (h->kind == HandleKind::null_device) return 0;
    if (h->kind == HandleKind::console) {
        *done = console_read(static_cast<uint8_t*>(buffer), count);
        return 0;
    }
    uint8_t* p = static_cast<uint8_t*>(buffer);
    // read may give less than asked, so it is repeated until the count is met or the file ends.
    // Code 0 with *done below count therefore means end of file; on an error *done keeps the bytes
    // already read.
    while (*done < count) {
        const ssize_t r = read(h->fd, p + *done, count - *done);
        if (r < 0) return code_for_errno(errno, 5);
        if (r == 0) break;
        *done = static_cast<uint16_t>(*done + r);
    }
    return 0;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
    *done = 0;
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    if (h->access == open_read) return 5;
    if (h->kind == HandleKind::null_device) {
        *done = count;
        return 0;
    }
    if (h->kind == HandleKind::console) {
        text_video_console_write(static_cast<const uint8_t*>(buffer), count);
        *done = count;
        return 0;
    }
    if (count == 0) {  // a write of nothing cuts the file at the file pointer
        const off_t at = lseek(h->fd, 0, SEEK_CUR);
        if (at >= 0 && ftruncate(h->fd, at) != 0) return 5;
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    while (*done < count) {
        const ssize_t w = write(h->fd, p + *done, count - *done);
        if (w < 0 && errno == ENOSPC) break;  // a full disk: fewer bytes, no error
        if (w < 0) return code_for_errno(errno, 5);
        *done = static_cast<uint16_t>(*done + w);
    }
    return 0;
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position) {
    *position = 0;
    DosHandle* h = valid_handle(handle);
    if (h == nullptr) return 6;
    if (whence > 2) return 1;
    // Seeking on a device succeeds and reports position 0.
    if (h->kind != HandleKind::file) return 0;
    const off_t r = lseek(h->fd, offset,
                          whence == 0   ? SEEK_SET
                          : whence == 1 ? SEEK_CUR
                                        : SEEK_END);
    // A target before the start of the file is refused and the file pointer stays where it was.
    if (r < 0) return 25;
    *position = static_cast<uint32_t>(r);
    return 0;
}

uint16_t dos_force_duplicate(uint16_t handle, uint16_t target) {
    DosHandle* h = valid_handle(handle);
    if (h == nullptr || target >= max_handles) return 6;
    if (handle == target) return 0;
    DosHandle copy = *h;
    if (copy.kind == HandleKind::file) {
        // dup shares the file pointer, so both handles move together, yet each owns a descriptor
        // and can be closed alone. It runs before the target is released, so a failure leaves the
        // target open.
        copy.fd = dup(h->fd);
        if (copy.fd < 0) return 4;
    }
    release(handles[target]);
    handles[target] = copy;
    return 0;
}

uint16_t dos_make_dir(const char* path) {
    WebName n;
    const uint16_t code = dos_files_resolve(path, &n);
    if (code != 0) return code == 2 ? 3 : code;
    if (n.is_device) return 5;
    // An existing directory gives EEXIST and so 5; the extractor relies on being able to ignore
    // that.
    if (mkdir(n.path, 0777) != 0) return code_for_errno(errno, 3);
    return 0;
}

uint16_t dos_change_dir(const char* path) {
    WebName n;
    const uint16_t code = dos_files_resolve(path, &n);
    if (code != 0) return code == 2 ? 3 : code;
    if (n.is_device) return 3;
    // This is the process's own directory, the one relative names are resolved against and
    // dos_get_current_dir reads back.
    if (chdir(n.path) != 0) return code_for_errno(errno, 3);
    return 0;
}

// The page's file system lives in memory: it has room for any release it can hold.
uint16_t dos_get_free_space(const char*, uint32_t* bytes) {
    *bytes = 0xFFFFFFFFu;
    return 0;
}

// Its children take names as DOS programs do, case and all.
uint16_t dos_name_as_stored(const char* name, char* out, uint16_t size) {
    for (uint16_t i = 0; i < size; ++i) {
        out[i] = name[i];
        if (name[i] == 0) return 0;
    }
    // No terminating zero was met within size bytes, so out is not terminated here. A name of 8
    // characters needs a size of 9.
    return dos_path_does_not_fit;
}

// Counted from zero, so 2 is C:. dos_get_current_dir counts from one, with 3 for C: and 0 for the
// current drive.
uint8_t dos_get_drive() {
    return 2;
}

void dos_set_drive(uint8_t) {}  // only C: exists

uint16_t dos_get_current_dir(uint8_t drive, char* path, uint16_t size) {
    if (size > 0) path[0] = 0;
    if (drive != 0 && drive != 3) return 15;
    char buffer[path_capacity];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return errno == ERANGE ? dos_path_does_not_fit : 3;
    // The leading slash is dropped and the rest turned round: /RELEASE/DATA becomes RELEASE\DATA,
    // and the root an empty string.
    const char* p = buffer;
    while (*p == '/') ++p;
    const size_t length = strlen(p);
    // A backslash inside a stored name would read as a separator, so such a directory has no DOS
    // spelling.
    if (length >= size || strchr(p, '\\') != nullptr) return dos_path_does_not_fit;
    for (size_t i = 0; i <= length; ++i) path[i] = p[i] == '/' ? '\\' : p[i];
    return 0;
}
