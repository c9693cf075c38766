#include "machine/host/dos_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "formats/cp437.h"
#include "machine/host/dos_files.h"
#include "machine/host/host_internal.h"
#include "machine/host/video_memory.h"
#include "machine/machine.h"

extern char** environ;

namespace {

struct DosProcess {
    uint16_t last_exit_status = 0;  // AH how it ended, AL its code
    // Read by the thread that raises Ctrl-Break and by signal handlers.
    HostAtomic<pid_t> running_child{0};
    HostAtomic<bool> break_sent{false};
};
DosProcess process;

// How long the child's process group gets to end on SIGTERM before SIGKILL.
constexpr int end_grace_ms = 500;

// The longest line a DOS program reading CON gets.
constexpr int max_console_line = 126;

// Splits a command tail into arguments as DOS C start-up code does: blanks and tabs separate,
// a double quote toggles quoting, 2n backslashes before a quote give n and the quote acts,
// 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> split_tail(const uint8_t* tail) {
    std::vector<std::string> args;
    if (tail == nullptr) return args;
    size_t length = tail[0] > 126 ? 126 : tail[0];
    std::string text;
    for (size_t i = 0; i < length && tail[1 + i] != 0x0D; ++i)
        text += static_cast<char>(tail[1 + i]);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size()) {
            char c = text[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t slashes = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < text.size() && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

// Child output reaches the console as POSIX text: a lone LF is a line end.
void child_output(int stream, const uint8_t* data, size_t count, bool* last_cr) {
    std::vector<uint8_t> text;
    text.reserve(count + 16);
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == 10 && !*last_cr) text.push_back(13);
        text.push_back(data[i]);
        *last_cr = data[i] == 13;
    }
    host_console_draw(text.data(), text.size());
    host_console_record(stream, data, count);
}

