// The release extractor's command line, -e ARCHIVE [-o [DESTINATION]], as XTR.EXE and the web
// machine's built-in extractor read it. Freestanding and header-only, for the DOS build.
#pragma once

#include <stdint.h>

// Splits tail into its words in place (blanks and tabs become NULs). False unless it is -e
// ARCHIVE, optionally followed by -o and a destination; the options in either case. Without
// a destination, *destination is null.
inline bool split_extractor_command(char* tail, char** archive, char** destination) {
    char* words[4];
    uint8_t count = 0;
    char* p = tail;
    while (*p) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        if (count == 4) return false;
        words[count++] = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    auto is = [](const char* word, char option) {
        return word[0] == '-' && (word[1] | 0x20) == option && word[2] == 0;
    };
    if (count < 2 || !is(words[0], 'e')) return false;
    if (count >= 3 && !is(words[2], 'o')) return false;
    *archive = words[1];
    *destination = count == 4 ? words[3] : nullptr;
    return true;
}
