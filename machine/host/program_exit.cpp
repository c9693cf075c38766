/*
 * Keeps a list of exit hooks and runs it backwards when the program ends. program_exit_attach
 * empties the list, so hooks must be added after it. dos_exit stops the timer and releases the CPU
 * before the hooks run, then leaves through the harness or the process exit.
 */
#include "machine/host/program_exit.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "machine/host/cpu.h"
#include "machine/host/host_internal.h"
#include "machine/host/timer_chip.h"
#include "machine/machine.h"

namespace {

constexpr int max_exit_hooks = 16;

struct ProgramExit {
    void (*hooks[max_exit_hooks])();
    int hook_count = 0;
};
ProgramExit program_exit;

}  // namespace

void program_exit_attach() {
    program_exit = ProgramExit{};
}

// Holds sixteen hooks; a further one is dropped silently.
void host_add_exit_hook(void (*hook)()) {
    if (program_exit.hook_count < max_exit_hooks)
        program_exit.hooks[program_exit.hook_count++] = hook;
}

void dos_exit(uint8_t code) {
    timer_chip_stop();
    cpu_release_all();
    // A hook that ends the program again finds itself gone.
    for (int i = program_exit.hook_count - 1; i >= 0; --i) {
        void (*hook)() = program_exit.hooks[i];
        // Cleared before the call, so a nested dos_exit skips this hook and runs those still left.
        program_exit.hooks[i] = nullptr;
        if (hook != nullptr) hook();
    }
    program_exit.hook_count = 0;
    const HostHarness* harness = host_harness();
    if (harness != nullptr && harness->exit != nullptr) harness->exit(code);
    // _exit does not flush stdio buffers, so they are written out first.
    std::fflush(nullptr);
    _exit(code);
}

uint32_t code_location(uintptr_t address) {
    // The offset in the executable (or library) that holds it, as addr2line takes it.
    Dl_info info;
    // With a load base of 0x7F0000400000, address 0x7F0000401234 gives 0x1234, whatever base the
    // next run gets.
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fbase != nullptr)
        return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(info.dli_fbase));
    return static_cast<uint32_t>(address);
}
