// The installer's fades in dosbox at DOSBox's default speed for real-mode programs (3000
// cycles), at 10000 and at max: FADES.EXE runs the three fades with the tune playing and
// reports each in frames. A fade that keeps one step per retrace takes 64 to 65 frames.
#include <benchmark/benchmark.h>

#include <map>
#include <sstream>

#include "tests/machine/dos/dosbox_run.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, double> fields_of(const std::string& line) {
    std::map<std::string, double> fields;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
    }
    return fields;
}

void BM_DosFades(benchmark::State& state, const char* cycles) {
    for (auto _ : state) {
        dosbox::Folder folder;
        fs::copy_file(dosbox::programs_dir() / "FADES.EXE", folder.path() / "FADES.EXE");
        dosbox::Options options;
        options.cycles = cycles;
        options.commands = {"C:\\FADES"};
        dosbox::Result r = folder.run(options);
        auto report = folder.read("FADES.TXT");
        if (!report || r.command_codes.empty() || r.command_codes[0] != 0) {
            state.SkipWithError(("FADES.EXE gave no figures\n" + r.log).c_str());
            return;
        }
        auto fields = fields_of(*report);
        for (const char* fade : {"title_fade_in", "title_fade_out", "menu_fade_in"})
            state.counters[std::string(fade) + "_frames"] = fields[fade] / 100;
        state.counters["frame_ms"] = fields["frame_clocks"] * 1000 / 1193182;
    }
}

BENCHMARK_CAPTURE(BM_DosFades, cycles_3000, "3000")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DosFades, cycles_10000, "10000")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DosFades, cycles_max, "max")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
