// Benchmarks: radrender on our tune for a minute, into WAV and into DRO, and the chip
// emulator alone making a minute of sound, which bounds the WAV case from below.
#include <adplug/nemuopl.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// out is only the ending of the file name, and that ending makes radrender choose its format. The
// process number keeps two runs at the same time from writing the same file.
void render_tune(benchmark::State& state, const char* out) {
    const std::string path =
        std::string("/tmp/radrender_benchmark.") + std::to_string(getpid()) + out;
    std::vector<std::string> args = {RADRENDER_PATH, MVK_TUNE_RAD, path, "60"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the last spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The order matters: waitpid runs only after a successful spawn, and status is examined
        // only once waitpid has filled it.
        if (posix_spawn(&pid, RADRENDER_PATH, nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("radrender failed");
            break;
        }
    }
    unlink(path.c_str());
}

void BM_RadrenderTuneMinuteToWav(benchmark::State& state) {
    render_tune(state, ".wav");
}
// The work is done in a child process, which the benchmark's own CPU time does not include, so
// wall time is measured.
BENCHMARK(BM_RadrenderTuneMinuteToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RadrenderTuneMinuteToDro(benchmark::State& state) {
    render_tune(state, ".dro");
}
BENCHMARK(BM_RadrenderTuneMinuteToDro)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChipEmulatorMinuteAlone(benchmark::State& state) {
    // Two shorts for each of 4410 frames, a tenth of a second at 44100 Hz; the 600 updates below
    // make the minute.
    std::vector<short> frames(2 * 4410);
    for (auto _ : state) {
        CNemuopl chip(44100);
        chip.init();
        chip.write(0x20, 0x21);
        chip.write(0x23, 0x21);
        chip.write(0x63, 0xF0);
        chip.write(0xA0, 0x41);
        // Bit 20h keys the channel on, so this write comes after the others have set up the note.
        chip.write(0xB0, 0x32);
        for (int i = 0; i < 600; ++i) chip.update(frames.data(), 4410);
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(BM_ChipEmulatorMinuteAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
