#include "platform/dos_services.h"

#include "machine/machine.h"

uint16_t open_text_read(TextFile&, const char*) { return 2; }
bool text_eof(TextFile&, uint16_t* code) {
    *code = 0;
    return true;
}
uint16_t read_text_line(TextFile&, char*, uint8_t, uint8_t* length) {
    *length = 0;
    return 0;
}
uint16_t skip_text_line(TextFile&) { return 0; }
uint16_t close_text(TextFile&) { return 0; }
uint16_t open_record_file(RecordFile&, const char*, uint16_t) { return 2; }
uint16_t open_record_file_read_only(RecordFile&, const char*, uint16_t) { return 2; }
uint16_t read_record(RecordFile&, void*) { return 100; }
uint16_t close_record_file(RecordFile&) { return 0; }
uint16_t get_current_dir(ShortString<255>& path) {
    path.length = 0;
    return 0;
}
uint16_t change_dir(const char*, uint16_t) { return 0; }
uint16_t make_dir(const char*, uint16_t) { return 0; }
void swap_interrupt_vectors() {}
uint16_t run_program(const char*, uint16_t, const char*, uint16_t, uint8_t* exit_code) {
    *exit_code = 0;
    return 2;
}
void register_exit_action(ExitAction) {}
void end_program(uint8_t code) { dos_exit(code); }
void check_io(uint16_t code) {
    if (code != 0) runtime_error_stop(code);
}
void runtime_error_stop(uint16_t code) { dos_exit(static_cast<uint8_t>(code)); }
