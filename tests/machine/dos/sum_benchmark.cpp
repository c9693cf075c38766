// The DOS build's check of a 4 MiB archive against INSTALL.SUM in dosbox, at DOSBox's default
// speed for real-mode programs (3000 cycles) and at max: SUMTIME.EXE runs the installer's own
// check and reports its time in BIOS ticks.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "tests/machine/dos/dosbox_run.h"

namespace fs = std::filesystem;

namespace {

// Builds one 4 MiB archive and its sum file up front, then, at each of the two speeds, puts them
// with SUMTIME.EXE in a fresh folder, runs it in dosbox and turns the ticks in SUMTIME.TXT into
// counters. The time the benchmark library reports covers the whole dosbox run and its setup, so
// the speed of the check is in the counters.
constexpr size_t archive_size = 4u << 20;
// The PC timer's clock over its full 65536 count, about 18.2 ticks a second: 182 ticks give about
// 10 seconds, or some 410 KiB per second.
constexpr double ticks_per_second = 1193182.0 / 65536.0;

void BM_DosSumCheck(benchmark::State& state, const char* cycles) {
    std::string archive(archive_size, '\0');
    // A fixed seed keeps the bytes, and so the CRC, equal between runs.
    std::mt19937 random(1);
    for (char& c : archive) c = static_cast<char>(random());
    char sums[96];
    std::snprintf(sums, sizeof sums, "%08lx %zu BIG.TAR\r\nspace %zu\r\n",
                  crc32(0L, reinterpret_cast<const Bytef*>(archive.data()),
                        static_cast<uInt>(archive.size())),
                  archive.size(), archive.size());
    for (auto _ : state) {
        dosbox::Folder folder;
        fs::copy_file(dosbox::programs_dir() / "SUMTIME.EXE", folder.path() / "SUMTIME.EXE");
        folder.write("BIG.TAR", archive);
        folder.write("INSTALL.SUM", sums);
        dosbox::Options options;
        options.cycles = cycles;
        options.timeout_s = 600;
        options.commands = {"C:\\SUMTIME"};
        dosbox::Result r = folder.run(options);
        auto report = folder.read("SUMTIME.TXT");
        unsigned passed = 0, ticks = 0;
        if (!report || std::sscanf(report->c_str(), "passed=%u ticks=%u", &passed, &ticks) != 2 ||
            passed != 1) {
            state.SkipWithError(("SUMTIME.EXE gave no figure\n" + r.log).c_str());
            return;
        }
        state.counters["check_seconds"] = ticks / ticks_per_second;
        state.counters["kib_per_second"] = archive_size / 1024.0 / (ticks / ticks_per_second);
    }
}

BENCHMARK_CAPTURE(BM_DosSumCheck, cycles_3000, "3000")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DosSumCheck, cycles_max, "max")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
