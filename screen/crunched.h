// Crunched screen images, decoded straight into text video memory.
#pragma once

#include <stdint.h>

struct CrunchedImage {
    const uint8_t* bytes;
    uint16_t length;
};

void draw_crunched(const uint8_t* source, uint16_t destination, uint16_t length);
inline void draw_crunched(const CrunchedImage& image, uint16_t destination) {
    draw_crunched(image.bytes, destination, image.length);
}
