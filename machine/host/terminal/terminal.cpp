#include "machine/host/terminal/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "machine/host/dos_process.h"
#include "machine/host/host_machine.h"
#include "machine/host/terminal/cell_encoder.h"
#include "machine/host/terminal/input_decoder.h"
#include "machine/host/terminal/renderer.h"
#include "machine/host/video_memory.h"
#include "machine/machine.h"

namespace {

using namespace terminal;

// Alternate screen, no autowrap (a glyph the terminal draws wide must not push the row on),
// cursor hidden until the BIOS says otherwise; each where the terminal has it. Without an
// alternate screen the end clears the screen for the last screen's text.
constexpr char alternate_on[] = "\x1b[?1049h", alternate_off[] = "\x1b[?1049l";
constexpr char cursor_off[] = "\x1b[?25l", cursor_on[] = "\x1b[?25h";
char enter_bytes[64];
char leave_bytes[64];
size_t enter_length = 0, leave_length = 0;
// After a child, which may have written to the terminal itself, what the screen depends on
// besides the alternate screen: no mouse reports, focus events or bracketed paste, cursor keys
// and keypad in their normal mode, the ASCII character set in G0 and G0 in use, no scrolling
// region, origin or insert mode, no autowrap; the cursor goes with the full redraw.
constexpr char child_reset_bytes[] =
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1004l\x1b[?2004l"
    "\x1b[?1l\x1b>\x1b(B\x0f\x1b[r\x1b[?6l\x1b[4l\x1b[?7l\x1b[0m";
// The window title around a child, where the terminal keeps a stack of titles.
constexpr char push_title_bytes[] = "\x1b[22;0t";
constexpr char pop_title_bytes[] = "\x1b[23;0t";
constexpr char lend_notice[] = "The extractor asked for the terminal: it has it until it ends.";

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

std::atomic<bool> stopping{false};

// Signal handlers reach the threads through this pipe: 'w' resized, 'c' continued, 'q' stop.
int wake_pipe[2] = {-1, -1};

std::thread input_thread;
ColorMode color_mode = ColorMode::truecolor;
TerminalCaps caps;
Charset charset;
bool handles_signals = false;
bool title_stack = false;

// The child's process group the terminal is lent to, or 0.
std::atomic<pid_t> lent_group{0};

void notify_threads(char what) {
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], &what, 1);
        (void)ignored;
    }
}

void enter_program_mode() {
    if (program_mode.exchange(true)) return;
    if (have_modes) tcsetattr(tty, TCSANOW, &raw_modes);
    write_to_terminal(enter_bytes, enter_length);
}

uint64_t monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// Only async-signal-safe calls: also used from signal handlers (on another thread than the
// renderer's, which takes no signals but faults). False when not drawing already.
bool stop_drawing() {
    if (!program_mode.exchange(false)) return false;
    // A terminal that stopped reading must not hold the way out for long. nanosleep, not a
    // condition variable: this runs in signal handlers too.
    const timespec step{0, 1000000};  // 1 ms
    for (uint64_t give_up = monotonic_ms() + 500; renderer_sending() && monotonic_ms() < give_up;)
        nanosleep(&step, nullptr);
    return true;
}

void leave_program_mode() {
    // Lent to a child, the terminal is in the user's modes already but on our screen, and
    // the child's group has it.
    const bool lent = lent_group.exchange(0) != 0;
    if (lent) tcsetpgrp(tty, getpgrp());
    if (!stop_drawing() && !lent) return;
    write_to_terminal(leave_bytes, leave_length);
    // Flushing drops what was typed and never read, so it does not reach the shell.
    if (have_modes) tcsetattr(tty, TCSAFLUSH, &saved_modes);
}

