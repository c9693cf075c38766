#include "machine/host/dos_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/cp437.h"
#include "machine/emulated/text_video.h"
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
    HostAtomic<int> breaks{0};  // Ctrl-Breaks during this child's run
    HostAtomic<bool> reads_console{false};
};
DosProcess process;

// Set by the terminal front end; kept over a reattach of the machine.
const HostChildTerminal* child_terminal = nullptr;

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
    text_video_console_write(text.data(), text.size());
    host_console_record(stream, data, count);
}

// The child's argv: the program's path, then the tail's arguments in the host's UTF-8. The
// strings stay in `args`, which must outlive the pointers.
std::vector<char*> build_arguments(const std::string& path, const uint8_t* tail,
                                   std::vector<std::string>* args) {
    *args = split_tail(tail);
    for (std::string& a : *args) a = host_name_of(a.data(), a.size());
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
    process.breaks.store(0);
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
    text_video_console_write(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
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
        text_video_console_write(&c, 1);
    }
}

// Every key waiting now goes to the child's input (in virtual time, the scripted ones).
void feed_keyboard(ChildDescriptors* d, ConsoleLine* line) {
    while (!break_pending() && bios_key_available()) take_console_key(d, line, bios_read_key());
}

// The child's end wakes the wait at once through a pidfd where the system has one.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
    (void)pid;
    return -1;
#endif
}

