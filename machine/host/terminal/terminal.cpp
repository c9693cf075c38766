#include "machine/host/terminal/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "machine/host/host_machine.h"
#include "machine/host/terminal/cell_encoder.h"
#include "machine/host/terminal/input_decoder.h"
#include "machine/host/vga_dac.h"
#include "machine/machine.h"

namespace {

using namespace terminal;

// Alternate screen, no autowrap (a glyph the terminal draws wide must not push the row on),
// cursor hidden until the BIOS says otherwise.
constexpr char enter_bytes[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[2J";
constexpr char leave_bytes[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

int tty = -1;
bool own_fd = false;
termios saved_modes;
termios raw_modes;
bool have_modes = false;

// Set while the terminal is ours; the restore takes it first, so it runs once, from the exit
// hook or from a signal handler, whichever comes first.
std::atomic<bool> active{false};
// Raw mode and the alternate screen are in force (false while stopped by SIGTSTP).
std::atomic<bool> program_mode{false};
// The renderer is sending a frame. Leaving program mode waits for it, so that no frame lands
// on the user's screen after the restore bytes; the renderer sends nothing outside it.
std::atomic<bool> frame_writing{false};

std::atomic<bool> stopping{false};
std::atomic<bool> resize_pending{false};
std::atomic<bool> redraw_pending{false};
std::atomic<uint64_t> update_count{0};
std::atomic<uint64_t> byte_count{0};

// Signal handlers reach the threads through this pipe: 'w' resized, 'c' continued, 'q' stop.
int wake_pipe[2] = {-1, -1};

std::thread render_thread;
std::thread input_thread;
ColorMode color_mode = ColorMode::truecolor;
TerminalCaps caps;

// The last screen's text, kept ready for a signal handler: two buffers, the one to print
// named by text_current.
constexpr size_t text_capacity = screen_rows * (screen_columns * 3 + 2);
char text_buffers[2][text_capacity];
size_t text_lengths[2];
std::atomic<int> text_current{-1};

void write_all(const char* data, size_t count) {
    while (count > 0) {
        ssize_t n = write(tty, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the terminal went away: nothing more to show
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
}

void notify_threads(char what) {
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], &what, 1);
        (void)ignored;
    }
}

void enter_program_mode() {
    if (program_mode.exchange(true)) return;
    if (have_modes) tcsetattr(tty, TCSANOW, &raw_modes);
    write_all(enter_bytes, sizeof enter_bytes - 1);
}

uint64_t monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// Only async-signal-safe calls: also used from signal handlers (on another thread than the
// renderer's, which takes no signals but faults).
void leave_program_mode() {
    if (!program_mode.exchange(false)) return;
    // A terminal that stopped reading must not hold the way out for long.
    for (uint64_t give_up = monotonic_ms() + 500;
         frame_writing.load() && monotonic_ms() < give_up;) {
    }
    write_all(leave_bytes, sizeof leave_bytes - 1);
    // Flushing drops what was typed and never read, so it does not reach the shell.
    if (have_modes) tcsetattr(tty, TCSAFLUSH, &saved_modes);
}

void print_kept_text() {
    int current = text_current.load();
    if (current >= 0) write_all(text_buffers[current], text_lengths[current]);
}

void keep_text(const uint8_t* video) {
    std::string text = screen_text(video);
    if (text.size() > text_capacity) text.resize(text_capacity);
    int next = text_current.load() == 0 ? 1 : 0;
    std::memcpy(text_buffers[next], text.data(), text.size());
    text_lengths[next] = text.size();
    text_current.store(next);
}

// --- signals ------------------------------------------------------------------------------

void on_terminating_signal(int sig) {
    int saved_errno = errno;
    if (active.exchange(false)) {
        leave_program_mode();
        print_kept_text();
    }
    // SA_RESETHAND put the default action back; the signal stays blocked until we return.
    raise(sig);
    errno = saved_errno;
}

void install_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

void on_stop_signal(int sig) {
    int saved_errno = errno;
    if (active.load()) leave_program_mode();
    install_handler(sig, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stops here until continued
    install_handler(sig, on_stop_signal, SA_RESTART);
    if (active.load()) {
        enter_program_mode();
        notify_threads('c');
    }
    errno = saved_errno;
}

void on_continue(int) {
    int saved_errno = errno;
    if (active.load()) {
        // After SIGSTOP the shell may have taken the modes back: put ours in force again.
        if (program_mode.load() && have_modes) tcsetattr(tty, TCSANOW, &raw_modes);
        notify_threads('c');
    }
    errno = saved_errno;
}

void on_resize(int) {
    int saved_errno = errno;
    notify_threads('w');
    errno = saved_errno;
}

constexpr int terminating_signals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV, SIGBUS,
                                       SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS,  SIGXCPU,
                                       SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};

void install_signal_handlers() {
    for (int sig : terminating_signals) install_handler(sig, on_terminating_signal, SA_RESETHAND);
    install_handler(SIGTSTP, on_stop_signal, SA_RESTART);
    install_handler(SIGTTIN, on_stop_signal, SA_RESTART);
    install_handler(SIGTTOU, on_stop_signal, SA_RESTART);
    install_handler(SIGCONT, on_continue, SA_RESTART);
    install_handler(SIGWINCH, on_resize, SA_RESTART);
}

// --- drawing ------------------------------------------------------------------------------

bool terminal_large_enough(int* columns, int* rows) {
    winsize size;
    if (ioctl(tty, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        *columns = screen_columns;  // unknown: assume it fits
        *rows = screen_rows;
        return true;
    }
    *columns = size.ws_col;
    *rows = size.ws_row;
    return size.ws_col >= screen_columns && size.ws_row >= screen_rows;
}

std::string too_small_notice(int columns, int rows) {
    std::string notice = "\x1b[0m\x1b[2J\x1b[1;1H\x1b[?25l";
    notice += "The installer needs a terminal of at least 80 x 25.";
    notice += "\x1b[2;1HThis one is " + std::to_string(columns) + " x " + std::to_string(rows) +
              ": please make it larger.";
    return notice;
}

// When a frame's look is taken: halfway through it, so that a change the program makes at the
// frame's retrace is in, even when the host let the program run a little late.
uint64_t frame_sample_us(uint64_t frame) {
    return (vga_frame_start_us(frame) + vga_frame_start_us(frame + 1)) / 2;
}

void sleep_until_clock(uint64_t t_us) {
    uint64_t now = host_clock_us();
    if (t_us > now) std::this_thread::sleep_for(std::chrono::microseconds(t_us - now));
}

void render_loop() {
    CellEncoder encoder(color_mode, caps);
    uint8_t video[video_memory_size];
    uint8_t kept_video[video_memory_size];
    uint8_t dac[768];
    bool kept_valid = false;
    uint32_t seen = host_video_generation() - 1;
    uint64_t last_frame = ~0ull;
    bool blinking = false;
    bool small = false;
    bool need_clear = false;
    uint32_t beeps = host_beep_count();
    resize_pending.store(true);
    std::string out;

    while (!stopping.load()) {
        uint64_t now = host_clock_us();
        uint64_t deadline = now + 3600ull * 1000000;
        if (blinking && !small) {
            // The next change of blink phase: every 16 frames.
            uint64_t toggle = (vga_frame_index(now) / 16 + 1) * 16;
            deadline = vga_frame_start_us(toggle);
        }
        if (host_video_generation() == seen && !resize_pending.load() && !redraw_pending.load() &&
            host_beep_count() == beeps) {
            host_wait_display_change(seen, deadline);
        }
        if (stopping.load()) break;

        // At most one update per frame.
        now = host_clock_us();
        uint64_t frame = vga_frame_index(now);
        if (now >= frame_sample_us(frame)) ++frame;
        if (last_frame != ~0ull && frame <= last_frame) frame = last_frame + 1;
        sleep_until_clock(frame_sample_us(frame));
        if (stopping.load()) break;
        last_frame = frame;

        seen = host_video_generation();
        host_copy_video(video);
        host_read_dac(dac);
        HostCursor cursor = host_cursor();

        out.clear();
        if (resize_pending.exchange(false)) {
            int columns, rows;
            bool fits = terminal_large_enough(&columns, &rows);
            encoder.set_columns(columns);
            if (!fits) {
                out += too_small_notice(columns, rows);
                small = true;
                encoder.invalidate();
            } else if (small) {
                small = false;
                need_clear = true;
            }
        }
        if (redraw_pending.exchange(false)) need_clear = true;
        if (!small) {
            if (need_clear) {
                out += "\x1b[0m\x1b[2J";
                encoder.invalidate();
                need_clear = false;
            }
            Frame f{video, dac, (frame / 16) % 2 == 0, cursor.visible, cursor.row, cursor.column};
            encoder.encode(f, out);
            uint32_t b = host_beep_count();
            if (b != beeps) {
                out += '\a';
                beeps = b;
            }
        }
        if (!out.empty()) {
            frame_writing.store(true);
            if (program_mode.load()) write_all(out.data(), out.size());
            frame_writing.store(false);
            update_count.fetch_add(1);
            byte_count.fetch_add(out.size());
        }
        blinking = has_blinking_cells(video);
        if (!kept_valid || std::memcmp(video, kept_video, sizeof video) != 0) {
            std::memcpy(kept_video, video, sizeof video);
            kept_valid = true;
            keep_text(video);
        }
    }
}

// --- input --------------------------------------------------------------------------------

void input_loop() {
    std::string pending;
    size_t next = 0;
    bool tty_open = true;
    auto read_tty = [&]() {
        char buffer[256];
        ssize_t n = read(tty, buffer, sizeof buffer);
        if (n > 0) {
            pending.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            tty_open = false;  // hung up: no more keys
        }
    };
    InputBytes in([&](int timeout_ms) -> int {
        if (next == pending.size() && timeout_ms > 0 && tty_open) {
            pollfd p{tty, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) > 0) read_tty();
        }
        if (next == pending.size()) return -1;
        return static_cast<uint8_t>(pending[next++]);
    });

    while (!stopping.load()) {
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {tty_open ? tty : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char events[16];
            ssize_t n = read(wake_pipe[0], events, sizeof events);
            for (ssize_t i = 0; i < n; ++i) {
                if (events[i] == 'q') return;
                if (events[i] == 'w') resize_pending.store(true);
                if (events[i] == 'c') {
                    resize_pending.store(true);
                    redraw_pending.store(true);
                }
            }
            host_wake_display_waiters();
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_tty();
        for (;;) {
            DecodedKey key = decode_key(in);
            if (key.kind == DecodedKey::Kind::none) break;
            if (key.kind == DecodedKey::Kind::keystroke) host_push_key(key.keystroke);
            if (key.kind == DecodedKey::Kind::ctrl_break) host_raise_break();
        }
        pending.erase(0, next);
        next = 0;
    }
}

}  // namespace

bool terminal_start(const TerminalConfig& config, std::string* error) {
    if (active.load()) return true;
    if (config.fd >= 0) {
        tty = config.fd;
        own_fd = false;
    } else {
        // The terminal itself, not standard output, which may be redirected.
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            if (error)
                *error = std::string("no terminal to draw on (/dev/tty): ") + strerror(errno);
            return false;
        }
        own_fd = true;
    }
    have_modes = tcgetattr(tty, &saved_modes) == 0;
    if (have_modes) {
        raw_modes = saved_modes;
        // Every key reaches us as typed: Ctrl-C, Ctrl-S and Ctrl-Z are keys here.
        cfmakeraw(&raw_modes);
        raw_modes.c_cc[VMIN] = 1;
        raw_modes.c_cc[VTIME] = 0;
    }
    if (host_pipe_cloexec(wake_pipe) != 0) {
        if (error) *error = std::string("cannot make a pipe: ") + strerror(errno);
        return false;
    }

    const char* forced = config.color_mode ? config.color_mode : std::getenv("INSTALLER_COLORS");
    color_mode = color_mode_from_environment(forced, std::getenv("COLORTERM"), std::getenv("TERM"));
    caps = terminal_caps_from_environment(std::getenv("TERM"), tty);

    stopping.store(false);
    update_count.store(0);
    byte_count.store(0);
    text_current.store(-1);
    active.store(true);
    if (config.handle_signals) install_signal_handlers();
    enter_program_mode();
    host_add_exit_hook(terminal_stop);

    // The threads take no signals: they would only interrupt the drawing.
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    render_thread = std::thread(render_loop);
    input_thread = std::thread(input_loop);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void terminal_stop() {
    if (!active.load()) return;
    stopping.store(true);
    host_wake_display_waiters();
    notify_threads('q');
    if (render_thread.joinable()) render_thread.join();
    if (input_thread.joinable()) input_thread.join();
    if (!active.exchange(false)) return;  // a signal handler got there first
    // The screen as it stands at the end, not as last drawn.
    std::string text = screen_text(host_video_memory());
    leave_program_mode();
    write_all(text.data(), text.size());
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    if (own_fd) close(tty);
    tty = -1;
}

TerminalStats terminal_stats() {
    return {update_count.load(), byte_count.load()};
}
