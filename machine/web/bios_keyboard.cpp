// The BIOS keyboard buffer and Ctrl-Break of the web machine. The page pushes keystrokes made
// from the browser's key events; a wait for a key gives the browser its turn until one comes.
#include <emscripten.h>

#include "machine/machine.h"
#include "machine/web/web_machine.h"

extern "C" {
void mvk_wake();  // page/library.js: ends a sleep that waits for a key
}

namespace {

// More than a real BIOS's 15, so that pasted text is not lost; beyond that a key is dropped.
constexpr int key_capacity = 256;
// A wait for a key looks at the clock this often even when no key comes.
constexpr uint64_t key_wait_us = 1000000;

struct BiosKeyboard {
    uint16_t buffer[key_capacity];
    int head = 0, count = 0;
    bool break_flag = false;
};
BiosKeyboard keyboard;

}  // namespace

void bios_keyboard_attach() {
    keyboard = BiosKeyboard{};
}

void bios_keyboard_set_break() {
    keyboard.break_flag = true;
}

uint16_t bios_read_key() {
    while (keyboard.count == 0 && !keyboard.break_flag)
        web_wait_until_us(web_clock_us() + key_wait_us, true);
    if (keyboard.break_flag) return 0;
    const uint16_t key = keyboard.buffer[keyboard.head];
    keyboard.head = (keyboard.head + 1) % key_capacity;
    --keyboard.count;
    return key;
}

bool bios_key_available() {
    return keyboard.count > 0;
}

void bios_flush_keys() {
    keyboard.head = 0;
    keyboard.count = 0;
}

bool break_pending() {
    return keyboard.break_flag;
}

void clear_break() {
    keyboard.break_flag = false;
}

// --- the page's calls ------------------------------------------------------------------------

extern "C" EMSCRIPTEN_KEEPALIVE void web_push_key(uint16_t keystroke) {
    if (keyboard.count < key_capacity) {
        keyboard.buffer[(keyboard.head + keyboard.count) % key_capacity] = keystroke;
        ++keyboard.count;
    }
    mvk_wake();
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_raise_break() {
    cpu_raise_break();
    mvk_wake();
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* web_scan_of_ascii() {
    return scan_of_ascii;
}
