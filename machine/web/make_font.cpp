// make_font: the VGA 9x16 text font as C++ constant data, every glyph of code page 437 drawn
// by libansilove, so the page shows the same dots as the previews.
//
//   make_font OUT.cpp
//
// Each glyph is 16 rows of 9 dots, bit 8 the leftmost dot. Exit codes: 0 done, 1 failure.
#include <ansilove.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int columns = 80;
constexpr int glyph_rows = 4;  // 256 glyphs in rows of 80 cells
constexpr int cell_width = 9;
constexpr int cell_height = 16;

int fail(const std::string& why) {
    std::fprintf(stderr, "make_font: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_font OUT.cpp\n");
        return 2;
    }
    // Every character in white on black, as a cell dump.
    std::vector<unsigned char> dump(columns * glyph_rows * 2, 0);
    for (int c = 0; c < columns * glyph_rows; ++c) {
        dump[c * 2] = static_cast<unsigned char>(c < 256 ? c : ' ');
        dump[c * 2 + 1] = 0x0F;
    }
    char dump_name[] = "/tmp/make_font.XXXXXX";
    int fd = mkstemp(dump_name);
    if (fd < 0) return fail("no temporary file");
    bool written = write(fd, dump.data(), dump.size()) == static_cast<ssize_t>(dump.size());
    close(fd);
    if (!written) {
        unlink(dump_name);
        return fail("cannot write the temporary file");
    }

    ansilove_ctx ctx;
    ansilove_options options;
    if (ansilove_init(&ctx, &options) != 0) return fail("libansilove cannot start");
    options.columns = columns;
    options.bits = 9;
    options.font = ANSILOVE_FONT_CP437;
    options.icecolors = false;
    bool drawn = ansilove_loadfile(&ctx, dump_name) == 0 && ansilove_binary(&ctx, &options) == 0;
    unlink(dump_name);
    if (!drawn) {
        std::string why = ansilove_error(&ctx);
        ansilove_clean(&ctx);
        return fail(why);
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, ctx.png.buffer, ctx.png.length)) {
        ansilove_clean(&ctx);
        return fail("the picture cannot be read");
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    bool decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    ansilove_clean(&ctx);
    if (!decoded) return fail("the picture cannot be decoded");
    if (image.width < columns * cell_width || image.height < glyph_rows * cell_height)
        return fail("the picture is too small");

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return fail(std::string("cannot write ") + argv[1]);
    std::fprintf(out,
                 "// Made by make_font from libansilove's code page 437 font: do not edit.\n"
                 "#include \"machine/web/vga_font.h\"\n\n"
                 "const uint16_t vga_font[256][16] = {\n");
    for (int c = 0; c < 256; ++c) {
        const int x0 = c % columns * cell_width;
        const int y0 = c / columns * cell_height;
        std::fprintf(out, "    {");
        for (int y = 0; y < cell_height; ++y) {
            unsigned bits = 0;
            for (int x = 0; x < cell_width; ++x) {
                if (pixels[(y0 + y) * image.width + x0 + x] >= 128) bits |= 0x100u >> x;
            }
            std::fprintf(out, "0x%03X%s", bits, y + 1 < cell_height ? ", " : "");
        }
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0) return fail(std::string("cannot write ") + argv[1]);
    return 0;
}
