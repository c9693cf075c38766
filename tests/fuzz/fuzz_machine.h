// A machine for fuzzing the core in-process: video memory, cursor and keyboard, and DOS
// services over a few in-memory files. Every call is checked against what the machine layer
// promises the core (writes inside video memory, the cursor on the screen, zero-terminated
// names, a well-formed command tail); a breach aborts, so libFuzzer reports it. Ending the
// program returns to the last fuzz_run instead of ending the fuzzer.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

struct ExecCall {
    std::string path;
    std::string tail;  // the characters, without length byte and 0Dh
};

// Back to a fresh machine: blank screen, empty keyboard, no files, C:\ current.
void reset();
void add_file(const std::string& name, const std::string& bytes);
void push_key(uint16_t keystroke);
// Runs `body`; returns true when it returned, false when the program ended (*code its exit
// code) or waited for a key with none left (*code -1).
bool run(void (*body)(), int* code);

const std::vector<ExecCall>& exec_calls();
const std::string& stdout_bytes();
const uint8_t* video();
// Handles the program opened and has not closed (the standard ones not counted).
int open_handles();

}  // namespace fuzz
