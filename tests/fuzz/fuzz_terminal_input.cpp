// The terminal input decoder on arbitrary byte streams: every call either takes at least one
// byte or reports that nothing is waiting, so a stream always decodes to its end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "machine/host/terminal/input_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t next = 0;
    terminal::InputBytes in([&](int) { return next < size ? static_cast<int>(data[next++]) : -1; });
    size_t calls = 0;
    for (;;) {
        terminal::DecodedKey key = terminal::decode_key(in, 0);
        if (key.kind == terminal::DecodedKey::Kind::none) break;
        // Unget may hand bytes back, but the stream must shrink: at most one key per byte.
        if (++calls > size + 1) abort();
    }
    if (next != size) abort();
    return 0;
}
