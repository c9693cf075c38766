// The player as the rest of the program meets it: card test, silencing, start statuses,
// stop and restart, the timer hook, its rate and chaining, and the release at program end.
#include "music/player.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/host/host_internal.h"
#include "machine/host/host_machine.h"
#include "machine/machine.h"
#include "music/music.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "tests/music/music_test_support.h"

using namespace music_test;

namespace {

constexpr uint16_t marker_port = 0x80;  // nothing answers there; marks a place in the log

void mark() {
    port_out(marker_port, 0xAA);
}

// Port traffic after the marker.
std::vector<headless::PortAccess> after_mark(const headless::Result& r) {
    // Only the first marker is sought; later ones stay in the result, where opl_trace passes over
    // them as another port. With no marker the test fails but goes on with an empty log.
    for (size_t i = 0; i < r.ports.size(); ++i)
        if (r.ports[i].port == marker_port)
            return std::vector<headless::PortAccess>(r.ports.begin() + static_cast<long>(i) + 1,
                                                     r.ports.end());
    ADD_FAILURE() << "no marker in the port log";
    return {};
}

headless::Options recording(bool card) {
    headless::Options o;
    o.card_present = card;
    o.record_ports = true;
    return o;
}

void expect_silencing(const std::vector<OplWrite>& writes, size_t from) {
    const auto pattern = silencing_pattern();
    // A failure here leaves this helper only, and the caller goes on. Writes after the pattern are
    // allowed, so a caller that wants an exact count checks it itself.
    ASSERT_GE(writes.size(), from + pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const OplWrite& w = writes[from + i];
        EXPECT_EQ(w.reg, pattern[i].first) << i;
        EXPECT_EQ(w.value, pattern[i].second) << i;
        EXPECT_EQ(w.reads_after_index, 6);
        EXPECT_EQ(w.reads_after_value, 22);
    }
}

// The programs take no arguments, so a test sets this and the mode globals before it calls
// headless::run.
std::vector<uint8_t> g_module;  // the module the child programs start
const uint8_t* module_data() {
    return g_module.data();
}
uint16_t module_size() {
    return static_cast<uint16_t>(g_module.size());
}

Module fast_module() {
    Module m;
    m.slow_timer = false;
    m.speed = 1;
    m.instruments = {test_instrument(0x10)};
    // One note on channel 0 in each of the 64 lines: at speed 1 a line lasts one tick, so the
    // key-ons in B0h count the interrupts.
    for (int line = 0; line < 64; ++line) m.patterns[0].push_back({line, 0, 10, 4, 1, 0, 0});
    return m;
}

}  // namespace

// --- card test and silencing ----------------------------------------------------------------

void hook_and_start() {
    music_hook_timer();
    // The start status becomes the exit code, which is where the test reads it.
    dos_exit(music_play_module(music_module));
}

TEST(MusicCard, TestWritesAndResultWithAndWithoutCard) {
    for (bool card : {true, false}) {
        SCOPED_TRACE(card ? "card" : "no card");
        const headless::Result run = headless::run(hook_and_start, recording(card));
        headless::Result r = run;  // the card's ports only: timer interrupts come meanwhile
        r.ports.clear();
        for (const headless::PortAccess& a : run.ports)
            if (a.port == opl_index_port || a.port == opl_data_port) r.ports.push_back(a);
        // Six writes, each index, 6 reads, value, 35 reads; S1 after the second, S2 after
        // the fourth and the 80 ms wait.
        const uint8_t writes[6][2] = {{4, 0x60}, {4, 0x80}, {2, 0xFF},
                                      {4, 0x21}, {4, 0x60}, {4, 0x80}};
        // Index of the next access to check. A write takes 1 + 6 + 1 + 35 = 43 accesses, and the
        // second and fourth are followed by one status read more, so the fourth starts at 3 * 43 +
        // 1 = 130.
        size_t at = 0;
        uint64_t started_timer = 0;
        for (int w = 0; w < 6; ++w) {
            ASSERT_LE(at + 43, r.ports.size());
            EXPECT_TRUE(r.ports[at].is_write && r.ports[at].port == opl_index_port);
            EXPECT_EQ(r.ports[at].value, writes[w][0]);
            for (int i = 1; i <= 6; ++i)
                EXPECT_TRUE(!r.ports[at + i].is_write && r.ports[at + i].port == opl_index_port);
            EXPECT_TRUE(r.ports[at + 7].is_write && r.ports[at + 7].port == opl_data_port);
            EXPECT_EQ(r.ports[at + 7].value, writes[w][1]);
            for (int i = 8; i < 43; ++i)
                EXPECT_TRUE(!r.ports[at + i].is_write && r.ports[at + i].port == opl_index_port);
            at += 43;
            // The time of the last read that belongs to the fourth write, so the wait is measured
            // without the reads that follow the value.
            if (w == 3) started_timer = r.ports[at - 1].time_us;
            if (w == 1 || w == 3) {
                const headless::PortAccess& s = r.ports[at];
                EXPECT_TRUE(!s.is_write && s.port == opl_index_port);
                // Only the top three bits tell. Without a card they read as set both times; with
                // one they are clear after the reset and C0h once the timer has run out.
                const uint8_t expected = !card ? 0xE0 : w == 1 ? 0x00 : 0xC0;
                EXPECT_EQ(s.value & 0xE0, expected);
                if (w == 3) {
                    EXPECT_GE(s.time_us - started_timer, 80000u);
                }
                ++at;
            }
        }
        const std::vector<headless::PortAccess> rest(r.ports.begin() + static_cast<long>(at),
                                                     r.ports.end());
        const std::vector<OplWrite> after = opl_trace(rest);
        if (card) {
            EXPECT_EQ(r.exit_code, 0);
            expect_silencing(after, 0);
        } else {
            // No card: no silencing, and the start writes nothing at all.
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(after.empty());
        }
    }
}

