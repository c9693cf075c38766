// Between the host machine's own files and the headless harness.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/host/dos_process.h"  // host_running_child, for the tests of children
#include "machine/host/host_machine.h"

// A device's atomic field that its attach can reset with the rest of its state in one
// assignment of a fresh record.
template <typename T>
struct HostAtomic : std::atomic<T> {
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
    HostAtomic() = default;
    HostAtomic(const HostAtomic& other) : std::atomic<T>(other.load()) {}
    HostAtomic& operator=(const HostAtomic& other) {
        this->store(other.load());
        return *this;
    }
};

// How long, in virtual time, a scripted keystroke takes to arrive once the program asks.
constexpr uint64_t host_key_interval_us = 5000;

// The headless harness's hold on the machine. Null members act as on a real machine.
struct HostHarness {
    // The next scripted keystroke (or headless::key_break); false when none is left.
    bool (*next_key)(uint16_t* key);
    // The program waited for a key with none left, or its clock reached max_virtual_us.
    void (*starved)();  // never returns
    // What reached the console: stream 1 standard output, 2 standard error.
    void (*console_output)(int stream, const uint8_t* data, size_t count);
    // Replaces the end of the process in dos_exit, after the exit hooks.
    void (*exit)(uint8_t code);  // never returns
    uint64_t max_virtual_us;
};
void host_set_harness(const HostHarness* harness);
const HostHarness* host_harness();  // null on a real machine

struct HostPortAccess {
    uint64_t time_us;
    uint16_t port;
    uint8_t value;
    bool is_write;
};
const std::vector<HostPortAccess>& host_port_log();
