// The installer in a web page: the web machine is built, the page's files are already in the
// in-memory file system (page/mvk.js), and the program runs in the release's folder.
#include <unistd.h>

#include "app/startup.h"
#include "machine/web/web_machine.h"

int main() {
    cpu_attach();
    timer_chip_attach();
    video_memory_attach();
    vga_dac_attach();
    opl2_card_attach();
    bios_keyboard_attach();
    dos_files_attach();
    if (chdir("/RELEASE") != 0) return 1;
    run_installer();
    return 0;
}
