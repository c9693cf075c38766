// draw_crunched on arbitrary images at arbitrary destinations. The decoder is linked against
// a guard machine of its own: any write that does not lie wholly inside the 4000 bytes of
// video memory, or lies before the destination, stops the run.
//
// Input: two bytes of destination (little-endian, any value), then the image.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "machine/machine.h"
#include "screen/crunched.h"

namespace {

uint8_t video[video_memory_size];
uint16_t lowest_allowed = 0;
size_t writes = 0;

void check_write(uint16_t offset, uint16_t bytes) {
    if (static_cast<uint32_t>(offset) + bytes > video_memory_size || offset < lowest_allowed) {
        fprintf(stderr, "write of %u byte(s) at offset %u (destination %u)\n", bytes, offset,
                lowest_allowed);
        abort();
    }
    ++writes;
}

}  // namespace

void video_write(uint16_t offset, uint8_t value) {
    check_write(offset, 1);
    video[offset] = value;
}

uint8_t video_read(uint16_t offset) {
    return offset < video_memory_size ? video[offset] : 0;
}

void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    check_write(offset, 2);
    video[offset] = character;
    video[offset + 1] = attribute;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint16_t destination = static_cast<uint16_t>(data[0] | data[1] << 8);
    size_t length = size - 2;
    if (length > 0xFFFF) return 0;
    // An exact copy, so that a read past the length is a heap overflow.
    std::vector<uint8_t> image(data + 2, data + size);

    lowest_allowed = destination;
    writes = 0;
    memset(video, 0xA5, sizeof video);
    draw_crunched(image.data(), destination, static_cast<uint16_t>(length));
    if (length == 0 && writes != 0) abort();

    // Nothing is kept between calls: a second draw on the same screen gives the same screen.
    uint8_t first[video_memory_size];
    memcpy(first, video, sizeof video);
    memset(video, 0xA5, sizeof video);
    draw_crunched(image.data(), destination, static_cast<uint16_t>(length));
    if (memcmp(first, video, sizeof video) != 0) abort();
    return 0;
}
