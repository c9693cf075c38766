// Benchmarks: the cost of one music_tick of our tune on the host machine (its port traffic
// included), and the host CPU the sound takes: the chip emulator rendering while it plays.
#include <adplug/nemuopl.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "machine/host/headless.h"
#include "machine/host/opl2_card.h"
#include "music/music.h"
#include "music/player.h"

namespace {

uint64_t card_writes = 0;
void count_write(uint64_t, uint8_t, uint8_t) {
    ++card_writes;
}

void start_tune() {
    headless::reset(headless::Options{});
    music_timer_hooked = false;
    music_playing = false;
    music_hook_timer();
    music_play_module(music_module);
}

void BM_MusicTick(benchmark::State& state) {
    start_tune();
    card_writes = 0;
    opl2_card_add_listener(count_write);
    for (auto _ : state) music_tick();
    opl2_card_remove_listener(count_write);
    state.counters["card_writes_per_tick"] =
        benchmark::Counter(static_cast<double>(card_writes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MusicTick);

CNemuopl* chip = nullptr;
void to_chip(uint64_t, uint8_t reg, uint8_t value) {
    chip->write(reg, value);
}

// One iteration is one second of music: 18 ticks at the standard timer rate, each followed
// by its share of 44100 frames. audio_seconds_per_cpu_second above 1 keeps up.
void BM_SoundWhilePlaying(benchmark::State& state) {
    CNemuopl emulator(44100);
    chip = &emulator;
    start_tune();
    opl2_card_add_listener(to_chip);
    std::vector<short> frames(2 * 2450);
    for (auto _ : state) {
        for (int t = 0; t < 18; ++t) {
            music_tick();
            emulator.update(frames.data(), 2450);
        }
        benchmark::DoNotOptimize(frames.data());
    }
    opl2_card_remove_listener(to_chip);
    state.counters["audio_seconds_per_cpu_second"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SoundWhilePlaying)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
