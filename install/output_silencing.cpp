#include "install/install.h"
#include "machine/machine.h"

namespace {

bool output_silenced = false;

// A name and its terminating zero share this capacity.
constexpr uint16_t name_capacity = 79;

}  // namespace

bool silence_output(const char* name) {
    // A name whose zero would not fit is refused rather than cut into another name.
    char z[name_capacity];
    uint16_t n = 0;
    while (name[n] != 0) {
        if (n == name_capacity - 1) return false;
        z[n] = name[n];
        ++n;
    }
    z[n] = 0;

    uint16_t handle;
    if (dos_create(z, 0, &handle) != 0) return false;
    if (dos_force_duplicate(handle, stdout_handle) != 0) {
        dos_close(handle);
        return false;
    }
    dos_close(handle);
    output_silenced = true;
    return true;
}

void restore_output() {
    if (!output_silenced) return;
    uint16_t console;
    if (dos_open("CON", open_write, &console) != 0) return;
    dos_force_duplicate(console, stdout_handle);
    dos_close(console);
    output_silenced = false;
}