// The child's argv: the program's path, then the tail's arguments. The strings stay in
// `args`, which must outlive the pointers.
std::vector<char*> build_arguments(const std::string& path, const uint8_t* tail,
                                   std::vector<std::string>* args) {
    *args = split_tail(tail);
    args->insert(args->begin(), path);
    std::vector<char*> argv;
    for (std::string& a : *args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// What descriptors 0..2 of the child are, and the ends of ours that go with them.
struct ChildDescriptors {
    int child_fd[3] = {-1, -1, -1};    // dup2'd onto 0..2 in the child
    int pipe_read[3] = {-1, -1, -1};   // ours: the console's output from the child
    int pipe_write[3] = {-1, -1, -1};  // the child's ends of those pipes
    int keyboard_write = -1;           // ours: what is typed goes to the child's fd 0 here
    int null_fd = -1;
    int report[2] = {-1, -1};  // the child reports a failed execve here; closes on success
};

// The handles' files as they are, a pipe where a handle is the console: the child's output
// reaches the teletype through us, and its console input is fed from the keyboard by us, so
// that the terminal has one reader only. Else /dev/null.
void wire_descriptors(ChildDescriptors* d) {
    d->null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (d->null_fd >= 0 && d->null_fd < 3) {
        int moved = host_private_dup(d->null_fd);
        close(d->null_fd);
        d->null_fd = moved;
    }
    for (int fd = 0; fd < 3; ++fd) {
        d->child_fd[fd] = d->null_fd;
        const DosHandle& h = dos_files_handle(static_cast<uint16_t>(fd));
        if (h.kind == HandleKind::file) {
            d->child_fd[fd] = h.fd;
        } else if (h.kind == HandleKind::console && dos_files_console_on_std_streams()) {
            // No screen to relay to: the child writes and reads where we would.
            const int own = dos_files_original_fd(fd);
            if (own >= 0) d->child_fd[fd] = own;
        } else if (h.kind == HandleKind::console && fd == 0) {
            int p[2];
            if (host_pipe_cloexec(p) == 0) {
                d->pipe_write[0] = host_private_dup(p[0]);
                close(p[0]);
                d->keyboard_write = p[1];
                fcntl(d->keyboard_write, F_SETFL, O_NONBLOCK);
                d->child_fd[0] = d->pipe_write[0];
            }
        } else if (h.kind == HandleKind::console) {
            int p[2];
            if (host_pipe_cloexec(p) == 0) {
                d->pipe_read[fd] = p[0];
                d->pipe_write[fd] = host_private_dup(p[1]);
                close(p[1]);
                d->child_fd[fd] = d->pipe_write[fd];
            }
        }
    }
    if (host_pipe_cloexec(d->report) != 0) d->report[0] = d->report[1] = -1;
}

void close_output_pipes(ChildDescriptors* d) {
    for (int& fd : d->pipe_read) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (d->keyboard_write >= 0) close(d->keyboard_write);
    d->keyboard_write = -1;
}

// In the child, after fork: a process group of its own (so that Ctrl-Break and the end of
// the installer reach all of it, and nothing of the terminal's does by itself), its
// descriptors, default signals, nothing blocked, the program.
[[noreturn]] void become_child(const ChildDescriptors& d, char* const* argv) {
    setpgid(0, 0);
    for (int fd = 0; fd < 3; ++fd)
        if (d.child_fd[fd] >= 0) dup2(d.child_fd[fd], fd);
    for (int s : {SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN})
        signal(s, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    execve(argv[0], argv, environ);
    int e = errno;
    if (d.report[1] >= 0) (void)!write(d.report[1], &e, sizeof e);
    _exit(127);
}

// Forks and runs the program; gives 0 with *pid set once it runs, else the DOS error code
// (the output pipes are closed then).
uint16_t start_child(ChildDescriptors* d, char* const* argv, pid_t* pid) {
    std::fflush(nullptr);
    process.break_sent.store(false);
    // Until the child has put the default actions back, a signal must not run one of our
    // handlers in it (which would restore the terminal from there).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    *pid = fork();
    if (*pid == 0) become_child(*d, argv);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (*pid > 0) {
        setpgid(*pid, *pid);  // both sides, so neither has to wait for the other
        process.running_child.store(*pid);
    }
    for (int fd : d->pipe_write)
        if (fd >= 0) close(fd);
    if (d->null_fd >= 0) close(d->null_fd);
    if (d->report[1] >= 0) close(d->report[1]);
    if (*pid < 0) {
        close_output_pipes(d);
        if (d->report[0] >= 0) close(d->report[0]);
        return dos_not_enough_memory;
    }
    int exec_errno = 0;
    if (d->report[0] >= 0) {
        ssize_t r;
        do r = read(d->report[0], &exec_errno, sizeof exec_errno);
        while (r < 0 && errno == EINTR);
        if (r != sizeof exec_errno) exec_errno = 0;
        close(d->report[0]);
    }
    if (exec_errno == 0) return 0;
    close_output_pipes(d);
    while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    process.running_child.store(0);
    return exec_errno == ENOEXEC ? dos_bad_format
                                 : dos_code_for_errno(exec_errno, dos_file_not_found);
}

// Passes what the child writes to the console on; once `until_empty`, all there is now.
void drain_output(ChildDescriptors* d, int fd, bool until_empty, bool* last_cr) {
    uint8_t chunk[4096];
    for (;;) {
        ssize_t r = read(d->pipe_read[fd], chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) {
                close(d->pipe_read[fd]);
                d->pipe_read[fd] = -1;
            }
            return;
        }
        child_output(fd, chunk, static_cast<size_t>(r), last_cr);
        if (!until_empty) return;
    }
}

// The keyboard as a DOS program reading CON sees it: a line at a time, echoed, Backspace
// erasing, Esc clearing; Enter passes the line on with a line end, Ctrl-Z passes on what there
// is and ends the input. The child gets host text: UTF-8 for code page 437, LF for the end.
struct ConsoleLine {
    uint8_t text[max_console_line];
    int length = 0;
};

void echo(const char* text) {
    host_console_draw(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// What a full pipe does not take is dropped: the child is not reading.
void send_to_child(ChildDescriptors* d, const ConsoleLine& line, bool line_end) {
    std::string out;
    for (int i = 0; i < line.length; ++i) {
        uint8_t c = line.text[i];
        if (c < 0x20 || c == 0x7F)
            out += static_cast<char>(c);
        else
            append_utf8(out, cp437_to_unicode(c));
    }
    if (line_end) out += '\n';
    size_t sent = 0;
    while (sent < out.size() && d->keyboard_write >= 0) {
        ssize_t n = write(d->keyboard_write, out.data() + sent, out.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno == EPIPE) {  // the child closed its input
                close(d->keyboard_write);
                d->keyboard_write = -1;
            }
            break;
        }
    }
}

void take_console_key(ChildDescriptors* d, ConsoleLine* line, uint16_t key) {
    const uint8_t c = static_cast<uint8_t>(key & 0xFF);
    if (d->keyboard_write < 0 || c == 0) return;  // input ended; extended keys make no text
    if (c == 13) {
        echo("\r\n");
        send_to_child(d, *line, true);
        line->length = 0;
    } else if (c == 8 || c == 27) {
        do {
            if (line->length == 0) break;
            --line->length;
            echo("\b \b");
        } while (c == 27);
    } else if (c == 0x1A) {
        echo("^Z\r\n");
        send_to_child(d, *line, false);
        line->length = 0;
        close(d->keyboard_write);
        d->keyboard_write = -1;
    } else if ((c >= 0x20 || c == '\t') && line->length < max_console_line) {
        line->text[line->length++] = c;
        host_console_draw(&c, 1);
    }
}

// Every key waiting now goes to the child's input (in virtual time, the scripted ones).
void feed_keyboard(ChildDescriptors* d, ConsoleLine* line) {
    while (!break_pending() && bios_key_available()) take_console_key(d, line, bios_read_key());
}

// Waits for the child to end while its console output reaches the screen and the keyboard
// reaches its console input; in virtual time the clock follows the real time it takes. Gives
// its wait status.
int wait_for_child(ChildDescriptors* d, pid_t pid) {
    bool last_cr[3] = {false, false, false};
    uint64_t virtual_start = host_clock_us();
    auto real_start = std::chrono::steady_clock::now();
    for (int fd = 1; fd < 3; ++fd)
        if (d->pipe_read[fd] >= 0) fcntl(d->pipe_read[fd], F_SETFL, O_NONBLOCK);
    // Keys wake the wait through this pipe.
    int keys[2] = {-1, -1};
    const bool feeding = d->keyboard_write >= 0;
    if (feeding && host_pipe_cloexec(keys) == 0) {
        fcntl(keys[0], F_SETFL, O_NONBLOCK);
        fcntl(keys[1], F_SETFL, O_NONBLOCK);
        host_set_key_listener(keys[1]);
    }
    ConsoleLine line;
    int status = 0;
    for (;;) {
        if (feeding) feed_keyboard(d, &line);
        pollfd fds[3];
        int count = 0;
        for (int fd = 1; fd < 3; ++fd)
            if (d->pipe_read[fd] >= 0) fds[count++] = {d->pipe_read[fd], POLLIN, 0};
        if (keys[0] >= 0) fds[count++] = {keys[0], POLLIN, 0};
        poll(fds, count, host_virtual_time() ? 10 : 50);
        if (keys[0] >= 0) {
            char events[64];
            while (read(keys[0], events, sizeof events) > 0) {
            }
        }
        for (int fd = 1; fd < 3; ++fd)
            if (d->pipe_read[fd] >= 0) drain_output(d, fd, false, &last_cr[fd]);
        if (host_virtual_time()) {
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - real_start);
            host_wait_until_us(virtual_start + elapsed.count());
        }
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = 0xFF00;
            break;
        }
    }
    if (keys[0] >= 0) {
        host_set_key_listener(-1);
        close(keys[0]);
        close(keys[1]);
    }
    for (int fd = 1; fd < 3; ++fd)
        if (d->pipe_read[fd] >= 0) drain_output(d, fd, true, &last_cr[fd]);
    close_output_pipes(d);
    return status;
}

// How the child ended, as INT 21h 4Dh tells it: a child that a break ended, or that died of
// SIGINT, ended by Ctrl-C, whatever code it chose; a signal's death reads as exit code 255.
uint16_t exit_status_of(int status) {
    const uint8_t code = WIFEXITED(status) ? static_cast<uint8_t>(WEXITSTATUS(status)) : 255;
    const bool by_signal = WIFSIGNALED(status);
    const bool ctrl_c = (by_signal && WTERMSIG(status) == SIGINT) ||
                        (process.break_sent.load() && (by_signal || code != 0));
    return static_cast<uint16_t>((ctrl_c ? child_ended_by_ctrl_c : child_ended_normally) << 8 |
                                 code);
}

}  // namespace

