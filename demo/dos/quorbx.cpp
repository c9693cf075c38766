// QUORBX.EXE: the demo program of the DOS release. Like the hosted demo's script it shows that
// the whole release was installed: it prints data\banner.txt, which the second archive brings.
#include "machine/dos/dos_support.h"
#include "machine/machine.h"

namespace {

char buffer[512];

uint16_t length_of(const char* z) {
    uint16_t n = 0;
    while (z[n]) ++n;
    return n;
}

void say(const char* z) {
    uint16_t done;
    dos_write(stdout_handle, z, length_of(z), &done);
}

}  // namespace

extern "C" {

void dos_main() {
    uint16_t handle;
    if (dos_open("data\\banner.txt", open_read, &handle) != 0) {
        say("quorbx: data\\banner.txt is missing; was the second archive installed?\r\n");
        dos_exit(1);
    }
    uint16_t done = 0;
    // The banner has LF line ends; DOS wants CR LF.
    while (dos_read(handle, buffer, sizeof buffer, &done) == 0 && done > 0) {
        for (uint16_t i = 0; i < done; ++i) {
            uint16_t written;
            if (buffer[i] == '\n') dos_write(stdout_handle, "\r", 1, &written);
            dos_write(stdout_handle, buffer + i, 1, &written);
        }
    }
    dos_close(handle);
    say("\r\nQUORBELIX demo installed.\r\n");
    dos_exit(0);
}

void divide_error() {
    dos_exit(1);
}
}
