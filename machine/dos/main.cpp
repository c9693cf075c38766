// INSTALL.EXE: the installer on the DOS machine.
#include "app/startup.h"
#include "machine/dos/dos_support.h"
#include "platform/dos_services.h"

extern "C" {
void dos_main() {
    run_installer();
}
void divide_error() {
    runtime_error_stop(200);
}
}
