/*
 * Keeps keystrokes in a ring and hands them to the program's reads, beside a latched break. Keys
 * and breaks enter under key_mutex; the sender then wakes a blocked bios_read_key through key_cv
 * and writes one byte to the listener's descriptor, if one is set. In virtual time a read or poll
 * that finds nothing asks the harness's script for its next key and lets the clock run on before
 * the key arrives. A hold does not stop keys from entering; in real time a read leaves them in the
 * ring until it ends.
 */
#include "machine/host/bios_keyboard.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "machine/host/cpu.h"
#include "machine/host/dos_process.h"
#include "machine/host/host_internal.h"
#include "machine/machine.h"

namespace {

// The scripted key that stands for Ctrl-Break.
constexpr uint16_t scripted_break = 0xFFFF;
constexpr int key_capacity = 1024;

struct BiosKeyboard {
    uint16_t buffer[key_capacity];
    int head = 0, count = 0;
    // Atomic because bios_read_key and break_pending look at it without key_mutex.
    HostAtomic<bool> break_flag{false};
};
BiosKeyboard keyboard;

// Keys come from the terminal's input thread; the buffer is under this guard.
std::mutex key_mutex;
std::condition_variable key_cv;
std::atomic<int> key_listener{-1};
// While the screen cannot be seen the keys wait in the buffer (host_hold_keys).
std::atomic<bool> keys_held{false};
std::atomic<void (*)()> key_wait_hook{nullptr};

void tell_listener() {
    int fd = key_listener.load();
    if (fd >= 0) {
        const char event = 'k';
        (void)!write(fd, &event, 1);  // a full pipe already says there is something
    }
}

// With key_mutex held.
uint16_t take_key() {
    uint16_t key = keyboard.buffer[keyboard.head];
    keyboard.head = (keyboard.head + 1) % key_capacity;
    --keyboard.count;
    return key;
}

bool pop_key(uint16_t* key) {
    std::lock_guard<std::mutex> lock(key_mutex);
    if (keyboard.count == 0) return false;
    *key = take_key();
    return true;
}

bool have_key() {
    std::lock_guard<std::mutex> lock(key_mutex);
    return keyboard.count > 0 && !keys_held.load();
}

// Virtual time: asks the script for the next keystroke, which takes a moment to arrive.
// False when the script has none left.
bool pull_scripted_key() {
    const HostHarness* harness = host_harness();
    uint16_t key;
    if (harness == nullptr || harness->next_key == nullptr || !harness->next_key(&key))
        return false;
    host_wait_until_us(host_clock_us() + host_key_interval_us);
    if (key == scripted_break)
        host_raise_break();
    else
        host_push_key(key);
    return true;
}

// Whether the break goes to a running child: the vectors are swapped around it under the CPU
// lock.
bool break_goes_to_child() {
    // Without a child the answer needs no CPU lock, so a break then never waits for it here.
    if (host_running_child() <= 0) return false;
    CpuGuard guard;
    return !host_program_break_handler_in_force();
}

}  // namespace

void bios_keyboard_attach() {
    std::lock_guard<std::mutex> lock(key_mutex);
    keyboard = BiosKeyboard{};
    keys_held.store(false);
}

void host_push_key(uint16_t keystroke) {
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        if (keyboard.count >= key_capacity) return;
        // The slot after the last key, wrapped: head 1020 with 10 keys waiting gives 1030 % 1024 =
        // 6. A key that finds the ring full was dropped above, with no wake-up.
        keyboard.buffer[(keyboard.head + keyboard.count) % key_capacity] = keystroke;
        ++keyboard.count;
    }
    key_cv.notify_all();
    tell_listener();
}

void host_raise_break() {
    if (break_goes_to_child() && host_interrupt_running_child()) return;
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        // Set under the mutex although it is atomic: otherwise a reader between its check and its
        // sleep could miss the notify and sleep on.
        keyboard.break_flag.store(true);
    }
    key_cv.notify_all();
    tell_listener();
}

void host_set_break_pending() {
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        keyboard.break_flag.store(true);
    }
    key_cv.notify_all();
    tell_listener();
}

void host_hold_keys(bool held) {
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        // Only the change from held to free goes on to wake the readers; a new hold or a repeated
        // call has nothing to tell.
        if (keys_held.exchange(held) == held || held) return;
    }
    key_cv.notify_all();
    tell_listener();
}

void host_set_key_listener(int fd) {
    key_listener.store(fd);
}

void host_set_key_wait_hook(void (*hook)()) {
    key_wait_hook.store(hook);
}

uint16_t bios_read_key() {
    uint16_t key;
    if (host_virtual_time()) {
        for (;;) {
            if (keyboard.break_flag.load()) return 0;
            if (pop_key(&key)) return key;
            if (!pull_scripted_key()) {
                const HostHarness* harness = host_harness();
                if (harness != nullptr && harness->starved != nullptr) harness->starved();
                std::fprintf(stderr, "host machine: waiting for a key in virtual time with none\n");
                std::abort();
            }
        }
    }
    // Declared before the lock on key_mutex and so destroyed after it: the CPU lock is taken back
    // only once key_mutex is free.
    CpuYield yield;
    if (void (*hook)() = key_wait_hook.load(); hook != nullptr && !have_key() && !break_pending())
        hook();
    std::unique_lock<std::mutex> lock(key_mutex);
    key_cv.wait(lock, [] {
        return (keyboard.count > 0 && !keys_held.load()) || keyboard.break_flag.load();
    });
    // A break wins over waiting keys: the read gives 0, the keys stay in the ring, and the flag
    // stays set until clear_break.
    if (keyboard.break_flag.load()) return 0;
    return take_key();
}

bool bios_key_available() {
    if (have_key()) return true;
    // The scripted entry may have been a break, so a successful pull does not yet mean a key: the
    // buffer is asked again.
    if (host_virtual_time() && !keyboard.break_flag.load() && pull_scripted_key())
        return have_key();
    return false;
}

void bios_flush_keys() {
    std::lock_guard<std::mutex> lock(key_mutex);
    keyboard.head = keyboard.count = 0;
}

bool break_pending() {
    return keyboard.break_flag.load();
}

void clear_break() {
    keyboard.break_flag.store(false);
}
