// Figures of the terminal front end on the real-time host machine. Run by hand:
//   build/tests/machine/host/terminal/terminal_bench [--benchmark_filter=...]
// (or ctest -L bench). MVKINSTALL and DEMO_RELEASE point at the real program and its release.
#include <adplug/nemuopl.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/menu.h"
#include "app/program_state.h"
#include "machine/host/host_machine.h"
#include "machine/host/terminal/cell_encoder.h"
#include "machine/host/terminal/terminal.h"
#include "screen/crunched.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "tests/machine/host/terminal/ncurses_anchor.h"
#include "tests/support/temp_folder.h"
#include "viewer/viewer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A path from the environment made absolute, since the programs run in folders of their own;
// null where it is unset.
const char* path_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return nullptr;
    static std::vector<std::string> kept;  // the answers stay valid to the end
    std::error_code failed;
    kept.push_back(std::filesystem::absolute(value, failed).string());
    return kept.back().c_str();
}

double cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A pty whose far end is drained and counted, standing in for the user's terminal.
struct Pty {
    int master = -1, slave = -1;
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader;
    Pty() {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        openpty(&master, &slave, nullptr, nullptr, &size);
        reader = std::thread([this] {
            char buffer[65536];
            while (!stop.load()) {
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                received.fetch_add(static_cast<uint64_t>(n));
            }
        });
    }
    ~Pty() {
        stop.store(true);
        close(slave);
        close(master);
        reader.join();
    }
};

// One machine and terminal for the whole program: the front end is started once.
Pty* pty = nullptr;

