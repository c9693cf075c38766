#include "platform/console.h"

#include "machine/machine.h"

void init_console() {}
void set_window(int, int, int, int) {}
void clear_window() {}
void goto_xy(int, int) {}
void set_text_color(uint8_t) {}
void set_text_background(uint8_t) {}
uint8_t text_attribute() { return 7; }
int where_x() { return 1; }
int where_y() { return 1; }
uint16_t write_text(const char*, uint16_t) { return 0; }
uint16_t write_text(const char* z) { return write_text(z, text_length(z)); }
uint16_t write_line(const char* chars, uint16_t count) {
    write_text(chars, count);
    return write_text("\r\n", 2);
}
uint16_t write_line(const char* z) { return write_line(z, text_length(z)); }
uint8_t read_key() { return static_cast<uint8_t>(bios_read_key()); }
uint16_t read_line(char*, uint8_t, uint8_t* length) {
    if (length) *length = 0;
    return 0;
}
