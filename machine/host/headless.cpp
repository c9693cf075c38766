// The headless test machine: a virtual-time host machine run in a child process, or reset in
// the test's own process.
#include "machine/host/headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/host/host_internal.h"
#include "machine/machine.h"

namespace headless {
namespace {

// The harness calls plain functions that take no context, so the script and the captured output
// live at file scope; start_machine clears them for each machine.
std::vector<uint16_t> script;
size_t script_next = 0;
std::string out_bytes, err_bytes;
int result_fd = -1;

bool next_key(uint16_t* key) {
    if (script_next >= script.size()) return false;
    *key = script[script_next++];
    return true;
}

// Every stream but 2 counts as standard output. The count, not a terminator, ends the data, so
// zero bytes are kept.
void console_output(int stream, const uint8_t* data, size_t count) {
    (stream == 2 ? err_bytes : out_bytes).append(reinterpret_cast<const char*>(data), count);
}

// The fixed part of a result as the child sends it back.
struct Wire {
    int32_t exit_code;
    uint8_t starved;
    uint8_t video[4000];
    uint8_t cursor_row, cursor_column, cursor_start, cursor_end, cursor_visible;
    uint8_t dac[768];
    uint64_t virtual_us;
    uint32_t bios_ticks;
    // The lengths of what follows the record, in this order: standard output, standard error, port
    // accesses.
    uint64_t out_length, err_length, port_count;
};

// Copies the machine as it stands, for the child's report and for snapshot alike. Exit code,
// starved and signal are left to the caller.
void fill(Result& r) {
    std::memcpy(r.video.data(), host_video_memory(), 4000);
    HostCursor c = host_cursor();
    r.cursor_row = c.row;
    r.cursor_column = c.column;
    r.cursor_start = c.start;
    r.cursor_end = c.end;
    r.cursor_visible = c.visible;
    host_read_dac(r.dac.data());
    r.stdout_bytes = out_bytes;
    r.stderr_bytes = err_bytes;
    r.ports.clear();
    for (const HostPortAccess& a : host_port_log())
        r.ports.push_back({a.time_us, a.port, a.value, a.is_write});
    r.virtual_us = host_clock_us();
    r.bios_ticks = host_bios_ticks();
}

// One write may take only part of the data, so it goes on from where the last one stopped. After
// an error it gives up, and the parent's read_exact comes up short.
void write_all(int fd, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t w = write(fd, p, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        count -= static_cast<size_t>(w);
    }
}

[[noreturn]] void send_result_and_end(int exit_code, bool starved) {
    Result r;
    fill(r);
    Wire w{};
    w.exit_code = exit_code;
    w.starved = starved;
    std::memcpy(w.video, r.video.data(), 4000);
    w.cursor_row = r.cursor_row;
    w.cursor_column = r.cursor_column;
    w.cursor_start = r.cursor_start;
    w.cursor_end = r.cursor_end;
    w.cursor_visible = r.cursor_visible;
    std::memcpy(w.dac, r.dac.data(), 768);
    w.virtual_us = r.virtual_us;
    w.bios_ticks = r.bios_ticks;
    w.out_length = r.stdout_bytes.size();
    w.err_length = r.stderr_bytes.size();
    w.port_count = r.ports.size();
    write_all(result_fd, &w, sizeof w);
    write_all(result_fd, r.stdout_bytes.data(), r.stdout_bytes.size());
    write_all(result_fd, r.stderr_bytes.data(), r.stderr_bytes.size());
    // Raw records serve here, as for Wire: parent and child are the same program, forked, so
    // layout and sizes agree.
    if (!r.ports.empty()) write_all(result_fd, r.ports.data(), r.ports.size() * sizeof(PortAccess));
    // _exit skips the exit handlers and stdio buffers inherited from the test process. The parent
    // takes the exit code from the record; the process status tells it only of a signal.
    _exit(starved ? 0 : exit_code & 0xFF);
}

[[noreturn]] void run_starved() {
    send_result_and_end(-1, true);
}
[[noreturn]] void run_exit(uint8_t code) {
    send_result_and_end(code, false);
}

// A harness ending must not return to the program, and in-process there is no child to end in its
// place, so the whole test process aborts.
[[noreturn]] void unit_starved() {
    std::fprintf(stderr,
                 "headless: the program waited for a key with none left, or ran past "
                 "max_virtual_us\n");
    std::abort();
}
[[noreturn]] void unit_exit(uint8_t code) {
    std::fprintf(stderr, "headless: the program ended (exit code %u) in an in-process test\n",
                 code);
    std::abort();
}

// The machine keeps a pointer to this, not a copy, so it has to outlive start_machine.
HostHarness harness{};

void start_machine(const Options& options, bool in_child) {
    script = options.keys;
    script_next = 0;
    out_bytes.clear();
    err_bytes.clear();
    // Filled in before host_machine_init: at a second reset the machine still points to this same
    // record.
    harness.next_key = next_key;
    harness.console_output = console_output;
    harness.starved = in_child ? run_starved : unit_starved;
    harness.exit = in_child ? run_exit : unit_exit;
    harness.max_virtual_us = options.max_virtual_us;
    HostConfig config;
    config.virtual_time = true;
    config.card_present = options.card_present;
    config.std_handles_console = true;
    host_machine_init(config);
    host_set_harness(&harness);
    host_record_ports(options.record_ports);
}

// True only when all count bytes came; an early end of file or an error gives false. A count of 0
// succeeds at once.
bool read_exact(int fd, void* data, size_t count) {
    char* p = static_cast<char*>(data);
    while (count > 0) {
        ssize_t r = read(fd, p, count);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        count -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

uint16_t key_for(char ch) {
    // Where char is signed, a byte from 80h up would be negative, passing the range tests below
    // wrongly and indexing before the table.
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == 10) return keystroke_of(scan_enter, c);  // Ctrl-Enter
    // No key types these on its own: typed with Alt and the keypad, they have no scan code.
    if (c == 0 || (c >= 0x1C && c <= 0x1F) || c >= 0x7F) return c;
    return keystroke_of(scan_of_ascii[c], c);
}

void add_text(std::vector<uint16_t>& keys, const std::string& text) {
    for (char c : text) keys.push_back(key_for(c));
}

// Always 80 characters, trailing blanks included, without the attributes.
std::string Result::row_text(int row) const {
    std::string s;
    for (int column = 0; column < 80; ++column) s += static_cast<char>(ch(column, row));
    return s;
}

Result run(void (*program)(), const Options& options) {
    Result result;
    // A memory file rather than a pipe: the child can write a result of any size and end, while
    // the parent reads nothing until then.
    int memory = memfd_create("headless-result", MFD_CLOEXEC);
    int alive[2];
    // Close-on-exec matters for the pipe: a program started by the child would otherwise hold the
    // write end open and hide the child's end.
    if (memory < 0 || pipe2(alive, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "headless: no result channel: %s\n", std::strerror(errno));
        return result;
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(alive[0]);
        result_fd = memory;
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            std::fprintf(stderr, "headless: no directory %s\n", options.directory.c_str());
            // No record has been written, so the parent reports exit code -1.
            _exit(127);
        }
        start_machine(options, true);
        program();
        dos_exit(0);  // a program that returns ends as with exit code 0
    }
    // The parent's own copy of the write end must go, or the pipe would never hang up and each run
    // would last until the wall-clock guard.
    close(alive[1]);
    if (pid < 0) {
        close(alive[0]);
        close(memory);
        return result;
    }
    // The child holds `alive` open until it ends; a run stuck past the wall-clock guard is
    // killed (a program that spins without ever waiting).
    pollfd p{alive[0], POLLIN, 0};
    // Nothing is ever written to the pipe; poll wakes on the hang-up when the child's end closes.
    // Only a timeout gives 0, after 120000 ms with the default guard.
    int waited;
    do waited = poll(&p, 1, static_cast<int>(options.max_wall_seconds * 1000));
    while (waited < 0 && errno == EINTR);
    if (waited == 0) kill(pid, SIGKILL);
    close(alive[0]);
    int status = 0;
    // Also reaps a child just killed, whose signal then shows in the result.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);

    Wire w;
    // Parent and child share one file offset, which the child's writes left at the end.
    lseek(memory, 0, SEEK_SET);
    // A child that crashed or was killed before reporting left no full record: the result keeps
    // its defaults, exit code -1 among them.
    if (read_exact(memory, &w, sizeof w)) {
        result.exit_code = w.exit_code;
        result.starved = w.starved != 0;
        std::memcpy(result.video.data(), w.video, 4000);
        result.cursor_row = w.cursor_row;
        result.cursor_column = w.cursor_column;
        result.cursor_start = w.cursor_start;
        result.cursor_end = w.cursor_end;
        result.cursor_visible = w.cursor_visible != 0;
        std::memcpy(result.dac.data(), w.dac, 768);
        result.virtual_us = w.virtual_us;
        result.bios_ticks = w.bios_ticks;
        result.stdout_bytes.resize(w.out_length);
        result.stderr_bytes.resize(w.err_length);
        result.ports.resize(w.port_count);
        bool ok = read_exact(memory, result.stdout_bytes.data(), w.out_length) &&
                  read_exact(memory, result.stderr_bytes.data(), w.err_length) &&
                  (w.port_count == 0 ||
                   read_exact(memory, result.ports.data(), w.port_count * sizeof(PortAccess)));
        // The record came but its tail is short; the fields already read are kept.
        if (!ok) result.exit_code = -1;
    }
    close(memory);
    return result;
}

// The directory changes for the whole test process and stays so for later resets that name none.
void reset(const Options& options) {
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
        std::fprintf(stderr, "headless: no directory %s\n", options.directory.c_str());
        std::abort();
    }
    start_machine(options, false);
}

// Exit code stays -1 and starved false, since the program has not ended.
Result snapshot() {
    Result r;
    fill(r);
    return r;
}

// Bypasses the script: the key goes to the machine at once, and key_break, which is no keystroke,
// takes the break path.
void push_key(uint16_t keystroke) {
    if (keystroke == key_break)
        host_raise_break();
    else
        host_push_key(keystroke);
}

}  // namespace headless
