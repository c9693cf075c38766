// The DOS file services (INT 21h): files, handles, directories, the current drive.
#include "machine/dos/dos_internal.h"
#include "machine/machine.h"

namespace {

// A DOS call with DS:DX a name (or buffer) and AX, BX, CX as given; AX back.
uint16_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx, uint16_t* ax_out) {
    critical_flag = 0;
    bool carry;
    asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax), "+b"(bx), "+c"(cx) : "d"(dx) : "memory");
    *ax_out = ax;
    return dos_result(carry, ax);
}

}  // namespace

uint16_t dos_name_as_stored(const char* name, char* out, uint16_t size) {
    for (uint16_t i = 0; i < size; ++i) {
        out[i] = name[i];
        if (name[i] == 0) return 0;
    }
    return dos_path_does_not_fit;
}

uint16_t dos_create(const char* name, uint8_t attribute, uint16_t* handle) {
    uint16_t ax;
    uint16_t code = dos_call(0x3C00, 0, attribute, name, &ax);
    if (code == 0) *handle = ax;
    return code;
}

uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle) {
    uint16_t ax;
    uint16_t code = dos_call(static_cast<uint16_t>(0x3D00 | mode), 0, 0, name, &ax);
    if (code == 0) *handle = ax;
    return code;
}

uint16_t dos_close(uint16_t handle) {
    uint16_t ax;
    return dos_call(0x3E00, handle, 0, nullptr, &ax);
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    uint16_t ax;
    uint16_t code = dos_call(0x3F00, handle, count, buffer, &ax);
    *done = code == 0 ? ax : 0;
    return code;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
    uint16_t ax;
    uint16_t code = dos_call(0x4000, handle, count, buffer, &ax);
    *done = code == 0 ? ax : 0;
    return code;
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position) {
    critical_flag = 0;
    uint16_t ax = static_cast<uint16_t>(0x4200 | whence);
    uint16_t cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    uint16_t dx = static_cast<uint16_t>(offset);
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx)
                 : "b"(handle)
                 : "memory");
    uint16_t code = dos_result(carry, ax);
    if (code == 0 && position) *position = (static_cast<uint32_t>(dx) << 16) | ax;
    return code;
}

uint16_t dos_force_duplicate(uint16_t handle, uint16_t target) {
    uint16_t ax;
    return dos_call(0x4600, handle, target, nullptr, &ax);
}

uint16_t dos_make_dir(const char* path) {
    uint16_t ax;
    return dos_call(0x3900, 0, 0, path, &ax);
}

uint16_t dos_change_dir(const char* path) {
    uint16_t ax;
    return dos_call(0x3B00, 0, 0, path, &ax);
}

uint8_t dos_get_drive() {
    uint16_t ax = 0x1900;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    return static_cast<uint8_t>(ax);
}

void dos_set_drive(uint8_t drive) {
    uint16_t ax = 0x0E00;
    asm volatile("int $0x21" : "+a"(ax) : "d"(static_cast<uint16_t>(drive)) : "memory");
}

uint16_t dos_get_current_dir(uint8_t drive, char* path, uint16_t size) {
    // DOS itself writes up to 64 bytes, but DOSBox lets a current directory grow longer and
    // writes it whole: the buffer holds all a DOS path can be.
    char whole[128];
    critical_flag = 0;
    uint16_t ax = 0x4700;
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(ax)
                 : "d"(static_cast<uint16_t>(drive)), "S"(whole)
                 : "memory");
    uint16_t code = dos_result(carry, ax);
    if (size > 0) path[0] = 0;
    if (code != 0) return code;
    whole[sizeof whole - 1] = 0;
    uint16_t n = 0;
    while (whole[n] != 0) ++n;
    // Over 63 characters no DOS call takes the path back.
    if (n > max_dos_current_dir || n >= size) return dos_path_does_not_fit;
    for (uint16_t i = 0; i <= n; ++i) path[i] = whole[i];
    return 0;
}

uint16_t dos_get_free_space(const char* path, uint32_t* bytes) {
    *bytes = 0;
    uint8_t drive = 0;  // the current one
    const char letter = static_cast<char>(path[0] | 0x20);
    if (letter >= 'a' && letter <= 'z' && path[1] == ':')
        drive = static_cast<uint8_t>(letter - 'a' + 1);
    critical_flag = 0;
    uint16_t ax = 0x3600, bx, cx, dx = drive;
    asm volatile("int $0x21" : "+a"(ax), "=b"(bx), "=c"(cx), "+d"(dx) : : "memory");
    if (ax == 0xFFFF) return 15;
    // Sectors per cluster, free clusters, bytes per sector; a large drive stops at 4 GiB.
    const uint32_t cluster = static_cast<uint32_t>(ax) * cx;
    const uint32_t most = 0xFFFFFFFFu;
    *bytes = bx != 0 && cluster > most / bx ? most : cluster * bx;
    return 0;
}
