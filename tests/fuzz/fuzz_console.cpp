// write_text and read_line on arbitrary windows, characters and key streams. Whatever comes,
// the cursor stays inside the window, nothing outside the window changes, and a line read
// never holds more than its capacity or 126 characters.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "machine/hardware.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

constexpr uint16_t enter = keystroke_enter;

int left = 1, top = 1, right = 80, bottom = 25;
uint8_t before[video_memory_size];

void take_window(int x1, int y1, int x2, int y2) {
    set_window(x1, y1, x2, y2);
    if (1 <= x1 && x1 <= x2 && x2 <= 80 && 1 <= y1 && y1 <= y2 && y2 <= 25) {
        left = x1, top = y1, right = x2, bottom = y2;
    }
}

void check_window() {
    if (where_x() < 1 || where_x() > right - left + 1 || where_y() < 1 ||
        where_y() > bottom - top + 1)
        abort();
    const uint8_t* now = fuzz::video();
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            if (column >= left && column <= right && row >= top && row <= bottom) continue;
            int at = ((row - 1) * 80 + column - 1) * 2;
            if (now[at] != before[at] || now[at + 1] != before[at + 1]) abort();
        }
    }
}

// A byte per key: 0 takes the next byte as the scan code of an extended key.
void push_keys(FuzzedDataProvider& in, size_t count) {
    for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        uint8_t c = in.ConsumeIntegral<uint8_t>();
        if (c == 0)
            fuzz::push_key(static_cast<uint16_t>(in.ConsumeIntegral<uint8_t>() << 8));
        else
            fuzz::push_key(static_cast<uint16_t>((c == 13 ? 0x1C : 0x1E) << 8 | c));
    }
    fuzz::push_key(enter);
}

FuzzedDataProvider* input;

void body() {
    FuzzedDataProvider& in = *input;
    init_console();
    left = 1, top = 1, right = 80, bottom = 25;
    // A known previous line for Ctrl-D and Ctrl-F, whatever the last input left.
    fuzz::push_key(enter);
    read_line();

    for (int round = 0; round < 3 && in.remaining_bytes() > 0; ++round) {
        int x1 = in.ConsumeIntegralInRange(-1, 82), y1 = in.ConsumeIntegralInRange(-1, 27);
        int x2 = in.ConsumeIntegralInRange(-1, 82), y2 = in.ConsumeIntegralInRange(-1, 27);
        take_window(x1, y1, x2, y2);
        set_text_color(in.ConsumeIntegral<uint8_t>());
        set_text_background(in.ConsumeIntegral<uint8_t>());
        int gx = in.ConsumeIntegralInRange(-1, 82), gy = in.ConsumeIntegralInRange(-1, 27);
        goto_xy(gx, gy);
        memcpy(before, fuzz::video(), sizeof before);
        check_window();

        std::vector<char> text = in.ConsumeBytes<char>(in.ConsumeIntegralInRange(0, 700));
        write_text(text.data(), static_cast<uint16_t>(text.size()));
        check_window();

        uint8_t capacity = in.ConsumeIntegralInRange<uint8_t>(1, 255);
        std::vector<char> line(capacity);  // exactly the capacity: a longer copy overflows
        uint8_t length = 0xEE;
        push_keys(in, in.ConsumeIntegralInRange(0, 400));
        read_line(line.data(), capacity, &length);
        if (length > capacity || length > 126) abort();
        check_window();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    input = &in;
    fuzz::reset();
    int code;
    // Every line ends with Enter, so the run never waits for a key that is not there.
    if (!fuzz::run(body, &code)) abort();
    return 0;
}
