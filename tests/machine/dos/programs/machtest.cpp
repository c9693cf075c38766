// MACHTEST.EXE: runs the DOS machine layer's calls on the real thing and writes what they gave
// to C:\MACHTEST.TXT, one "name=value" line each, for the test to compare. It ends with a
// division by zero, which the program's own handler turns into exit code 200.
#include "common.h"
#include "machine/hardware.h"

extern "C" {
extern volatile uint16_t critical_code;
void failing_dos();
}

// Stands in for DOS meeting a drive that is not ready: it raises the critical error
// interrupt with code 2, as DOS does, then fails the call with error 83. Plain .code16 for
// the far return; the compiler's own mode comes back after it.
asm(R"(
        .text
        .code16
failing_dos:
        pushw %di
        movw $2, %di
        int $0x24
        popw %di
        movw $83, %ax
        stc
        lret $2
        .code16gcc
)");

namespace {

const char report_name[] = "C:\\MACHTEST.TXT";

void report(const char* name, uint32_t value) {
    Line line;
    line.put(name);
    line.put('=');
    line.decimal(value);
    line.put("\r\n");
    append_to_file(report_name, line);
}

void report_text(const char* name, const char* text) {
    Line line;
    line.put(name);
    line.put('=');
    line.put(text);
    line.put("\r\n");
    append_to_file(report_name, line);
}

uint16_t bios_ticks() {
    return far_peek16(0x40, 0x6C);
}

volatile uint16_t service_calls;
bool chaining_service() {
    service_calls = static_cast<uint16_t>(service_calls + 1);
    return true;
}
bool own_eoi_service() {
    service_calls = static_cast<uint16_t>(service_calls + 1);
    port_out(pic_command_port, pic_end_of_interrupt);
    return false;
}
InterruptVector saved_timer;

uint16_t code_segment() {
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

uint16_t vector_segment(uint8_t number) {
    return static_cast<uint16_t>(get_interrupt_vector(number) >> 16);
}

void files() {
    uint16_t handle, done;
    report("create", dos_create("T1.TXT", 0, &handle));
    report("write", dos_write(handle, "hello", 5, &done));
    report("written", done);
    uint32_t position = 99;
    report("seek_end", dos_seek(handle, 0, 2, &position));
    report("end_position", position);
    dos_seek(handle, 1, 0, &position);
    char three[4] = {};
    dos_read(handle, three, 3, &done);  // write-only? 3Ch opens read-write
    report_text("read_back", three);
    report("close", dos_close(handle));
    report("close_again", dos_close(handle));
    report("open_missing", dos_open("NOPE.TXT", open_read, &handle));
    report("open_missing_dir", dos_open("NODIR\\NOPE.TXT", open_read, &handle));
    report("mkdir_nested", dos_make_dir("NEWA\\NEWB"));
    report("mkdir", dos_make_dir("NEWA"));
    report("mkdir_again", dos_make_dir("NEWA"));
    report("chdir", dos_change_dir("NEWA"));
    char here[64];
    dos_get_current_dir(0, here, sizeof here);
    report_text("cwd", here);
    report("chdir_missing", dos_change_dir("MISSING"));
    dos_change_dir("\\");
    dos_get_current_dir(0, here, sizeof here);
    report_text("cwd_root", here);
    report("drive", dos_get_drive());
    dos_set_drive(20);  // U: is none (dosbox's own drive is Z:)
    report("drive_after_bad_set", dos_get_drive());
    report("open_nul", dos_open("nul", open_write, &handle));
    dos_close(handle);

    // Handle 1 onto a file and back onto the console, as the output silencing does.
    uint16_t file, console;
    dos_create("DUP.TXT", 0, &file);
    report("force_duplicate", dos_force_duplicate(file, stdout_handle));
    dos_close(file);
    dos_write(stdout_handle, "into the file", 13, &done);
    dos_open("CON", open_write, &console);
    dos_force_duplicate(console, stdout_handle);
    dos_close(console);
    dos_write(stdout_handle, "", 0, &done);
}

void video_and_bios() {
    video_write_cell(0, 'M', 0x1E);
    report("cell_char", video_read(0));
    report("cell_attr", video_read(1));
    video_write(3999, 0x4F);
    report("last_byte", video_read(3999));
    video_write(4000, 1);
    report("outside_read", video_read(4000));
    video_write_cell(3999, 'X', 0x70);  // half outside: ignored
    report("half_outside_cell", video_read(3999));
    report("video_mode", bios_get_video_mode());
    bios_set_cursor_shape(6, 7);
    report("cursor_shape", far_peek16(0x40, 0x60));
    bios_set_cursor_position(5, 10);
    report("cursor_position", far_peek16(0x40, 0x50));
}

void vectors_and_handlers() {
    uint16_t before = vector_segment(0x1B);
    install_program_vectors();
    report("own_1b", vector_segment(0x1B) == code_segment());
    report("own_00", vector_segment(0x00) == code_segment());
    report("own_23", vector_segment(0x23) == code_segment());
    report("own_24", vector_segment(0x24) == code_segment());
    asm volatile("int $0x1b" ::: "memory");
    report("break_after_1b", break_pending());
    report("read_key_on_break", bios_read_key());
    clear_break();
    report("break_cleared", break_pending());
    asm volatile("int $0x23" ::: "memory");
    report("break_after_23", break_pending());
    clear_break();
    uint16_t ax = 0, di = 2;
    asm volatile("int $0x24" : "+a"(ax), "+D"(di) : : "memory");
    report("critical_action", ax & 0xFF);
    report("critical_code", critical_code & 0xFF);
    // A DOS call failed through the handler reports 150 + the code.
    critical_code = 0;
    InterruptVector dos = get_interrupt_vector(0x21);
    InterruptVector fake = (static_cast<uint32_t>(code_segment()) << 16) |
                           static_cast<uint16_t>(reinterpret_cast<uintptr_t>(failing_dos));
    disable_interrupts();
    far_poke16(0, 0x21 * 4, static_cast<uint16_t>(fake));
    far_poke16(0, 0x21 * 4 + 2, static_cast<uint16_t>(fake >> 16));
    uint16_t handle;
    uint16_t result = dos_open("NOPE.TXT", open_read, &handle);
    far_poke16(0, 0x21 * 4, static_cast<uint16_t>(dos));
    far_poke16(0, 0x21 * 4 + 2, static_cast<uint16_t>(dos >> 16));
    enable_interrupts();
    report("critical_result", result);
    report("after_critical", dos_open("NOPE.TXT", open_read, &handle));
    swap_program_vectors();
    report("swapped_1b_back", vector_segment(0x1B) == before);
    swap_program_vectors();
    report("swapped_1b_ours", vector_segment(0x1B) == code_segment());
}

void timing() {
    uint16_t start = bios_ticks();
    delay_ms(550);
    report("delay_550_ticks", static_cast<uint16_t>(bios_ticks() - start));

    saved_timer = get_interrupt_vector(0x08);
    disable_interrupts();
    set_interrupt_vector(0x08, timer_entry_vector(chaining_service, &saved_timer));
    service_calls = 0;
    start = bios_ticks();
    enable_interrupts();
    delay_ms(550);
    disable_interrupts();
    uint16_t calls = service_calls;
    uint16_t ticks = static_cast<uint16_t>(bios_ticks() - start);
    set_interrupt_vector(0x08, timer_entry_vector(own_eoi_service, &saved_timer));
    service_calls = 0;
    start = bios_ticks();
    enable_interrupts();
    // The BIOS clock stands still now: wait on the service's count instead.
    while (service_calls < 10) asm volatile("hlt" ::: "memory");
    disable_interrupts();
    uint16_t own_ticks = static_cast<uint16_t>(bios_ticks() - start);
    set_interrupt_vector(0x08, saved_timer);
    enable_interrupts();
    report("chained_calls", calls);
    report("chained_ticks", ticks);
    report("own_eoi_ticks", own_ticks);
}

void programs() {
    uint8_t tail[128];
    tail[0] = 126;
    for (int i = 1; i <= 126; ++i) tail[i] = static_cast<uint8_t>('a' + i % 26);
    tail[127] = 0x0D;
    report("exec", dos_exec("C:\\MEMINFO.EXE", tail));
    report("child_exit", dos_child_exit_code());
    // AH tells how the child ended: normally, or resident (one that DOS keeps in memory).
    const uint8_t resident_tail[] = {2, ' ', 'R', 0x0D};
    report("exec_resident", dos_exec("C:\\ENDTYPE.EXE", resident_tail));
    report("child_exit_resident", dos_child_exit_code());
    const uint8_t normal_tail[] = {2, ' ', 'N', 0x0D};
    report("exec_normal", dos_exec("C:\\ENDTYPE.EXE", normal_tail));
    report("child_exit_normal", dos_child_exit_code());
    const uint8_t short_tail[] = {0, 0x0D};
    report("exec_missing", dos_exec("C:\\NOPE.EXE", short_tail));
}

volatile int zero = 0;

}  // namespace

extern "C" {

void dos_main() {
    files();
    video_and_bios();
    vectors_and_handlers();
    timing();
    programs();
    report("dividing", 1);
    report("quotient", static_cast<uint32_t>(100 / zero));
    dos_exit(0);
}

void divide_error() {
    report("divide_error", 1);
    dos_exit(200);
}
}