void dos_process_attach() {
    process = DosProcess{};
}

pid_t host_running_child() {
    return process.running_child.load();
}

bool host_interrupt_running_child() {
    pid_t child = process.running_child.load();
    if (child <= 0) return false;
    process.break_sent.store(true);
    kill(-child, SIGINT);
    kill(-child, SIGCONT);  // a stopped child takes the break once it runs
    return true;
}

void host_end_running_child() {
    pid_t child = process.running_child.load();
    if (child <= 0) return;
    kill(-child, SIGTERM);
    kill(-child, SIGCONT);
    const timespec step{0, 10 * 1000000};
    for (int waited = 0; waited < end_grace_ms; waited += 10) {
        // The leader must be reaped for its group to count as gone; the rest go to init.
        waitpid(child, nullptr, WNOHANG);
        if (kill(-child, 0) != 0) return;
        nanosleep(&step, nullptr);
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, WNOHANG);
}

void host_signal_running_child(int sig) {
    pid_t child = process.running_child.load();
    if (child > 0) kill(-child, sig);
}

// --- machine.h -----------------------------------------------------------------------------

uint16_t dos_exec(const char* path, const uint8_t* tail) {
    DosName n;
    uint16_t code = resolve_dos_name(path, &n);
    if (code != 0) return code;
    if (n.device != DosDevice::none) return dos_access_denied;
    struct stat st;
    if (stat(n.path.c_str(), &st) != 0) return dos_code_for_errno(errno, dos_file_not_found);
    if (!S_ISREG(st.st_mode) || access(n.path.c_str(), X_OK) != 0) return dos_access_denied;

    std::vector<std::string> args;
    std::vector<char*> argv = build_arguments(n.path, tail, &args);
    ChildDescriptors descriptors;
    wire_descriptors(&descriptors);
    pid_t pid;
    code = start_child(&descriptors, argv.data(), &pid);
    if (code != 0) return code;

    int status = wait_for_child(&descriptors, pid);
    process.running_child.store(0);
    process.last_exit_status = exit_status_of(status);
    // What the child wrote to the terminal itself is gone with the next frame.
    host_request_redraw();
    return 0;
}

bool children_take_dos_paths() {
    return false;
}

uint16_t dos_child_exit_code() {
    return process.last_exit_status;
}