// --- start statuses ---------------------------------------------------------------------------

int g_case;

// Runs one start in the state that g_case selects. The mark comes after the hook or the card test,
// so the log behind it holds only what the start itself writes.
void start_case() {
    if (g_case == 1) {
        mark();
        dos_exit(music_play_module(module_data(), module_size()));
    }
    if (g_case == 2) {
        music_detect_card();  // a card, but the timer is not taken
    } else {
        music_hook_timer();
    }
    mark();
    const uint8_t status = music_play_module(module_data(), module_size());
    // Packs the status and the playing flag into one number: status 0 while playing gives 10, a
    // refused signature 3. Leaving by dos_exit brings no closing silencing pass, which the exact
    // write count in the test depends on.
    dos_exit(static_cast<uint8_t>(status + (music_is_playing() ? 10 : 0)));
}

TEST(MusicStart, StatusesInOrderAndWhatEachLeaves) {
    Module good;
    good.instruments = {test_instrument(0x10)};
    std::vector<uint8_t> other_signature = good.bytes();
    // Bytes 4 to 15 become 'e' to 'p'; the four bytes that count stay as they are.
    for (int i = 4; i < 16; ++i) other_signature[i] = static_cast<uint8_t>('a' + i);
    std::vector<uint8_t> not_rad = good.bytes();
    not_rad[3] = 'X';
    std::vector<uint8_t> version_11 = good.bytes();
    version_11[16] = 0x11;
    // Its first four bytes match, so it gets past the signature comparison and ends in status 4
    // rather than 3.
    const std::vector<uint8_t> too_short = {'R', 'A', 'D', ' ', 0, 0};
    struct Case {
        const char* name;
        int mode;  // 0 hooked, 1 nothing done, 2 card test only
        std::vector<uint8_t> module;
        int exit_code;  // status + 10 while playing
        bool prepared;  // silenced and 01h, 08h, BDh written
    } cases[] = {
        {"not hooked, no card test", 1, good.bytes(), 1, false},
        {"card found, timer not hooked", 2, good.bytes(), 2, false},
        {"plays", 0, good.bytes(), 10, true},
        {"only RAD and a space are compared", 0, other_signature, 10, true},
        {"not RAD", 0, not_rad, 3, true},
        {"version 1.1", 0, version_11, 4, true},
        {"shorter than a header", 0, too_short, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_case = c.mode;
        g_module = c.module;
        const headless::Result r = headless::run(start_case, recording(true));
        EXPECT_EQ(r.exit_code, c.exit_code);
        const std::vector<OplWrite> writes = opl_trace(after_mark(r));
        // The first two rows stop before the card is touched, while a module refused for its
        // contents has already been through the silencing.
        if (!c.prepared) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        expect_silencing(writes, 0);
        const size_t n = silencing_pattern().size();
        ASSERT_EQ(writes.size(), n + 3);  // the first line waits for the first tick
        EXPECT_EQ(pairs({writes.begin() + static_cast<long>(n), writes.end()}),
                  (std::vector<std::pair<uint8_t, uint8_t>>{{0x01, 0x20}, {0x08, 0}, {0xBD, 0}}));
    }
}

// --- a whole run: interrupts on virtual time, every way out ----------------------------------

InterruptVector g_original_vector;
int g_way_out;

void report_release() {
    char text[80];
    // The child reports over standard output, which the test searches for this line. Divisor 0 is
    // how the PIT is told to count 65536, its standard rate.
    const int n = std::snprintf(text, sizeof text, "vector %s, divisor %u, playing %d\r\n",
                                get_interrupt_vector(8) == g_original_vector ? "back" : "held",
                                host_pit_divisor(), music_is_playing() ? 1 : 0);
    uint16_t done = 0;
    dos_write(stdout_handle, text, static_cast<uint16_t>(n), &done);
}

void run_and_leave() {
    // Read before the hook replaces the vector; the report compares against it at the end.
    g_original_vector = get_interrupt_vector(8);
    // Registering it ahead of music_hook_timer is what lets it see the state after the release.
    register_exit_action(report_release);  // runs after the player's own
    if (g_way_out == 2) init_console();
    music_hook_timer();
    music_play_module(module_data(), module_size());
    mark();
    delay_ms(10000);
    mark();
    if (g_way_out == 0) end_program(0);
    if (g_way_out == 1) runtime_error_stop(201);
    read_key();  // the script raises Ctrl-Break here
    // Exit code 7 would show that the break did not end the program; the test expects 255.
    end_program(7);
}

TEST(MusicRun, TimeOfDayKeepsItsRateAndEveryWayOutGivesTheTimerBack) {
    g_module = fast_module().bytes();
    struct Way {
        const char* name;
        int exit_code;
    } ways[] = {{"normal end", 0}, {"run-time error", 201}, {"Ctrl-Break", 255}};
    for (int w = 0; w < 3; ++w) {
        SCOPED_TRACE(ways[w].name);
        g_way_out = w;
        headless::Options o = recording(true);
        // Scripted for all three ways out, though only the third reads a key.
        o.keys = {headless::key_break};
        const headless::Result r = headless::run(run_and_leave, o);
        EXPECT_EQ(r.exit_code, ways[w].exit_code);
        EXPECT_NE(r.stdout_bytes.find("vector back, divisor 0, playing 0"), std::string::npos)
            << r.stdout_bytes;
        // Ten seconds at 50 Hz: a line, and so a key-on, per interrupt; the BIOS clock
        // still counts its 18.2 ticks a second.
        size_t first = 0, second = 0;
        // An index of 0 stands for not found yet, which works because the card test's accesses
        // come before the first marker.
        for (size_t i = 0; i < r.ports.size(); ++i) {
            if (r.ports[i].port != marker_port) continue;
            (first == 0 ? first : second) = i;
        }
        const std::vector<headless::PortAccess> ten_seconds(
            r.ports.begin() + static_cast<long>(first),
            r.ports.begin() + static_cast<long>(second));
        int key_ons = 0;
        for (const OplWrite& x : opl_trace(ten_seconds))
            if (x.reg == 0xB0 && (x.value & 0x20)) ++key_ons;
        EXPECT_NEAR(key_ons, 500, 2);
        EXPECT_NEAR(static_cast<double>(r.bios_ticks), 182.0, 2.0);
        // The PIT: 50 Hz at the start, 65536 at the end.
        std::vector<uint8_t> pit;
        for (const headless::PortAccess& a : r.ports)
            if (a.is_write && (a.port == pit_control_port || a.port == pit_channel0_port))
                pit.push_back(a.value);
        // 35h and 5Dh are the low and high byte of 5D35h = 23861, and 1193182 / 23861 is about 50
        // Hz. The exact comparison also shows that the PIT is programmed once at the start and
        // once at the release, and not in between.
        EXPECT_EQ(pit, (std::vector<uint8_t>{0x36, 0x35, 0x5D, 0x36, 0x00, 0x00}));
    }
}

void run_built_in_tune() {
    music_hook_timer();
    music_play_module(music_module);
    delay_ms(10000);
    end_program(0);
}

TEST(MusicRun, BuiltInTuneUsesTheStandardTimer) {
    const headless::Result r = headless::run(run_built_in_tune, recording(true));
    EXPECT_EQ(r.exit_code, 0);
    // The whole run is checked, release included: a tune at the standard rate leaves the PIT alone
    // even at the end.
    for (const headless::PortAccess& a : r.ports)
        EXPECT_FALSE(a.is_write && (a.port == pit_control_port || a.port == pit_channel0_port));
    EXPECT_NEAR(static_cast<double>(r.bios_ticks), 182.0, 2.0);
    // At the end the card is silenced once more.
    const std::vector<OplWrite> writes = opl_trace(r.ports);
    // Keeps the unsigned subtraction below from wrapping around.
    ASSERT_GE(writes.size(), silencing_pattern().size());
    expect_silencing(writes, writes.size() - silencing_pattern().size());
}