// The sequences of entering and leaving for this terminal, ready before any signal handler
// may need them.
void prepare_mode_bytes(const TerminalCaps& c) {
    std::string enter, leave;
    if (c.alternate_screen) enter += alternate_on;
    enter += "\x1b[?7l";
    if (c.cursor_visibility) enter += cursor_off;
    enter += "\x1b[0m\x1b[2J";
    leave = "\x1b[0m\x1b[?7h";
    if (c.cursor_visibility) leave += cursor_on;
    leave += c.alternate_screen ? alternate_off : "\x1b[2J\x1b[H";
    std::memcpy(enter_bytes, enter.data(), enter_length = enter.size());
    std::memcpy(leave_bytes, leave.data(), leave_length = leave.size());
}

// --- signals ------------------------------------------------------------------------------

// Job control must not come between the steps of a handover of the terminal: with SIGTTOU
// blocked even a process in the background may set the terminal's modes and write to it, and
// a stop or continue waits until the handover is done.
void add_job_control_signals(sigset_t* set) {
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(set, s);
}

void install_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    add_job_control_signals(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

// Once the terminal is being given back, a late ^C or ^\ (a paste still arriving) must not
// end the program: its exit code stays its own. `except` keeps its own action.
void ignore_keyboard_signals(int except) {
    for (int s : {SIGINT, SIGQUIT, SIGTSTP})
        if (s != except) install_handler(s, SIG_IGN, 0);
}

bool in_foreground() {
    pid_t group = tcgetpgrp(tty);
    return group < 0 || group == getpgrp();  // not a terminal: nothing to wait for
}

// Can the job stop? A process group without a parent outside it in the same session (one
// started by something that does no job control) is orphaned, and the system discards its
// stops. Asks /proc along the line of parents; without it, a job-control shell is assumed.
bool job_can_stop() {
    const pid_t group = getpgrp();
    const pid_t session = getsid(0);
    pid_t parent = getppid();
    for (int depth = 0; depth < 64 && parent > 1; ++depth) {
        char path[40], text[512];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(parent));
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return true;
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) return true;
        text[n] = 0;
        const char* after_name = std::strrchr(text, ')');
        char state;
        int next = 0, its_group = 0, its_session = 0;
        if (after_name == nullptr || std::sscanf(after_name + 1, " %c %d %d %d", &state, &next,
                                                 &its_group, &its_session) != 4)
            return true;
        if (its_group != group) return its_session == session;
        parent = next;
    }
    return false;
}

void on_terminating_signal(int sig) {
    int saved_errno = errno;
    // No child outlives the installer, whichever way it ends.
    host_end_running_child();
    if (active.exchange(false)) {
        ignore_keyboard_signals(sig);
        leave_program_mode();
        renderer_print_kept_text();
    }
    // SA_RESETHAND put the default action back; the signal stays blocked until we return.
    raise(sig);
    errno = saved_errno;
}

// Continued: the screen is taken again only in the foreground, and only once; continued in
// the background, the next continue (fg) takes it.
void resume_after_stop() {
    if (!active.load()) return;
    lent_group.store(0);  // whoever has the terminal now, the shell gave it
    host_signal_running_child(SIGCONT);
    if (!in_foreground()) return;
    if (program_mode.load()) {
        // After SIGSTOP the shell may have taken the modes back: put ours in force again.
        if (have_modes) tcsetattr(tty, TCSANOW, &raw_modes);
    } else {
        enter_program_mode();
    }
    notify_threads('c');
}

void on_stop_signal(int) {
    int saved_errno = errno;
    if (active.load()) leave_program_mode();
    host_signal_running_child(SIGSTOP);
    // The whole job stops, a shell script that started us with it, so that the interactive
    // shell sees the stop and takes its terminal back.
    install_handler(SIGTSTP, SIG_DFL, 0);
    kill(0, SIGTSTP);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until continued
    sigprocmask(SIG_BLOCK, &set, nullptr);
    install_handler(SIGTSTP, on_stop_signal, SA_RESTART);
    resume_after_stop();
    errno = saved_errno;
}