// Is a process of the child's group stopped (a read of the terminal or a change of its modes
// from the background stops it)? Asks the child and its descendants as /proc shows them; a
// system without it answers for the leader alone, through waitid.
bool read_proc_line(const char* path, char* buffer, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    do n = read(fd, buffer, size - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    buffer[n] = 0;
    return true;
}

bool member_stopped(pid_t pid, pid_t group, int depth) {
    char path[64], text[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    if (!read_proc_line(path, text, sizeof text)) return false;
    const char* after_name = std::strrchr(text, ')');  // the name may hold anything
    char state = 0;
    int parent = 0, pgrp = 0;
    if (after_name == nullptr ||
        std::sscanf(after_name + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
        return false;
    if (pgrp == group && state == 'T') return true;
    if (depth >= 16) return false;
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = opendir(path);
    if (tasks == nullptr) return false;
    bool found = false;
    while (!found) {
        dirent* task = readdir(tasks);
        if (task == nullptr) break;
        if (task->d_name[0] == '.') continue;
        std::snprintf(path, sizeof path, "/proc/%d/task/%.20s/children", static_cast<int>(pid),
                      task->d_name);
        if (!read_proc_line(path, text, sizeof text)) continue;
        for (char* p = text; !found && *p != 0;) {
            char* end;
            long child = std::strtol(p, &end, 10);
            if (end == p) break;
            found = child > 0 && member_stopped(static_cast<pid_t>(child), group, depth + 1);
            p = end;
        }
    }
    closedir(tasks);
    return found;
}

bool group_stopped(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid && info.si_code == CLD_STOPPED)
        return true;
    return member_stopped(pid, pid, 0);
}

// Has the child exited? It is left a zombie, so that its pid still names its group.
bool child_exited(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    return r < 0 || info.si_pid == pid;  // an error: there is nothing to wait for
}

void sleep_ms(int ms) {
    timespec step{0, ms * 1000000L};
    while (nanosleep(&step, &step) < 0 && errno == EINTR) {
    }
}

// SIGTERM to what is left of the group, SIGKILL to whatever outlives the grace. The leader,
// still unreaped, keeps its pid naming the group until the SIGTERM is sent; it is reaped
// then, into *status where given (so that the group can count as gone). Async-signal-safe.
void end_group(pid_t group, int* status) {
    const bool anyone = kill(-group, SIGTERM) == 0;
    if (anyone) kill(-group, SIGCONT);  // a stopped process takes the SIGTERM once it runs
    pid_t r;
    do r = waitpid(group, status, status != nullptr ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (status != nullptr && r != group) *status = 0xFF00;
    if (!anyone) return;
    constexpr int step_ms = 5;
    for (int waited = 0; waited < end_grace_ms; waited += step_ms) {
        if (kill(-group, 0) != 0) return;
        sleep_ms(step_ms);
        if (status == nullptr) waitpid(group, nullptr, WNOHANG);
    }
    kill(-group, SIGKILL);
    waitpid(group, nullptr, WNOHANG);
}

// A process of the child's group is stopped: the terminal is lent to the group while the
// installer has it to lend; the group stopping again while it has it (Ctrl-Z there) stops
// the installer with it.
void take_stop(pid_t pid) {
    if (child_terminal == nullptr) return;
    if (child_terminal->lent()) {
        child_terminal->take_back_and_stop();
    } else if (child_terminal->lend_to(pid)) {
        kill(-pid, SIGCONT);
    }
}

// Waits for the child to end while its console output reaches the screen and the keyboard
// reaches its console input; in virtual time the clock follows the real time it takes. Then
// ends what is left of its process group. Gives its wait status.
int wait_for_child(ChildDescriptors* d, pid_t pid) {
    bool last_cr[3] = {false, false, false};
    uint64_t virtual_start = host_clock_us();
    auto real_start = std::chrono::steady_clock::now();
    for (int fd = 1; fd < 3; ++fd)
        if (d->pipe_read[fd] >= 0) fcntl(d->pipe_read[fd], F_SETFL, O_NONBLOCK);
    // Keys wake the wait through this pipe.
    int keys[2] = {-1, -1};
    const bool feeding = d->keyboard_write >= 0;
    process.reads_console.store(feeding);
    if (feeding && host_pipe_cloexec(keys) == 0) {
        fcntl(keys[0], F_SETFL, O_NONBLOCK);
        fcntl(keys[1], F_SETFL, O_NONBLOCK);
        host_set_key_listener(keys[1]);
    }
    const int pidfd = open_pidfd(pid);
    constexpr int stop_look_ms = 100;
    auto next_stop_look = std::chrono::steady_clock::now();
    ConsoleLine line;
    for (;;) {
        if (feeding) feed_keyboard(d, &line);
        process.reads_console.store(d->keyboard_write >= 0);
        pollfd fds[4];
        int count = 0;
        for (int fd = 1; fd < 3; ++fd)
            if (d->pipe_read[fd] >= 0) fds[count++] = {d->pipe_read[fd], POLLIN, 0};
        if (keys[0] >= 0) fds[count++] = {keys[0], POLLIN, 0};
        if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        // Without a pidfd, a child whose output has ended is likely ending too.
        int timeout_ms = pidfd >= 0 ? stop_look_ms : 50;
        if (pidfd < 0 && d->pipe_read[1] < 0 && d->pipe_read[2] < 0) timeout_ms = 5;
        if (host_virtual_time()) timeout_ms = 10;
        poll(fds, static_cast<nfds_t>(count), timeout_ms);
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
        if (child_exited(pid)) break;
        // A stop wakes nothing here: looked for a few times a second, however busy the
        // child's output keeps the wait.
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_stop_look) {
            next_stop_look = now + std::chrono::milliseconds(stop_look_ms);
            if (group_stopped(pid)) take_stop(pid);
        }
    }
    process.reads_console.store(false);
    if (pidfd >= 0) close(pidfd);
    if (keys[0] >= 0) {
        host_set_key_listener(-1);
        close(keys[0]);
        close(keys[1]);
    }
    // Nothing of the child writes into the destination once the installer goes on.
    int status = 0;
    end_group(pid, &status);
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
    // One that ignores the break is ended all the same by the next.
    const int count = process.breaks.fetch_add(1) + 1;
    kill(-child, count == 1 ? SIGINT : count == 2 ? SIGTERM : SIGKILL);
    kill(-child, SIGCONT);  // a stopped child takes it once it runs
    return true;
}

bool host_child_reads_console() {
    return process.running_child.load() > 0 && process.reads_console.load();
}

void host_set_child_terminal(const HostChildTerminal* terminal) {
    child_terminal = terminal;
}

void host_end_running_child() {
    pid_t child = process.running_child.load();
    if (child > 0) end_group(child, nullptr);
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
    if (child_terminal != nullptr) child_terminal->before_child();
    code = start_child(&descriptors, argv.data(), &pid);
    if (code == 0) {
        int status = wait_for_child(&descriptors, pid);
        process.running_child.store(0);
        process.last_exit_status = exit_status_of(status);
    }
    if (child_terminal != nullptr) child_terminal->after_child();
    // What the child wrote to the terminal itself is gone with the next frame.
    if (code == 0) host_request_redraw();
    return code;
}

bool children_take_dos_paths() {
    return false;
}

bool shell_keeps_its_directory() {
    return true;
}

uint16_t dos_child_exit_code() {
    return process.last_exit_status;
}
