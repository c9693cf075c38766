// The text-file reader and the viewer on arbitrary files and moves. A line read never holds
// more than its capacity, a CR or a 1Ah; the file ends after at most one line per byte; the
// viewer returns at Esc with the file closed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "machine/hardware.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "tests/fuzz/fuzz_machine.h"
#include "viewer/viewer.h"

namespace {

const uint16_t moves[] = {keystroke_up,        keystroke_down, keystroke_page_up,
                          keystroke_page_down, keystroke_f1,   keystroke_of(scan_of('a'), 'a'),
                          keystroke_esc,       keystroke_enter};

std::string file;
uint8_t capacity = 80;

void read_through() {
    TextFile f{};
    uint16_t code = 0;
    check_io(open_text_read(f, "mvk.nfo"));
    std::vector<char> line(capacity);  // exactly the capacity: a longer copy overflows
    size_t lines = 0, characters = 0;
    while (!text_eof(f, &code)) {
        check_io(code);
        uint8_t length = 0xEE;
        check_io(read_text_line(f, line.data(), capacity, &length));
        if (length > capacity) abort();
        for (uint8_t i = 0; i < length; ++i)
            if (line[i] == '\r' || line[i] == 0x1A) abort();
        characters += length;
        if (++lines > file.size()) abort();  // every line takes at least one byte
    }
    if (characters > file.size()) abort();
    // Reading at the end gives the empty line, no error.
    uint8_t length = 0xEE;
    if (read_text_line(f, line.data(), capacity, &length) != 0 || length != 0) abort();
    check_io(close_text(f));
}

void view() {
    init_console();
    program_state.menu_choice = 1;
    view_text_file("mvk.nfo");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    capacity = in.ConsumeIntegralInRange<uint8_t>(1, 255);
    std::vector<uint16_t> keys;
    size_t key_count = in.ConsumeIntegralInRange(0, 48);
    for (size_t i = 0; i < key_count; ++i) {
        uint8_t k = in.ConsumeIntegral<uint8_t>();
        // Mostly moves; now and then a plain key, an unknown extended key or Esc.
        keys.push_back(k < 0xF0 ? moves[k & 3] : moves[4 + (k & 3)]);
    }
    file = in.ConsumeRemainingBytesAsString();

    int code;
    fuzz::reset();
    fuzz::add_file("MVK.NFO", file);
    if (!fuzz::run(read_through, &code)) abort();

    fuzz::reset();
    fuzz::add_file("MVK.NFO", file);
    for (uint16_t k : keys) fuzz::push_key(k);
    fuzz::push_key(keystroke_esc);
    if (!fuzz::run(view, &code)) abort();
    if (fuzz::open_handles() != 0) abort();
    return 0;
}
