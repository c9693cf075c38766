// Starting and stopping the host machine: its configuration, the harness that tests put in
// the place of the world, and the devices attached in order.
#include "machine/host/host_machine.h"

#include "machine/host/bios_keyboard.h"
#include "machine/host/cpu.h"
#include "machine/host/dos_files.h"
#include "machine/host/dos_process.h"
#include "machine/host/host_internal.h"
#include "machine/host/program_exit.h"
#include "machine/host/timer_chip.h"
#include "machine/host/video_memory.h"

namespace {

bool initialised = false;
const HostHarness* harness = nullptr;

}  // namespace

void host_machine_init(const HostConfig& config) {
    if (initialised) host_machine_shutdown();
    cpu_attach();  // first: the others register their ports with it
    timer_chip_attach(config.virtual_time);
    video_memory_attach();
    bios_keyboard_attach();
    program_exit_attach();
    dos_files_attach(config);
    dos_process_attach();
    vga_dac_attach();
    opl2_card_attach(config.card_present);
    initialised = true;
    timer_chip_start();
}

void host_machine_shutdown() {
    timer_chip_stop();
    dos_files_detach();
    cpu_release_all();
    initialised = false;
}

void host_set_harness(const HostHarness* h) {
    harness = h;
}

const HostHarness* host_harness() {
    return harness;
}