void on_continue(int) {
    int saved_errno = errno;
    resume_after_stop();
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

// --- a child's run ---------------------------------------------------------------------

// A handover of the terminal to or from a child runs with job control held off, like the
// other handovers.
struct JobControlHeld {
    sigset_t old;
    JobControlHeld() {
        sigset_t set;
        sigemptyset(&set);
        add_job_control_signals(&set);
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~JobControlHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

bool has_title_stack(const char* term) {
    if (term == nullptr) return false;
    for (const char* family : {"xterm", "tmux", "screen", "foot", "alacritty", "kitty", "wezterm"})
        if (std::strncmp(term, family, std::strlen(family)) == 0) return true;
    return false;
}

void before_child() {
    // A frame still to come would land on what the child writes to the terminal itself (its
    // question hidden under our last keystroke's echo): the screen goes out first.
    renderer_present_now();
    if (title_stack) renderer_write_between_frames(push_title_bytes, sizeof push_title_bytes - 1);
}

void after_child() {
    {
        JobControlHeld held;
        if (lent_group.exchange(0) != 0) {
            tcsetpgrp(tty, getpgrp());
            enter_program_mode();
            notify_threads('c');
        }
    }
    std::string bytes = caps.alternate_screen ? alternate_on : "";
    bytes += child_reset_bytes;
    if (title_stack) bytes += pop_title_bytes;
    renderer_write_between_frames(bytes.data(), bytes.size());
}

// The notice on the terminal's last row, the cursor left where the child put it; then the
// terminal's own habits back (autowrap, a visible cursor, plain colours).
void show_lend_notice() {
    winsize size;
    int rows = screen_rows, columns = screen_columns;
    if (ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    // ESC 7 and ESC 8 (written in octal) save and restore the cursor.
    std::string bytes = "\0337\x1b[" + std::to_string(rows) + ";1H\x1b[0m\x1b[2K\x1b[7m";
    bytes.append(lend_notice, std::min(sizeof lend_notice - 1, static_cast<size_t>(columns - 1)));
    bytes += "\0338\x1b[0m\x1b[?7h";
    if (caps.cursor_visibility) bytes += cursor_on;
    write_to_terminal(bytes.data(), bytes.size());
}

// In the user's own modes, the screen as it is (with what the child wrote there), as a shell
// gives the terminal to a job.
bool lend_terminal(pid_t group) {
    if (!handles_signals) return false;
    JobControlHeld held;
    if (!active.load() || !program_mode.load() || !in_foreground()) return false;
    stop_drawing();
    show_lend_notice();
    if (have_modes) tcsetattr(tty, TCSANOW, &saved_modes);  // keys typed ahead are the child's
    notify_threads('l');  // the input thread leaves the terminal alone
    if (tcsetpgrp(tty, group) != 0) {
        enter_program_mode();
        notify_threads('c');
        return false;
    }
    lent_group.store(group);
    return true;
}

bool terminal_lent() {
    pid_t group = lent_group.load();
    return group != 0 && tcgetpgrp(tty) == group;
}

// Ctrl-Z while the extractor had the terminal stopped the extractor alone: the installer
// stops with it as on its own Ctrl-Z (which takes the terminal back), and fg brings both
// back.
void take_back_and_stop() {
    raise(SIGTSTP);
}

const HostChildTerminal child_terminal_hooks = {before_child, after_child, lend_terminal,
                                                terminal_lent, take_back_and_stop};

// --- drawing ------------------------------------------------------------------------------

// --- input --------------------------------------------------------------------------------

void input_loop() {
    std::string pending;
    size_t next = 0;
    bool tty_open = true;
    // In the background (stopped, or continued with bg) the terminal is the shell's: it is
    // read again once the screen is ours after a continue.
    bool tty_paused = false;
    auto read_tty = [&]() {
        char buffer[256];
        ssize_t n = read(tty, buffer, sizeof buffer);
        if (n > 0) {
            charset.append_typed(pending, buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EIO && !in_foreground()) {
            tty_paused = true;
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
        const bool reading = tty_open && !tty_paused && program_mode.load();
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {reading ? tty : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char events[16];
            ssize_t n = read(wake_pipe[0], events, sizeof events);
            for (ssize_t i = 0; i < n; ++i) {
                if (events[i] == 'q') return;
                if (events[i] == 'w') renderer_request_resize();
                if (events[i] == 'c') {
                    tty_paused = false;
                    renderer_request_resize();
                    renderer_request_redraw();
                }
            }
            host_wake_display_waiters();
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) read_tty();
        for (;;) {
            DecodedKey key = decode_key(in);
            if (key.kind == DecodedKey::Kind::none) break;
            // Ctrl-Z suspends, as in any terminal program, unless it ends a child's console
            // input or the job cannot stop (a key as before then); the main thread takes it.
            if (key.kind == DecodedKey::Kind::keystroke && (key.keystroke & 0xFF) == 0x1A &&
                handles_signals && !host_child_reads_console() && job_can_stop()) {
                kill(getpid(), SIGTSTP);
                continue;
            }
            if (key.kind == DecodedKey::Kind::keystroke) host_push_key(key.keystroke);
            if (key.kind == DecodedKey::Kind::ctrl_break) host_raise_break();
            if (key.kind == DecodedKey::Kind::untypable) host_ring_bell();
        }
        pending.erase(0, next);
        next = 0;
    }
}

}  // namespace

namespace terminal {

void write_to_terminal(const char* data, size_t count) {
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

bool in_program_mode() {
    return program_mode.load();
}

}  // namespace terminal

bool terminal_start(const TerminalConfig& config, std::string* error) {
    if (active.load()) return true;
    // What the terminal can do first: one that cannot place the cursor is not taken at all.
    const char* term = std::getenv("TERM");
    caps = terminal_caps_from_environment(term, -1);
    if (!caps.cursor_address) {
        if (error) {
            *error = std::string("this terminal (TERM=") + (term ? term : "") +
                     ") cannot place the cursor, which the installer's screen needs; run it in "
                     "a terminal that can, such as xterm, the Linux console or a VT100";
        }
        return false;
    }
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
    color_mode = color_mode_for_terminal(forced, std::getenv("NO_COLOR"), std::getenv("COLORTERM"),
                                         term, caps);
    prepare_mode_bytes(caps);
    charset = charset_from_locale();

    handles_signals = config.handle_signals;
    title_stack = has_title_stack(std::getenv("TERM"));
    lent_group.store(0);

    stopping.store(false);
    active.store(true);
    if (config.handle_signals) install_signal_handlers();
    // Started in the background, it stops as a program touching the terminal there would, and
    // takes the screen when continued in the foreground.
    if (!config.handle_signals || in_foreground())
        enter_program_mode();
    else
        raise(SIGTTOU);
    host_add_exit_hook(terminal_stop);
    host_set_child_terminal(&child_terminal_hooks);

    // The threads take no signals: they would only interrupt the drawing.
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    renderer_start(tty, color_mode, caps, charset);
    input_thread = std::thread(input_loop);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void terminal_stop() {
    if (!active.load()) return;
    host_set_child_terminal(nullptr);
    stopping.store(true);
    renderer_stop();
    notify_threads('q');
    if (input_thread.joinable()) input_thread.join();
    if (!active.exchange(false)) return;  // a signal handler got there first
    // The screen as it stands at the end, not as last drawn.
    std::string text = screen_text(host_video_memory(), charset);
    ignore_keyboard_signals(0);
    sigset_t job_control, old;
    sigemptyset(&job_control);
    add_job_control_signals(&job_control);
    pthread_sigmask(SIG_BLOCK, &job_control, &old);
    leave_program_mode();  // what is still queued is dropped before the signal keys work again
    write_to_terminal(text.data(), text.size());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    if (own_fd) close(tty);
    tty = -1;
}

TerminalStats terminal_stats() {
    return {renderer_update_count(), renderer_byte_count()};
}
