/*
 * Dispatches emulated interrupts through a table of tokens: the top byte tells the kind of
 * handler, the low bits which one. Callers save, replace and restore tokens as they would handler
 * addresses, and run_vector decodes one when its interrupt fires. Call reset_vectors first, since
 * a zeroed table runs nothing.
 */
#include "machine/emulated/interrupt_vectors.h"

#include "machine/hardware.h"

namespace {

// Vector tokens: start-up handlers, the program's own handlers, timer entries.
constexpr InterruptVector startup_token = 0xF0000000u;
constexpr InterruptVector program_token = 0xE0000000u;
constexpr InterruptVector timer_entry_token = 0xD0000000u;
constexpr InterruptVector token_kind_mask = 0xFF000000u;

// Position i here pairs with saved_program_vectors[i], so both must keep the same order.
constexpr uint8_t program_vector_numbers[] = {0x00, 0x1B, 0x23, 0x24};
constexpr int program_vector_count = sizeof program_vector_numbers;
constexpr int max_timer_entries = 16;
constexpr int max_chain_depth = 16;

struct TimerEntry {
    bool (*service)();
    const InterruptVector* chain;
};

struct VectorTable {
    InterruptVector vectors[256];
    InterruptVector saved_program_vectors[program_vector_count];
    TimerEntry timer_entries[max_timer_entries];
    int timer_entry_count = 0;
};
VectorTable table;

void run_token(InterruptVector token, int depth) {
    // A chain can lead back to its own vector; this ends it after 17 levels, depths 0 to 16.
    if (depth > max_chain_depth) return;
    // Of the start-up tokens only the timer's has an effect; the others match no branch and
    // return.
    if (token == (startup_token | timer_interrupt)) {
        timer_chip_bios_clock();
    } else if ((token & token_kind_mask) == timer_entry_token) {
        uint32_t index = token & 0xFFFF;
        if (index >= static_cast<uint32_t>(table.timer_entry_count)) return;
        // A copy, so the chain followed is the one read here even if service changes the table.
        TimerEntry entry = table.timer_entries[index];
        // The chained vector is read after service returns, so a change made by service counts.
        // False from service ends the chain.
        if (entry.service() && entry.chain != nullptr) run_token(*entry.chain, depth + 1);
    } else if ((token & token_kind_mask) == program_token) {
        run_program_handler(static_cast<uint8_t>(token));
    }
}

}  // namespace

void reset_vectors() {
    table = VectorTable{};
    for (int i = 0; i < 256; ++i)
        table.vectors[i] = startup_token | static_cast<InterruptVector>(i);
    // With these as the saved set, a first swap after a reset puts the program's handlers in
    // force.
    for (int i = 0; i < program_vector_count; ++i)
        table.saved_program_vectors[i] = program_token | program_vector_numbers[i];
}

InterruptVector read_vector(uint8_t number) {
    return table.vectors[number];
}

void write_vector(uint8_t number, InterruptVector vector) {
    table.vectors[number] = vector;
}

// The same service and chain give the same token again, so repeated calls use up no entries. Once
// 16 are taken, a new pair replaces the last one, and tokens already given out for index 15 then
// run the new pair.
InterruptVector find_timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    for (int i = 0; i < table.timer_entry_count; ++i)
        if (table.timer_entries[i].service == service && table.timer_entries[i].chain == chain)
            return timer_entry_token | static_cast<InterruptVector>(i);
    int index = table.timer_entry_count < max_timer_entries ? table.timer_entry_count++
                                                            : max_timer_entries - 1;
    table.timer_entries[index] = {service, chain};
    return timer_entry_token | static_cast<InterruptVector>(index);
}

// A second call would save the program's own tokens over the vectors kept by the first.
void install_program_vector_tokens() {
    for (int i = 0; i < program_vector_count; ++i) {
        uint8_t n = program_vector_numbers[i];
        table.saved_program_vectors[i] = table.vectors[n];
        table.vectors[n] = program_token | n;
    }
}

// Its own inverse: two calls in a row leave both sets as they were.
void swap_program_vector_tokens() {
    for (int i = 0; i < program_vector_count; ++i) {
        uint8_t n = program_vector_numbers[i];
        InterruptVector v = table.vectors[n];
        table.vectors[n] = table.saved_program_vectors[i];
        table.saved_program_vectors[i] = v;
    }
}

void run_vector(uint8_t number) {
    run_token(table.vectors[number], 0);
}

bool program_handler_in_force(uint8_t number) {
    return table.vectors[number] == (program_token | number);
}
