/*
 * Counts the bytes ncurses sends for a series of text screens by giving it a pipe as its terminal.
 * One thread both fills and empties the pipe: each refresh is flushed into it, then read out and
 * counted.
 */
#include "tests/machine/host/terminal/ncurses_anchor.h"

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/cp437.h"

// clang-format off
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
// clang-format on

namespace {

// What ncurses has written into the pipe since the last call.
size_t drain(int fd) {
    size_t total = 0;
    char buffer[65536];
    // The read end is non-blocking, so an empty pipe ends the loop with -1 instead of waiting for
    // more.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
    return total;
}

}  // namespace

AnchorBytes ncurses_anchor_bytes(const char* term, const uint8_t* const* screens, int count,
                                 const int* color_index) {
    AnchorBytes result{};
    std::setlocale(LC_ALL, "C.UTF-8");
    // A pipe has no window size to ask for, so ncurses takes it from these, set before newterm.
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    // Nothing reads during a flush, so the pipe needs room for a whole refresh or the write would
    // block.
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    FILE* out = fdopen(pipe_fds[1], "w");
    FILE* in = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm(term, out, in);
    if (!screen) return result;
    start_color();
    use_default_colors();  // the lightest reset after each refresh
    curs_set(0);
    leaveok(stdscr, TRUE);
    // One colour pair per attribute (blink left out: the screens have none).
    for (int attr = 0; attr < 128; ++attr)
        init_pair(static_cast<short>(attr + 1), static_cast<short>(color_index[attr & 15]),
                  static_cast<short>(color_index[(attr >> 4) & 7]));
    // Discards the setup output, which would otherwise count towards the first screen.
    std::fflush(out);
    drain(pipe_fds[0]);

    for (int s = 0; s < count && s < 9; ++s) {
        for (int row = 0; row < 25; ++row) {
            cchar_t cells[80];
            for (int column = 0; column < 80; ++column) {
                const uint8_t* cell = screens[s] + (row * 80 + column) * 2;
                wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(cell[0])), 0};
                // Pair 0 is reserved by ncurses, hence the + 1: attribute 0x1F uses pair 32,
                // colour 15 on 1.
                setcchar(&cells[column], text, A_NORMAL, static_cast<short>((cell[1] & 0x7F) + 1),
                         nullptr);
            }
            mvadd_wchnstr(row, 0, cells, 80);
        }
        refresh();
        std::fflush(out);
        size_t bytes = drain(pipe_fds[0]);
        if (s == 0) {
            result.full_screen = bytes;
        } else {
            result.changes[s - 1] = bytes;
        }
    }
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    // fclose(out) has already closed the write end.
    close(pipe_fds[0]);
    return result;
}
