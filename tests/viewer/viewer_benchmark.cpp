// The viewer's own cost on a file of 32,767 lines of 51 to 55 characters, in-process on the
// headless machine (no terminal, no keys: the pty rows of terminal_bench measure those):
// every move reads the file again from its start, so a move costs in proportion to how far
// down the page stands.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machine/host/headless.h"
#include "platform/console.h"
#include "tests/support/temp_folder.h"
#include "viewer/viewer.h"

namespace {

namespace fs = std::filesystem;

const char* const file_name = "long.txt";

// A machine in a directory holding the long file, made once.
void prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    // Kept for the whole run: every benchmark reads the file from here.
    static TempFolder folder("mvk-viewer-bench");
    const fs::path& dir = folder.path();
    std::ofstream out(dir / file_name, std::ios::binary);
    for (int i = 1; i <= most_lines; ++i)
        out << "Line " << i << " of the release list, with some text after it\r\n";
    out << '\x1A';
    out.close();
    headless::Options options;
    options.directory = dir.string();
    headless::reset(options);
    init_console();
}

// Entry and exit: counting the whole file, the first page, the status text, and the menu
// screen drawn again on Esc.
void BM_Entry(benchmark::State& state) {
    prepare();
    for (auto _ : state) {
        headless::push_key(headless::key_esc);
        view_text_file(file_name);
    }
}
BENCHMARK(BM_Entry)->Unit(benchmark::kMillisecond);

// One move with the page at top_line = the argument.
enum class Move { down, up, page_down };

template <Move move>
void BM_HeadlessMove(benchmark::State& state) {
    prepare();
    ViewerPage page{};
    open_viewer(page, file_name);
    const int16_t top = static_cast<int16_t>(state.range(0));
    for (auto _ : state) {
        switch (move) {
            case Move::down:
                page.top_line = top;
                scroll_down_one(page);
                break;
            case Move::up:
                page.top_line = top;
                scroll_up_one(page);
                break;
            case Move::page_down:
                page.top_line = top;
                reload_page(page);
                break;
        }
    }
    close_text(page.file);
}
BENCHMARK_TEMPLATE(BM_HeadlessMove, Move::down)
    ->Arg(2)
    ->Arg(16384)
    ->Arg(32745)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeadlessMove, Move::up)
    ->Arg(1)
    ->Arg(16384)
    ->Arg(32744)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeadlessMove, Move::page_down)
    ->Arg(25)
    ->Arg(16384)
    ->Arg(32745)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