void start_machine_once() {
    if (pty) return;
    host_machine_init(HostConfig{});
    pty = new Pty;
    TerminalConfig config;
    config.fd = pty->slave;
    config.handle_signals = false;
    config.color_mode = "24bit";
    std::string error;
    if (!terminal_start(config, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
}

void draw_menu(int choice) {
    draw_crunched(menu_screen, menu_screen_offset);
    program_state.menu_choice = static_cast<int16_t>(choice);
    draw_menu_items();
}

// One fade of 64 steps, as start-up does it, with the terminal drawing every frame it sees.
void BM_Fade(benchmark::State& state) {
    start_machine_once();
    draw_menu(1);
    save_palette();
    double updates = 0, bytes = 0, cpu = 0;
    for (auto _ : state) {
        black_palette();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TerminalStats before = terminal_stats();
        double cpu_before = cpu_seconds();
        auto t0 = Clock::now();
        fade_in();
        auto t1 = Clock::now();
        // The frame of the last step is drawn as its display starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        TerminalStats after = terminal_stats();
        cpu += cpu_seconds() - cpu_before;
        updates += static_cast<double>(after.updates - before.updates);
        bytes += static_cast<double>(after.bytes - before.bytes);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    double n = static_cast<double>(state.iterations());
    state.counters["terminal_frames"] = updates / n;
    state.counters["bytes"] = bytes / n;
    state.counters["cpu_s"] = cpu / n;
}
BENCHMARK(BM_Fade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

std::string encode(terminal::CellEncoder& encoder, const uint8_t* video, const uint8_t* dac) {
    std::string out;
    encoder.encode(terminal::Frame{video, dac, true, false, 0, 0}, out);
    return out;
}

// The menu screen with each item highlighted in turn, and the DAC, as the program shows them.
struct MenuScreens {
    uint8_t video[5][4000];  // items 1, 2, 3, 4 and 1 again: every Down move, wrap included
    uint8_t dac[768];
    const uint8_t* list[5];
};

const MenuScreens& menu_screens() {
    static MenuScreens m;
    static bool made = false;
    if (!made) {
        start_machine_once();
        for (int i = 0; i < 5; ++i) {
            draw_menu(i % 4 + 1);
            std::memcpy(m.video[i], host_video_memory(), 4000);
            m.list[i] = m.video[i];
        }
        host_read_dac(m.dac);
        made = true;
    }
    return m;
}

// Bytes to the terminal for the whole menu screen from nothing and for each highlight move,
// in 24-bit and 256 colours, for an xterm-256color terminal (repeat and erase) and a plain
// one (tmux, screen: neither).
void BM_MenuBytes(benchmark::State& state) {
    const MenuScreens& m = menu_screens();
    auto mode =
        state.range(0) == 24 ? terminal::ColorMode::truecolor : terminal::ColorMode::xterm256;
    terminal::TerminalCaps caps;
    if (state.range(1)) caps = terminal::terminal_caps_from_environment("xterm-256color", -1);
    size_t full = 0, least = ~size_t{0}, most = 0;
    for (auto _ : state) {
        terminal::CellEncoder encoder(mode, caps);
        full = encode(encoder, m.video[0], m.dac).size();
        for (int i = 1; i < 5; ++i) {
            size_t move = encode(encoder, m.video[i], m.dac).size();
            least = std::min(least, move);
            most = std::max(most, move);
        }
    }
    state.counters["full_screen"] = static_cast<double>(full);
    state.counters["move_min"] = static_cast<double>(least);
    state.counters["move_max"] = static_cast<double>(most);
}
BENCHMARK(BM_MenuBytes)->ArgNames({"colours", "xterm"})->ArgsProduct({{256, 24}, {1, 0}});

// The anchor: ncurses drawing the same screens in the same 256 colours for xterm-256color.
void BM_NcursesMenuBytes(benchmark::State& state) {
    const MenuScreens& m = menu_screens();
    int index[16];
    for (int c = 0; c < 16; ++c)
        index[c] = terminal::nearest_xterm256(terminal::text_color_rgb(m.dac, c));
    AnchorBytes bytes{};
    for (auto _ : state) bytes = ncurses_anchor_bytes("xterm-256color", m.list, 5, index);
    size_t least = ~size_t{0}, most = 0;
    for (int i = 0; i < 4; ++i) {
        least = std::min(least, bytes.changes[i]);
        most = std::max(most, bytes.changes[i]);
    }
    state.counters["full_screen"] = static_cast<double>(bytes.full_screen);
    state.counters["move_min"] = static_cast<double>(least);
    state.counters["move_max"] = static_cast<double>(most);
}
BENCHMARK(BM_NcursesMenuBytes)->Iterations(1);

// Bytes for a page of the viewer: page 1 shown, then the next page (PgDn).
void BM_ViewerPageBytes(benchmark::State& state) {
    start_machine_once();
    TempFolder dir("mvk-bench");
    if (chdir(dir.path().c_str()) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    {
        std::ofstream text("MVK.NFO", std::ios::binary);
        // Lines of different lengths and words, as release notes have them.
        const char* words[] = {"release",   "the",   "crack", "group",   "greets", "install",
                               "directory", "files", "enjoy", "members", "of",     "and"};
        for (int i = 1; i <= 120; ++i) {
            std::string line;
            for (int w = 0; w < 3 + (i * 7) % 9; ++w)
                line += std::string(words[(i * 5 + w * 3) % 12]) + " ";
            text << line << "\r\n";
        }
    }
    uint8_t first[4000], second[4000], dac[768];
    static ViewerPage page;
    draw_menu(1);
    open_viewer(page, "MVK.NFO");
    show_page(page);
    std::memcpy(first, host_video_memory(), sizeof first);
    page.top_line = static_cast<int16_t>(page.top_line + page_slots);
    reload_page(page);
    show_page(page);
    std::memcpy(second, host_video_memory(), sizeof second);
    host_read_dac(dac);
    size_t bytes = 0;
    for (auto _ : state) {
        terminal::CellEncoder encoder(terminal::ColorMode::truecolor);
        encode(encoder, first, dac);
        bytes = encode(encoder, second, dac).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    (void)!chdir("/");
}
BENCHMARK(BM_ViewerPageBytes);

// CPU time of the real program while it sits in the menu, in a pty, for 5 s, by what is
// open: no sound at all; the music turned off with F2 and the audio device (SDL's dummy
// driver) closed by the idling; the music playing through the open device.
enum class MenuSound { none, music_off_device_closed, music_playing_device_open };

void cpu_in_menu(benchmark::State& state, MenuSound sound) {
    const char* program = path_from_environment("MVKINSTALL");
    const char* release = path_from_environment("DEMO_RELEASE");
    if (!program || !release) {
        state.SkipWithError("set MVKINSTALL and DEMO_RELEASE");
        return;
    }
    const bool with_audio = sound != MenuSound::none;
    double cpu_fraction = 0;
    for (auto _ : state) {
        int master;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(release) != 0) _exit(127);
            setenv("INSTALLER_AUDIO", with_audio ? "auto" : "none", 1);
            if (with_audio) setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("TERM", "xterm-256color", 1);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        std::atomic<bool> stop{false};
        std::thread drain([&] {
            char buffer[65536];
            while (!stop.load() && read(master, buffer, sizeof buffer) > 0) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ssize_t ignored = write(master, "\r", 1);
        (void)ignored;
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // fades done
        if (sound == MenuSound::music_off_device_closed) {
            ignored = write(master, "\x1bOQ", 3);  // F2: music off; the notes fade out
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        }
        // CPU time of every thread, in nanoseconds, from the scheduler's statistics.
        auto ticks = [&] {
            double total = 0;
            std::string tasks = "/proc/" + std::to_string(pid) + "/task";
            if (DIR* d = opendir(tasks.c_str())) {
                while (dirent* e = readdir(d)) {
                    if (e->d_name[0] == '.') continue;
                    std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
                    double ns = 0;
                    stat >> ns;
                    total += ns / 1e9;
                }
                closedir(d);
            }
            return total;
        };
        double before = ticks();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        double used = ticks() - before;
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu_fraction = used / wall;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        stop.store(true);
        close(master);
        drain.join();
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = cpu_fraction * 100;
}
void BM_CpuInMenu_NoSound(benchmark::State& state) {
    cpu_in_menu(state, MenuSound::none);
}
void BM_CpuInMenu_MusicOff_DeviceClosed(benchmark::State& state) {
    cpu_in_menu(state, MenuSound::music_off_device_closed);
}
void BM_CpuInMenu_MusicPlaying_DeviceOpen(benchmark::State& state) {
    cpu_in_menu(state, MenuSound::music_playing_device_open);
}
BENCHMARK(BM_CpuInMenu_NoSound)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_CpuInMenu_MusicOff_DeviceClosed)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_CpuInMenu_MusicPlaying_DeviceOpen)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// The yardstick of the music's cost: the chip emulator alone rendering 5 s of sound at the
// output's rate in the device's blocks, all nine channels keyed on, as CPU time per second
// of sound.
void BM_ChipEmulatorAlone_44100Hz(benchmark::State& state) {
    double cpu_fraction = 0;
    for (auto _ : state) {
        CNemuopl chip(44100);
        chip.init();
        chip.write(0x01, 0x20);
        for (int c = 0; c < 9; ++c) {
            const int op = c % 3 + (c / 3) * 8;
            chip.write(0x20 + op, 0x01);
            chip.write(0x23 + op, 0x01);
            chip.write(0x40 + op, 0x10);
            chip.write(0x43 + op, 0x00);
            chip.write(0x60 + op, 0xF0);
            chip.write(0x63 + op, 0xF0);
            chip.write(0x80 + op, 0x77);
            chip.write(0x83 + op, 0x77);
            chip.write(0xA0 + c, 0x98);
            chip.write(0xB0 + c, 0x31);
        }
        static short block[2048 * 2];
        const double before = cpu_seconds();
        for (int done = 0; done < 44100 * 5; done += 2048) chip.update(block, 2048);
        cpu_fraction = (cpu_seconds() - before) / 5;
        benchmark::DoNotOptimize(block[0]);
    }
    state.counters["cpu_percent"] = cpu_fraction * 100;
}
BENCHMARK(BM_ChipEmulatorAlone_44100Hz)->Unit(benchmark::kMillisecond)->Iterations(1);

// A program in a pty of 80x25 of its own, its output drained on a thread that notes when the
// bytes arrive and can look at them.
struct PtyProgram {
    pid_t pid = -1;
    int master = -1;
    Clock::time_point started;
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> last_byte_ns{0};  // since `started`
    std::thread drain;
    std::atomic<bool> stop{false};

    // `look` sees each piece of output on the drain thread.
    template <typename Look>
    PtyProgram(const char* directory, std::vector<const char*> argv,
               std::vector<std::pair<const char*, const char*>> env, Look look) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        started = Clock::now();
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(directory) != 0) _exit(127);
            setenv("TERM", "xterm-256color", 1);
            for (const auto& [name, value] : env) setenv(name, value, 1);
            argv.push_back(nullptr);
            execvp(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        drain = std::thread([this, look] {
            char buffer[65536];
            while (!stop.load()) {
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                last_byte_ns.store(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started)
                        .count());
                received.fetch_add(static_cast<uint64_t>(n));
                look(buffer, static_cast<size_t>(n));
            }
        });
    }
    ~PtyProgram() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        stop.store(true);
        close(master);
        drain.join();
    }
    void type(const char* keys) {
        ssize_t ignored = write(master, keys, std::strlen(keys));
        (void)ignored;
    }
    // Waits until the output has been quiet for `quiet_ms`.
    void settle(int quiet_ms) {
        for (;;) {
            const uint64_t before = received.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
            if (received.load() == before) return;
        }
    }
    // Types `keys` and waits for the answer: the time from the key to the last byte of the
    // screen's change, in milliseconds (negative if nothing came within a second).
    double answer_ms(const char* keys) {
        const uint64_t before = received.load();
        const int64_t sent_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
        type(keys);
        for (int i = 0; i < 1000 && received.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (received.load() == before) return -1;
        settle(30);
        return static_cast<double>(last_byte_ns.load() - sent_ns) / 1e6;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The longest file the viewer shows, 32,767 lines of exactly 61 characters in words that
// vary from line to line (as release notes have them): the viewer and `less` read the same.
constexpr int long_file_lines = 32767;
constexpr size_t long_file_line_length = 61;

void write_long_notes(const std::string& path) {
    const char* words[] = {"release", "the",   "crack",   "group", "greets", "install", "directory",
                           "files",   "enjoy", "members", "of",    "and",    "music",   "thanks"};
    std::ofstream text(path, std::ios::binary);
    uint32_t seed = 1996;
    for (int i = 1; i <= long_file_lines; ++i) {
        std::string line = std::to_string(i);
        while (line.size() < long_file_line_length) {
            seed = seed * 1103515245u + 12345u;
            line += std::string(" ") + words[(seed >> 16) % 14];
        }
        line.resize(long_file_line_length);
        text << line << "\r\n";
    }
    text << '\x1a';
}

// A copy of the release with the long file as mvk.nfo, made once.
const std::string& long_file_release(const char* release) {
    static TempFolder dir("mvk-latency");
    static bool made = false;
    if (!made) {
        std::error_code failed;
        std::filesystem::copy(release, dir.path(), std::filesystem::copy_options::recursive,
                              failed);
        write_long_notes((dir.path() / "mvk.nfo").string());
        made = true;
    }
    static const std::string path = dir.path().string();
    return path;
}

// From a key to the last byte of the screen's change, through an 80x25 pty, in the viewer on
// the 32,767-line file of 61-character lines and in `less` on the same file in the same run
// (less:1): at the start, in the middle and on the last page (at:0, 1, 2), a line move (Down
// and Up in turn, Up first on the last page) and a page move (PgDn and PgUp likewise), 20 of
// each. The medians, the worst, and the bytes of each move (median).
void BM_ViewerKeyToLastByte_32767Lines61Chars(benchmark::State& state) {
    const char* program = path_from_environment("MVKINSTALL");
    const char* release = path_from_environment("DEMO_RELEASE");
    if (!program || !release) {
        state.SkipWithError("set MVKINSTALL and DEMO_RELEASE");
        return;
    }
    const std::string& dir = long_file_release(release);
    const bool anchor = state.range(0) == 1;
    const int at = static_cast<int>(state.range(1));
    std::vector<double> line_ms, page_ms, line_bytes, page_bytes;
    for (auto _ : state) {
        auto ignore = [](const char*, size_t) {};
        PtyProgram run =
            anchor ? PtyProgram(dir.c_str(), {"less", "mvk.nfo"},
                                {{"LESS", ""}, {"LESSKEY", "/dev/null"}}, ignore)
                   : PtyProgram(dir.c_str(), {program}, {{"INSTALLER_AUDIO", "none"}}, ignore);
        run.settle(anchor ? 300 : 1500);
        if (!anchor) {
            run.type("\r");  // past the title
            run.settle(1500);
            run.type("1");  // the release information
            run.settle(1500);
        }
        // To the middle (top line 16,369) or the end.
        if (at == 1) {
            if (anchor) {
                run.type("16369g");
            } else {
                for (int i = 0; i < 682; ++i) run.type("\x1b[6~");
            }
        } else if (at == 2) {
            if (anchor) {
                run.type("G");
            } else {
                for (int i = 0; i < 1370; ++i) run.type("\x1b[6~");
            }
        }
        run.settle(anchor ? 300 : 1500);
        auto moves = [&](const char* forth, const char* back, std::vector<double>& times,
                         std::vector<double>& bytes) {
            for (int i = 0; i < 20; ++i) {
                const bool first = i % 2 == 0;
                const char* key = (first == (at != 2)) ? forth : back;
                const uint64_t before = run.received.load();
                const double ms = run.answer_ms(key);
                if (ms < 0) return false;
                times.push_back(ms);
                bytes.push_back(static_cast<double>(run.received.load() - before));
            }
            return true;
        };
        if (!moves("\x1b[B", "\x1b[A", line_ms, line_bytes) ||
            !moves("\x1b[6~", "\x1b[5~", page_ms, page_bytes)) {
            state.SkipWithError("no answer to a key");
            return;
        }
        state.SetIterationTime(median(line_ms) / 1000);
    }
    state.counters["line_ms"] = median(line_ms);
    state.counters["line_worst_ms"] = *std::max_element(line_ms.begin(), line_ms.end());
    state.counters["line_bytes"] = median(line_bytes);
    state.counters["page_ms"] = median(page_ms);
    state.counters["page_worst_ms"] = *std::max_element(page_ms.begin(), page_ms.end());
    state.counters["page_bytes"] = median(page_bytes);
}
BENCHMARK(BM_ViewerKeyToLastByte_32767Lines61Chars)
    ->ArgNames({"less", "at"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// From the start of the real program to the first fade step of the title that a terminal
// shows (some cell no longer black), with INSTALLER_AUDIO=auto (audio:1) and, for comparison,
// none (audio:0), in 24-bit colour and in 256 colours (colors:24, colors:256), where the first
// steps of a fade round to black.
void BM_StartToFirstFadeStep(benchmark::State& state) {
    const char* program = path_from_environment("MVKINSTALL");
    const char* release = path_from_environment("DEMO_RELEASE");
    if (!program || !release) {
        state.SkipWithError("set MVKINSTALL and DEMO_RELEASE");
        return;
    }
    std::vector<double> times;
    double first_output_ms = 0;
    for (auto _ : state) {
        std::atomic<int64_t> first_ns{-1};
        VTerm* vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        std::atomic<int64_t> visible_ns{-1};
        Clock::time_point start;
        // The time a piece arrived, not the time it took libvterm and this look to read it.
        auto look = [&](const char* bytes, size_t n) {
            const int64_t arrived_ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            if (first_ns.load() < 0) first_ns.store(arrived_ns);
            if (visible_ns.load() >= 0) return;
            vterm_input_write(vt, bytes, n);
            for (int row = 0; row < 25; ++row) {
                for (int column = 0; column < 80; ++column) {
                    VTermScreenCell c;
                    vterm_screen_get_cell(screen, VTermPos{row, column}, &c);
                    vterm_screen_convert_color_to_rgb(screen, &c.fg);
                    vterm_screen_convert_color_to_rgb(screen, &c.bg);
                    const bool glyph = c.chars[0] != 0 && c.chars[0] != ' ';
                    const bool fg = c.fg.rgb.red || c.fg.rgb.green || c.fg.rgb.blue;
                    const bool bg = c.bg.rgb.red || c.bg.rgb.green || c.bg.rgb.blue;
                    if ((glyph && fg) || bg) {
                        visible_ns.store(arrived_ns);
                        return;
                    }
                }
            }
        };
        start = Clock::now();
        {
            PtyProgram run(release, {program},
                           {{"INSTALLER_AUDIO", state.range(0) == 1 ? "auto" : "none"},
                            {"INSTALLER_COLORS", state.range(1) == 24 ? "24bit" : "256"}},
                           look);
            for (int i = 0; i < 2000 && visible_ns.load() < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        vterm_free(vt);
        if (visible_ns.load() < 0) {
            state.SkipWithError("the title never showed");
            return;
        }
        times.push_back(static_cast<double>(visible_ns.load()) / 1e6);
        first_output_ms += static_cast<double>(first_ns.load()) / 1e6;
        state.SetIterationTime(times.back() / 1000);
    }
    state.counters["median_ms"] = median(times);
    state.counters["fastest_ms"] = *std::min_element(times.begin(), times.end());
    state.counters["first_output_ms"] = first_output_ms / static_cast<double>(times.size());
    state.counters["slowest_ms"] = *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_StartToFirstFadeStep)
    ->ArgNames({"audio", "colors"})
    ->ArgsProduct({{0, 1}, {24, 256}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The front end's threads end with the terminal; the machine's with the process.
    terminal_stop();
    std::fflush(nullptr);
    _exit(0);
}
