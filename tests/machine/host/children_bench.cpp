// Figures of the host machine's child programs on the real program, in a pty of 80x25:
// a full installation of 50 archives whose extractor (a shell script) exits at once, from
// the Enter on the destination to the farewell's "Installation Complete!". Nothing between
// the extractors waits for a time: the goal is at most 100 ms.
// Run by hand: build/tests/machine/host/children_bench (or scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The demo release with 50 empty archives and an extractor that does nothing.
bool make_release(const std::filesystem::path& dir) {
    std::error_code failed;
    std::filesystem::copy(DEMO_RELEASE, dir, std::filesystem::copy_options::recursive, failed);
    if (failed) return false;
    std::ofstream(dir / "xtr.exe") << "#!/bin/sh\nexit 0\n";
    chmod((dir / "xtr.exe").c_str(), 0755);
    std::string command = std::string("cd '") + dir.string() + "' && '" + MKINSTALL +
                          "' create -o install.dat -t 'xtr -e %f -o %d' -p Bench -s ./bench";
    for (int i = 1; i <= 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "A%02d.TAR", i);
        std::ofstream(dir / name);
        command += std::string(" ") + name;
    }
    command += " >/dev/null";
    return std::system(command.c_str()) == 0;
}

// The installer in a pty of its own, its output drained and searched on a thread.
struct Installer {
    pid_t pid = -1;
    int master = -1;
    std::thread drain;
    std::mutex guard;
    std::string seen;  // all output so far
    std::atomic<uint64_t> received{0};
    std::atomic<int64_t> found_ns{-1};  // when `wanted` first arrived, on the steady clock
    std::string wanted;

    explicit Installer(const std::filesystem::path& dir) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("TERM", "xterm-256color", 1);
            setenv("INSTALLER_AUDIO", "none", 1);
            execl(MVKINSTALL, MVKINSTALL, static_cast<char*>(nullptr));
            _exit(127);
        }
        drain = std::thread([this] {
            char buffer[65536];
            for (;;) {
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                const int64_t now = Clock::now().time_since_epoch().count();
                std::lock_guard<std::mutex> lock(guard);
                seen.append(buffer, static_cast<size_t>(n));
                received.fetch_add(static_cast<uint64_t>(n));
                if (found_ns.load() < 0 && !wanted.empty() &&
                    seen.find(wanted) != std::string::npos)
                    found_ns.store(now);
            }
        });
    }
    ~Installer() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(master);
        drain.join();
    }
    void type(const char* keys) { (void)!write(master, keys, std::strlen(keys)); }
    void settle(int quiet_ms) {
        for (;;) {
            const uint64_t before = received.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
            if (received.load() == before) return;
        }
    }
    void expect(const std::string& text) {
        std::lock_guard<std::mutex> lock(guard);
        wanted = text;
        seen.clear();
        found_ns.store(-1);
    }
};

void BM_FiftyQuickExtractors(benchmark::State& state) {
    TempFolder temp("mvk-bench-children");
    if (!make_release(temp.path())) {
        state.SkipWithError("cannot make the release");
        return;
    }
    std::vector<double> times;
    int run = 0;
    for (auto _ : state) {
        const std::filesystem::path dest = temp.path() / ("dest" + std::to_string(run++));
        Installer installer(temp.path());
        installer.settle(1500);
        installer.type("\r");  // past the title
        installer.settle(1500);
        installer.type("3");
        installer.settle(300);
        installer.type(dest.filename().c_str());
        installer.settle(300);
        installer.expect("Installation Complete!");
        const int64_t enter_ns = Clock::now().time_since_epoch().count();
        installer.type("\r");
        for (int i = 0; i < 10000 && installer.found_ns.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (installer.found_ns.load() < 0) {
            state.SkipWithError("no farewell within 5 s");
            return;
        }
        const double seconds = static_cast<double>(installer.found_ns.load() - enter_ns) *
                               Clock::period::num / Clock::period::den;
        times.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["slowest_ms"] = times.back();
    state.counters["goal_ms"] = 100;
}
BENCHMARK(BM_FiftyQuickExtractors)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor beside it: the same extractor started 50 times in a row and waited for, by this
// program alone (fork, exec, the shell's own start, waitpid).
void BM_FiftyExtractorsAlone(benchmark::State& state) {
    TempFolder temp("mvk-bench-children");
    if (!make_release(temp.path())) {
        state.SkipWithError("cannot make the release");
        return;
    }
    const std::string program = (temp.path() / "xtr.exe").string();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < 50; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                execl(program.c_str(), program.c_str(), "-e", "A01.TAR", "-o", "dest",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            waitpid(pid, nullptr, 0);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        times.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_FiftyExtractorsAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
