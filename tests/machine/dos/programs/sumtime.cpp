// SUMTIME.EXE: times the installer's check of a release against its INSTALL.SUM, as the menu's
// Full Installation runs it (the progress line in the installing notice included), for a
// destination C:\DEST, and writes to C:\SUMTIME.TXT one line: whether the release passed and
// the time it took in BIOS ticks (18.2 a second).
#include "common.h"
#include "install/install.h"
#include "platform/console.h"
#include "platform/dos_services.h"

namespace {

constexpr uint16_t bios_data = 0x0040;
constexpr uint16_t bios_ticks_offset = 0x6C;

uint32_t bios_ticks() {
    for (;;) {
        const uint16_t high = far_peek16(bios_data, bios_ticks_offset + 2);
        const uint16_t low = far_peek16(bios_data, bios_ticks_offset);
        if (far_peek16(bios_data, bios_ticks_offset + 2) == high)
            return static_cast<uint32_t>(high) << 16 | low;
    }
}

}  // namespace

extern "C" {

void dos_main() {
    init_console();
    ShortString<255> destination;
    short_string_set(destination, "C:\\DEST");
    const uint32_t from = bios_ticks();
    const bool passed = check_release(destination, true);
    const uint32_t ticks = bios_ticks() - from;
    Line line;
    line.put("passed=");
    line.decimal(passed ? 1 : 0);
    line.put(" ticks=");
    line.decimal(ticks);
    line.put("\r\n");
    append_to_file("C:\\SUMTIME.TXT", line);
    end_program(passed ? 0 : 1);
}

void divide_error() {
    end_program(200);
}
}
