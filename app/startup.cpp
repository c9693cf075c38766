#include "app/startup.h"

#include "app/menu.h"
#include "app/program_state.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/dos_services.h"

ProgramState program_state;

void hide_cursor() { bios_set_cursor_shape(0xFF, 0xFF); }
void show_cursor() { bios_set_cursor_shape(6, 7); }

void run_installer() {
    init_console();
    hide_cursor();
    run_main_menu();
    show_cursor();
    end_program(0);
}
