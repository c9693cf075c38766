// The palette fades on the headless machine's DAC, checked by the port traffic they make.
#include "screen/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>

#include "machine/host/headless.h"
#include "machine/host/vga_dac.h"
#include "tests/screen/dac_traffic.h"

namespace {

using dac_traffic::Operation;
using Dac = std::array<uint8_t, 768>;

// Entries of the palette text mode 3 starts with, written out by hand: the sixteen text
// colours at the entries the attribute controller points them to, and some of the rest.
struct Entry {
    int index;
    // Red, green and blue as the VGA DAC holds them, six bits each, so 63 is full intensity.
    uint8_t rgb[3];
};
// Listed by DAC entry, not by text colour: colour 6 sits at entry 20 and the bright colours 8 to
// 15 at 56 to 63.
constexpr Entry text_mode_entries[] = {
    {0, {0, 0, 0}},     {1, {0, 0, 42}},    {2, {0, 42, 0}},    {3, {0, 42, 42}},
    {4, {42, 0, 0}},    {5, {42, 0, 42}},   {20, {42, 21, 0}},  {7, {42, 42, 42}},
    {56, {21, 21, 21}}, {57, {21, 21, 63}}, {58, {21, 63, 21}}, {59, {21, 63, 63}},
    {60, {63, 21, 21}}, {61, {63, 21, 63}}, {62, {63, 63, 21}}, {63, {63, 63, 63}},
    {64, {63, 31, 31}}, {104, {0, 0, 28}},  {200, {8, 8, 16}},  {255, {0, 0, 0}},
};

// Each hand-written entry, with component c mapped through `level` (the expected value).
template <typename Level>
void expect_entries(const uint8_t (*dac)[3], Level level) {
    for (const Entry& e : text_mode_entries) {
        for (int c = 0; c < 3; ++c) {
            // The int conversion makes a failure print the byte as a number instead of a
            // character.
            EXPECT_EQ(int{dac[e.index][c]}, level(e.rgb[c]))
                << "entry " << e.index << " component " << c;
        }
    }
}

void expect_text_mode_entries(const uint8_t (*dac)[3]) {
    expect_entries(dac, [](int v) { return v; });
}

// Views the flat 768 bytes as 256 rows of three without copying. The result points into `dac`, so
// a temporary may be passed only when the pointer is used within the same full expression.
const uint8_t (*entries_of(const Dac& dac))[3] {
    return reinterpret_cast<const uint8_t(*)[3]>(dac.data());
}

// The DAC of a fresh machine, which the fades go back to.
Dac default_dac() {
    // The reset discards whatever the machine held, recorded traffic included. The returned array
    // is a copy, so it stays valid through later resets.
    headless::reset(headless::Options{});
    return headless::snapshot().dac;
}

// Unlike default_dac this does not reset, so after `recorded` it shows what the recorded routine
// left behind.
Dac current_dac() {
    return headless::snapshot().dac;
}

void set_dac(const Dac& dac) {
    // The counter is an int because a uint8_t could never reach 256. Entry e takes the bytes from
    // e * 3, so entry 7 is bytes 21 to 23.
    for (int e = 0; e < 256; ++e)
        write_dac_entry(static_cast<uint8_t>(e), dac[e * 3], dac[e * 3 + 1], dac[e * 3 + 2]);
}

// A fresh recorded machine; `during` runs with its traffic kept, what came before dropped.
std::vector<Operation> recorded(void (*before)(), void (*during)()) {
    headless::Options options;
    options.record_ports = true;
    headless::reset(options);
    if (before) before();
    // The log length before `during` starts. If `before` made 5 accesses and `during` 3, the first
    // 5 are erased and the last 3 are decoded.
    size_t mark = headless::snapshot().ports.size();
    during();
    std::vector<headless::PortAccess> ports = headless::snapshot().ports;
    ports.erase(ports.begin(), ports.begin() + static_cast<long>(mark));
    return dac_traffic::operations(ports);
}

// The retrace runs from the start of a frame to the start of its display; frame 1000 serves as the
// sample.
uint64_t retrace_length_us() {
    return vga_display_start_us(1000) - vga_frame_start_us(1000);
}

// A retrace wait as wait_vertical_retrace polls: while set, then until set.
void expect_retrace_wait(const Operation& op) {
    // "0001" and "1101" pass: the bit was seen clear and then set. "11" fails, because a wait that
    // returns inside a retrace already under way could let two steps share one frame.
    EXPECT_TRUE(std::regex_match(op.status_bits, std::regex("1*0+1"))) << op.status_bits;
    uint64_t frame = vga_frame_index(op.start_us);
    EXPECT_TRUE(vga_in_vertical_retrace(op.start_us)) << op.start_us;
    EXPECT_LT(op.start_us - vga_frame_start_us(frame), retrace_length_us());
}

bool same(const uint8_t (*a)[3], const Dac& b) {
    return std::memcmp(a, b.data(), 768) == 0;
}

TEST(Palette, AFreshMachineHoldsTheTextModePalette) {
    expect_text_mode_entries(entries_of(default_dac()));
}

TEST(Palette, SaveReadsEveryEntryWithoutARetraceWait) {
    auto ops = recorded(nullptr, save_palette);
    // Fatal on a mismatch, since ops[0] is indexed below. An extra operation of any kind would
    // lengthen the string and fail too.
    ASSERT_EQ(dac_traffic::kinds(ops), "s");
    EXPECT_TRUE(ops[0].status_bits.empty());
    EXPECT_TRUE(same(ops[0].read, default_dac()));
    EXPECT_EQ(std::memcmp(saved_palette.rgb, default_dac().data(), 768), 0);
    expect_text_mode_entries(saved_palette.rgb);
}

TEST(Palette, BlackWaitsForOneRetraceThenWritesEveryEntry) {
    auto ops = recorded(nullptr, black_palette);
    ASSERT_EQ(dac_traffic::kinds(ops), "b");
    expect_retrace_wait(ops[0]);
    EXPECT_TRUE(same(ops[0].written, Dac{}));
    EXPECT_EQ(current_dac(), Dac{});
}

TEST(Palette, RestoreWritesTheSavedPaletteBackWithoutARetraceWait) {
    auto ops = recorded(
        [] {
            // The save has to come first; after black_palette it would store zeros and there would
            // be nothing to restore.
            save_palette();
            black_palette();
        },
        restore_palette);
    ASSERT_EQ(dac_traffic::kinds(ops), "r");
    EXPECT_TRUE(same(ops[0].written, default_dac()));
    EXPECT_EQ(current_dac(), default_dac());
}

TEST(Palette, FadeInAndOutStepOncePerRetraceThroughEveryEntry) {
    // Copied before the loop, because every `recorded` call resets the machine.
    const Dac saved = default_dac();
    for (bool in : {true, false}) {
        SCOPED_TRACE(in ? "fade_in from black" : "fade_out from the saved palette");
        auto ops = in ? recorded(
                            [] {
                                save_palette();
                                black_palette();
                            },
                            fade_in)
                      : recorded(save_palette, fade_out);
        // One letter per step. A component can be at most 63 away from its goal, so 63 steps
        // suffice and the 64th changes nothing.
        ASSERT_EQ(dac_traffic::kinds(ops), std::string(64, 'f'));
        for (int step = 0; step < 64; ++step) {
            SCOPED_TRACE("step " + std::to_string(step + 1));
            const Operation& op = ops[step];
            expect_retrace_wait(op);
            // The first step has no predecessor to compare with.
            if (step > 0) {
                // The next retrace, not a later one: each step takes one frame.
                EXPECT_EQ(vga_frame_index(op.start_us),
                          vga_frame_index(ops[step - 1].start_us) + 1);
                // Read back from the DAC: what the step before wrote.
                EXPECT_EQ(std::memcmp(op.read, ops[step - 1].written, 768), 0);
            }
            // Steps finished once this one has written. For a saved 42 and done = 10, fading in
            // gives min(10, 42) = 10 and fading out gives max(42 - 10, 0) = 32.
            const int done = step + 1;
            expect_entries(op.written,
                           [&](int v) { return in ? std::min(done, v) : std::max(v - done, 0); });
            // The same rule over all 768 components, with the fresh machine's palette as target,
            // to cover entries the hand-written table leaves out.
            for (int i = 0; i < 768; ++i) {
                int target = saved[i];
                int want = in ? std::min(step + 1, target) : std::max(target - step - 1, 0);
                if (op.written[i / 3][i % 3] != want) {
                    ADD_FAILURE() << "component " << i << " wrote " << int{op.written[i / 3][i % 3]}
                                  << ", want " << want;
                    // One report per step is enough; a wrong step could otherwise print hundreds.
                    break;
                }
            }
        }
        EXPECT_EQ(current_dac(), in ? saved : Dac{});
        if (in) expect_text_mode_entries(entries_of(current_dac()));
        // 64 steps: about 0.91 s of frames.
        uint64_t span = ops[63].start_us - ops[0].start_us;
        // 64 steps have 63 gaps between their starts.
        EXPECT_EQ(vga_frame_index(ops[63].start_us) - vga_frame_index(ops[0].start_us), 63u);
        // 63 frames at 70.086 Hz last about 898,896 microseconds; the tolerance is 2.
        EXPECT_NEAR(static_cast<double>(span), 63 * 1e6 / 70.086, 2);
    }
}

TEST(Palette, EdgeCases) {
    // One copy serves all the blocks below, as each starts from a fresh machine through
    // `recorded`.
    const Dac saved = default_dac();
    {
        SCOPED_TRACE("fade_in on the saved palette rewrites every entry and changes nothing");
        auto ops = recorded(save_palette, fade_in);
        ASSERT_EQ(dac_traffic::kinds(ops), std::string(64, 'f'));
        for (const Operation& op : ops) {
            EXPECT_TRUE(same(op.read, saved));
            EXPECT_TRUE(same(op.written, saved));
        }
        EXPECT_EQ(current_dac(), saved);
    }
    {
        SCOPED_TRACE("fade_in leaves a component above its saved value where it is");
        recorded(
            [] {
                // Saved before set_dac, so the fade aims at the text mode palette and not at
                // `start`.
                save_palette();
                Dac start{};
                start[7 * 3 + 0] = 63;  // saved: 42, 42, 42
                start[7 * 3 + 2] = 50;
                set_dac(start);
            },
            fade_in);
        // Only the two raised components differ from the saved palette. The middle one of entry 7
        // started at 0 and must climb to 42 like the rest.
        Dac want = saved;
        want[7 * 3 + 0] = 63;
        want[7 * 3 + 2] = 50;
        EXPECT_EQ(current_dac(), want);
    }
    {
        SCOPED_TRACE("fade_out: 63 reaches 0 at step 63, step 64 changes nothing");
        auto ops = recorded(save_palette, fade_out);
        ASSERT_EQ(ops.size(), 64u);
        const int white = 63 * 3;  // entry 63: 63, 63, 63
        // Index 61 is step 62, so 63 - 62 leaves 1; the next step reaches 0.
        EXPECT_EQ(ops[61].written[63][0], 1);
        EXPECT_EQ(ops[62].written[63][0], 0);
        EXPECT_TRUE(same(ops[63].read, Dac{}));
        EXPECT_TRUE(same(ops[63].written, Dac{}));
        EXPECT_EQ(saved[white], 63);
        auto after = recorded(nullptr, black_palette);  // one retrace wait, then the writes
        EXPECT_EQ(dac_traffic::kinds(after), "b");
    }
    {
        SCOPED_TRACE(
            "fade_in from black: a saved 63 is reached at step 63, step 64 changes nothing");
        auto ops = recorded(
            [] {
                save_palette();
                black_palette();
            },
            fade_in);
        ASSERT_EQ(ops.size(), 64u);
        // Index 61 is step 62, which has raised the component from 0 to 62, one short of its
        // target.
        EXPECT_EQ(ops[61].written[63][1], 62);
        EXPECT_EQ(ops[62].written[63][1], 63);
        EXPECT_TRUE(same(ops[63].read, saved));
        EXPECT_TRUE(same(ops[63].written, saved));
    }
    {
        SCOPED_TRACE("fade_out from any palette ends black; black_palette then changes nothing");
        recorded(
            [] {
                Dac odd;
                // The mask keeps values within the DAC's 0 to 63. As 37 is odd, every 64
                // consecutive components take each value once: 0, 37, 10, 47 and so on.
                for (int i = 0; i < 768; ++i) odd[i] = static_cast<uint8_t>((i * 37) & 63);
                set_dac(odd);
            },
            [] {
                fade_out();
                black_palette();
            });
        EXPECT_EQ(current_dac(), Dac{});
    }
}

}  // namespace
