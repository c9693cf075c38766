// The player's procedures called directly on a machine reset in this process: the playing
// flag, stop and restart, the tick accumulator, the second hook. (Kept apart from the tests
// that run programs in child processes, which would inherit this process's player state.)
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/host/host_internal.h"
#include "machine/host/host_machine.h"
#include "machine/machine.h"
#include "music/music.h"
#include "music/player.h"
#include "tests/music/music_test_support.h"

using namespace music_test;

namespace {

headless::Options recording() {
    headless::Options o;
    o.record_ports = true;
    return o;
}

void expect_silencing(const std::vector<OplWrite>& writes) {
    // Compares the whole list, so one write too many fails as well.
    EXPECT_EQ(pairs(writes), silencing_pattern());
    for (const OplWrite& w : writes) {
        EXPECT_EQ(w.reads_after_index, 6);
        EXPECT_EQ(w.reads_after_value, 22);
    }
}

}  // namespace

// --- in-process: the flag, stop and restart, the accumulator ---------------------------------

class MusicPlayer : public ::testing::Test {
   protected:
    void SetUp() override {
        headless::reset(recording());
        // The player's state is global and would carry over from test to test. A
        // music_timer_hooked left true, for one, would turn the next music_hook_timer into a call
        // that does nothing.
        music_playing = false;
        music_timer_hooked = false;
        music_card_present = false;
        music_timer_fast = false;
        music_timer_divisor = 0;
        music_tick_accumulator = 0;
    }
};

std::vector<bool> g_playing_seen;
uint8_t spy_in(uint16_t) {
    g_playing_seen.push_back(music_is_playing());
    return 0x06;
}
void spy_out(uint16_t, uint8_t) {
    g_playing_seen.push_back(music_is_playing());
}

TEST_F(MusicPlayer, PlayingIsSetOnlyAfterEveryCardAccessOfTheStart) {
    music_hook_timer();
    // The spies come in after the hook, because their constant 06h has none of the top status bits
    // that a card shows in the card test.
    host_register_ports(opl_index_port, opl_data_port, spy_in, spy_out);
    g_playing_seen.clear();
    ASSERT_EQ(music_play_module(music_module), 0);
    // 214 registers at 1 + 6 + 1 + 22 = 30 accesses each make 6420, and the three register writes
    // after the silencing take it above that.
    EXPECT_GT(g_playing_seen.size(), 214u * 30);
    for (size_t i = 0; i < g_playing_seen.size(); ++i) ASSERT_FALSE(g_playing_seen[i]) << i;
    EXPECT_TRUE(music_is_playing());
}

// Keeps one list per tick, empty ones included, so comparing two runs checks when the writes come
// as well as their order.
std::vector<std::vector<std::pair<uint8_t, uint8_t>>> writes_per_tick(int ticks) {
    std::vector<std::vector<std::pair<uint8_t, uint8_t>>> out;
    for (int i = 0; i < ticks; ++i) {
        const size_t before = port_log_size();
        music_tick();
        out.push_back(pairs(opl_writes_since(before)));
    }
    return out;
}

TEST_F(MusicPlayer, StopSilencesAtOnceAndTheNextStartBeginsAtTheFirstLine) {
    music_hook_timer();
    ASSERT_EQ(music_play_module(music_module), 0);
    const auto first = writes_per_tick(300);
    size_t written = 0;
    for (const auto& t : first) written += t.size();
    EXPECT_GT(written, 100u);

    size_t before = port_log_size();
    music_stop();
    EXPECT_FALSE(music_is_playing());
    expect_silencing(opl_writes_since(before));

    before = port_log_size();
    writes_per_tick(20);
    EXPECT_TRUE(opl_writes_since(before).empty()) << "a stopped tune ticks on";

    ASSERT_EQ(music_play_module(music_module), 0);
    // Equality tick by tick means that nothing of the stopped run is carried into the new one.
    EXPECT_EQ(writes_per_tick(300), first);
}

TEST_F(MusicPlayer, FastTimerChainsTheOldHandlerOnAverage18Times) {
    // Set by hand in place of music_hook_timer: the start asks for both, and the handler is called
    // directly below.
    music_timer_hooked = true;
    music_card_present = true;
    Module fast;
    fast.slow_timer = false;
    const std::vector<uint8_t> bytes = fast.bytes();
    ASSERT_EQ(music_play_module(bytes.data(), static_cast<uint16_t>(bytes.size())), 0);
    EXPECT_EQ(host_pit_divisor(), 23861);
    EXPECT_TRUE(music_timer_fast);
    // Over 65536 interrupts the accumulator carries exactly 23861 times.
    const uint32_t eoi_before = host_eoi_count();
    int chained = 0;
    uint16_t last_chain = 0;
    int longest_gap = 0;
    for (int i = 1; i <= 65536; ++i) {
        if (music_timer_handler()) {
            ++chained;
            longest_gap = std::max(longest_gap, i - last_chain);
            last_chain = static_cast<uint16_t>(i);
        }
    }
    EXPECT_EQ(chained, 23861);
    // The player acknowledges an interrupt itself only when it does not chain, which leaves 65536
    // - 23861 = 41675 of them.
    EXPECT_EQ(host_eoi_count() - eoi_before, 65536u - 23861u);
    // Carries come on average 65536 / 23861 = 2.75 interrupts apart, so the gaps are 2 or 3. The
    // first comes at the third interrupt, where 3 * 23861 = 71583 passes 65536.
    EXPECT_LE(longest_gap, 3);  // spread out, not bunched
}

TEST_F(MusicPlayer, SlowTimerAlwaysChainsAndNeverTouchesThePit) {
    music_hook_timer();
    // Taken before the start, so a PIT write by music_play_module itself would show too.
    const size_t before = port_log_size();
    ASSERT_EQ(music_play_module(music_module), 0);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(music_timer_handler());
    for (size_t i = before; i < host_port_log().size(); ++i) {
        EXPECT_NE(host_port_log()[i].port, pit_control_port);
        EXPECT_NE(host_port_log()[i].port, pit_channel0_port);
    }
    EXPECT_EQ(host_pit_divisor(), 0);
}

TEST_F(MusicPlayer, SecondHookNeitherTestsTheCardNorSavesTheVectorAgain) {
    music_hook_timer();
    const InterruptVector hooked = get_interrupt_vector(8);
    const size_t before = port_log_size();
    // Saving the vector again would store the player's own handler as the old one, and chaining
    // would then lead back to itself.
    music_hook_timer();
    EXPECT_EQ(port_log_size(), before);
    EXPECT_EQ(get_interrupt_vector(8), hooked);
}
