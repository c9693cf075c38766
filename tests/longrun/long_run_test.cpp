// Eight hours on the virtual clock: the music playing from the timer with F2 toggles now and
// then, 100 viewer entries and exits with 20,000 moves between them. Afterwards no file handle
// is left open, the memory in use is what it was, and the BIOS clock has kept its rate.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/menu.h"
#include "app/program_state.h"
#include "machine/host/headless.h"
#include "machine/host/host_machine.h"
#include "machine/machine.h"
#include "music/music.h"
#include "platform/console.h"
#include "tests/support/temp_folder.h"
#include "viewer/viewer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's quarantine and shadow memory grow on their own; its leak check stands in.
constexpr bool memory_is_ours = false;
#else
constexpr bool memory_is_ours = true;
#endif

constexpr int entries = 100;
constexpr int moves_per_entry = 200;
constexpr uint64_t eight_hours_us = 8ull * 3600 * 1000000;
constexpr double bios_tick_hz = 1193182.0 / 65536.0;  // 18.2065 Hz

int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory stream itself
}

size_t heap_in_use() {
    return mallinfo2().uordblks;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Waits on the virtual clock in steps the machine layer takes.
void pass_time_us(uint64_t us) {
    while (us > 0) {
        uint64_t step = us > 60000000 ? 60000000 : us;
        delay_ms(static_cast<uint16_t>(step / 1000));
        us -= step;
    }
}

// One visit of the menu with the given extended key, left again with Esc.
void menu_key(uint16_t key) {
    headless::push_key(key);
    headless::push_key(headless::key_esc);
    run_main_menu();
}

void visit_viewer(int entry) {
    // Down to the end and back, a few pages, in a pattern that changes with the entry.
    static const uint16_t moves[] = {headless::key_down, headless::key_down,
                                     headless::key_page_down, headless::key_up,
                                     headless::key_page_up};
    for (int i = 0; i < moves_per_entry; ++i) headless::push_key(moves[(i + entry) % 5]);
    headless::push_key(headless::key_esc);
    view_text_file(entry % 2 ? "mvk.nfo" : "mvk-rel.lst");
}

TEST(LongRun, EightHoursLoseNothing) {
    TempFolder folder("mvk-longrun");
    const std::string dir = folder.string();
    {
        std::ofstream nfo(dir + "/mvk.nfo", std::ios::binary);
        for (int i = 1; i <= 300; ++i) nfo << "Line " << i << " of the release information\r\n";
        std::ofstream list(dir + "/mvk-rel.lst", std::ios::binary);
        for (int i = 1; i <= 40; ++i) list << "Release " << i << "\r\n";
    }
    char start_dir[4096];
    ASSERT_NE(getcwd(start_dir, sizeof start_dir), nullptr);

    headless::Options options;
    options.directory = dir;
    options.max_virtual_us = eight_hours_us * 2;
    headless::reset(options);
    init_console();
    music_hook_timer();
    ASSERT_EQ(music_play_module(music_module), 0);
    program_state.menu_choice = 1;

    // A first round brings every buffer and page into use.
    visit_viewer(0);
    menu_key(headless::key_f2);
    menu_key(headless::key_f2);
    const int fds_before = open_fds();
    const long rss_before = resident_kib();
    const size_t heap_before = heap_in_use();
    const uint64_t start_us = host_clock_us();
    const uint32_t ticks_before = host_bios_ticks();
    const uint32_t eoi_before = host_eoi_count();

    const uint64_t slice_us = eight_hours_us / entries;
    for (int entry = 1; entry <= entries; ++entry) {
        visit_viewer(entry);
        pass_time_us(slice_us - 2000000);
        // F2 off and on again: the tune starts over.
        menu_key(headless::key_f2);
        EXPECT_FALSE(music_is_playing());
        pass_time_us(2000000);
        menu_key(headless::key_f2);
        ASSERT_TRUE(music_is_playing()) << "entry " << entry;
    }

    const double elapsed_s = (host_clock_us() - start_us) / 1e6;
    const uint32_t ticks = host_bios_ticks() - ticks_before;
    const uint32_t interrupts = host_eoi_count() - eoi_before;
    const int fds_after = open_fds();
    const long rss_after = resident_kib();
    const size_t heap_after = heap_in_use();
    std::printf(
        "virtual time %.0f s, BIOS ticks %u (%.4f Hz), timer interrupts %u, "
        "fds %d -> %d, RSS %ld -> %ld KiB, heap in use %zu -> %zu bytes\n",
        elapsed_s, ticks, ticks / elapsed_s, interrupts, fds_before, fds_after, rss_before,
        rss_after, heap_before, heap_after);

    EXPECT_GE(elapsed_s, eight_hours_us / 1e6);
    EXPECT_NEAR(ticks / elapsed_s, bios_tick_hz, bios_tick_hz * 0.001);
    // The timer kept the tune's rate all along: 50 Hz, or the BIOS rate for a slow-timer tune.
    const double tune_hz = (music_module[17] & 0x40) ? bios_tick_hz : 1193182.0 / 23861;
    EXPECT_NEAR(interrupts / elapsed_s, tune_hz, tune_hz * 0.005);
    EXPECT_EQ(fds_after, fds_before);
    if (memory_is_ours) {
        EXPECT_LE(heap_after, heap_before + 1024) << "bytes more heap in use";
        EXPECT_LE(rss_after - rss_before, 256) << "KiB more resident memory";
    }

    host_machine_shutdown();
    ASSERT_EQ(chdir(start_dir), 0);
    std::remove((dir + "/mvk.nfo").c_str());
    std::remove((dir + "/mvk-rel.lst").c_str());
    rmdir(dir.c_str());
}

}  // namespace
