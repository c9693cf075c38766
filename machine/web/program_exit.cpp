// The program's end on the web machine: the exit hooks, then the page is told the exit code.
// The page stays as the program left it (the farewell), so the browser is only given its
// turn from here on.
#include <emscripten.h>

#include "machine/machine.h"
#include "machine/web/web_machine.h"

extern "C" {
void mvk_program_ended(int code);  // page/library.js
}

namespace {

constexpr int max_exit_hooks = 8;
void (*exit_hooks[max_exit_hooks])();
int exit_hook_count = 0;

}  // namespace

void web_add_exit_hook(void (*hook)()) {
    if (exit_hook_count < max_exit_hooks) exit_hooks[exit_hook_count++] = hook;
}

void dos_exit(uint8_t code) {
    while (exit_hook_count > 0) exit_hooks[--exit_hook_count]();
    mvk_program_ended(code);
    for (;;) emscripten_sleep(3600 * 1000);
}
