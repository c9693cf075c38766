// The note and effect engine on small modules built here: line timing, the order list,
// breaks, and each effect's register writes tick by tick.
#include <gtest/gtest.h>

#include <vector>

#include "music/rad_engine.h"
#include "tests/music/music_test_support.h"

using namespace music_test;

namespace {

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// Notes by RAD number: 1 C# .. 9 A .. 12 C.
constexpr int cs = 1, a = 9, c = 12, key_off = 15;

// Every test drives the engine through the same two steps, load() and then ticks(), and compares
// the register writes found in the headless machine's port log. The machine is shared, so a test
// with several cases calls SetUp() itself before each load.
class Engine : public ::testing::Test {
   protected:
    void SetUp() override {
        headless::Options o;
        // Without the recording there would be nothing for ticks() to read back.
        o.record_ports = true;
        headless::reset(o);
    }
    void load(const Module& m) {
        bytes_ = m.bytes();
        rad_load(bytes_.data(), static_cast<uint16_t>(bytes_.size()));
    }
    // Element i holds the writes of the i-th rad_tick() alone, because the log position is taken
    // just before the call. What rad_load() wrote is left out, and an empty element means a silent
    // tick. A second call goes on from where the first one stopped.
    std::vector<Writes> ticks(int n) {
        std::vector<Writes> out;
        for (int i = 0; i < n; ++i) {
            const size_t before = port_log_size();
            rad_tick();
            out.push_back(pairs(opl_writes_since(before)));
        }
        return out;
    }
    // A member, so that the image handed to rad_load() by pointer outlives load() and is still
    // there while the ticks run.
    std::vector<uint8_t> bytes_;
};

// A cell reads line, channel, note, octave, instrument, effect, parameter. Note 0 and instrument 0
// mean that the cell has none.
Module one_pattern(int speed, std::vector<Cell> cells) {
    Module m;
    m.speed = speed;
    m.instruments = {test_instrument(0x10)};
    m.patterns = {cells};
    return m;
}

// Loading test_instrument(base) into channel 0 at full volume.
Writes instrument_load(uint8_t base) {
    // The carrier's register comes before the modulator's in each pair. The third entry, 43h, is
    // the carrier level and breaks the base + i pattern: 50h is KSL bits 40h with attenuation 16,
    // which is a loudness of 47 out of 63. The volume cases below scale that 47.
    const uint8_t order[11] = {0x23, 0x20, 0x43, 0x40, 0x63, 0x60, 0x83, 0x80, 0xC0, 0xE3, 0xE0};
    Writes w;
    for (uint8_t i = 0; i < 11; ++i)
        w.push_back({order[i], i == 2 ? 0x50 : static_cast<uint8_t>(base + i)});
    return w;
}

// Instrument 1 on channel 0, then the pitch: what a struck note writes.
Writes strike(uint16_t fnum, int block) {
    Writes w = instrument_load(0x10);
    w.push_back({0xA0, fnum & 0xFF});
    // B0h packs the key-on bit 20h, the block in bits 2 to 4 and the top two bits of the F-number.
    // For 241h in block 4 the pair is A0h = 41h and B0h = 32h.
    w.push_back({0xB0, 0x20 | (block << 2) | (fnum >> 8)});
    return w;
}

// The pitch pair alone, as a slide or a glide writes it: no instrument registers, and the key bit
// stays set unless on is false.
Writes pitch(uint16_t fnum, int block, bool on = true) {
    return {{0xA0, fnum & 0xFF}, {0xB0, (on ? 0x20 : 0) | (block << 2) | (fnum >> 8)}};
}

// Joins two runs of writes within one tick. The order counts, since the tests compare whole lists.
Writes operator+(Writes x, const Writes& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// The A0h value written when line 0 of each pattern played, in play order.
std::vector<uint8_t> line0_pitches(const std::vector<Writes>& per_tick) {
    // Stepping by 64 finds the first line of each pattern only at speed 1, where a tick is a line,
    // and only if no pattern is broken off early. Just channel 0 is looked at.
    std::vector<uint8_t> out;
    for (size_t t = 0; t < per_tick.size(); t += 64)
        for (const auto& w : per_tick[t])
            if (w.first == 0xA0) out.push_back(w.second);
    return out;
}

}  // namespace

TEST_F(Engine, LinesFollowEverySpeedTicksAndTheFirstPlaysAtOnce) {
    load(one_pattern(3, {{0, 0, a, 4, 1, 0, 0}, {1, 1, cs, 3, 1, 0, 0}}));
    const auto t = ticks(4);
    EXPECT_EQ(t[0], strike(0x241, 4));
    EXPECT_TRUE(t[1].empty());
    EXPECT_TRUE(t[2].empty());
    ASSERT_FALSE(t[3].empty());
    EXPECT_EQ(t[3].back(), (std::pair<uint8_t, uint8_t>{0xB1, 0x20 | (3 << 2) | 0x01}));
}

TEST_F(Engine, NotesOnEveryChannelUseItsOperators) {
    // Channel 4: modulator 09h, carrier 0Ch.
    load(one_pattern(1, {{0, 4, c, 7, 1, 0, 0}}));
    // C in octave 7 is 2AEh in block 7, so A4h gets AEh and B4h gets 20h + 1Ch + 2 = 3Eh.
    const Writes w = ticks(1)[0];
    EXPECT_EQ(w, (Writes{{0x2C, 0x10},
                         {0x29, 0x11},
                         {0x4C, 0x50},
                         {0x49, 0x13},
                         {0x6C, 0x14},
                         {0x69, 0x15},
                         {0x8C, 0x16},
                         {0x89, 0x17},
                         {0xC4, 0x18},
                         {0xEC, 0x19},
                         {0xE9, 0x1A},
                         {0xA4, 0xAE},
                         {0xB4, 0x3E}}));
}

TEST_F(Engine, ANewNoteKeysTheOldOneOffFirstAndKeyOffKeepsThePitch) {
    load(one_pattern(1,
                     {{0, 0, a, 4, 1, 0, 0}, {1, 0, cs, 5, 0, 0, 0}, {2, 0, key_off, 0, 0, 0, 0}}));
    const auto t = ticks(3);
    // 12h is the old pitch's B0h value, block 4 and high bits 2, without the key bit. The key has
    // to drop before the new pitch sets it again, or the chip would not start the envelope afresh.
    EXPECT_EQ(t[1], (Writes{{0xB0, 0x12}} + pitch(0x16B, 5)));  // no instrument: not reloaded
    EXPECT_EQ(t[2], (Writes{{0xB0, (5 << 2) | 0x01}}));
}

// An F-number leaving 156h..2AEh moves by 158h as the block changes: 16Bh - 30 = 14Dh becomes 2A5h
// one block down, and 2AEh + 10 = 2B8h becomes 160h one block up. Volume v out of 64 gives the
// attenuation 63 - 47 * v / 64, rounded down before the subtraction: v = 32 gives 63 - 23 = 40,
// and v = 34 gives 63 - 24 = 39.
TEST_F(Engine, EffectsTickByTick) {
    struct Case {
        const char* name;
        int speed;
        std::vector<Cell> cells;
        // The length also sets how many ticks are run. A trailing {} checks that the effect has
        // ended, either at its limit or on the empty line that follows.
        std::vector<Writes> expected;  // from the first tick
    } cases[] = {
        {"1 raises the F-number on the tick of the line too",
         3,
         {{0, 0, a, 4, 1, 1, 5}},
         {strike(0x241, 4) + pitch(0x246, 4), pitch(0x24B, 4), pitch(0x250, 4), {}}},
        {"2 lowers it and wraps into the block below",
         2,
         {{0, 0, cs, 4, 1, 2, 30}},
         {strike(0x16B, 4) + pitch(0x2A5, 3), pitch(0x287, 3), {}}},
        {"1 past 2AEh goes up a block",
         1,
         {{0, 0, c, 4, 1, 1, 10}},
         {strike(0x2AE, 4) + pitch(0x160, 5), {}}},
        {"1 in block 7 stops at 2AEh and stays",
         4,
         {{0, 0, a, 7, 1, 1, 0x40}},
         {strike(0x241, 7) + pitch(0x281, 7), pitch(0x2AE, 7), {}, {}}},
        {"2 in block 0 stops at 156h and stays",
         5,
         {{0, 0, cs, 0, 1, 2, 10}},
         {strike(0x16B, 0) + pitch(0x161, 0), pitch(0x157, 0), pitch(0x156, 0), {}, {}}},
        {"3 glides to the note without striking it, and stops there",
         3,
         {{0, 0, a, 4, 1, 0, 0}, {1, 0, c, 4, 0, 3, 40}},
         {strike(0x241, 4), {}, {}, pitch(0x269, 4), pitch(0x291, 4), pitch(0x2AE, 4)}},
        {"3 with 00 goes on at the last speed; an empty line stops the glide",
         2,
         {{0, 0, a, 4, 1, 0, 0}, {1, 0, c, 4, 0, 3, 10}, {2, 0, 0, 0, 0, 3, 0}},
         {strike(0x241, 4),
          {},
          pitch(0x24B, 4),
          pitch(0x255, 4),
          pitch(0x25F, 4),
          pitch(0x269, 4),
          {},
          {}}},
        {"3 downwards into the block below, stopping at the note",
         1,
         {{0, 0, cs, 4, 1, 0, 0},
          {1, 0, c, 3, 0, 3, 5},
          {2, 0, 0, 0, 0, 3, 0},
          {3, 0, 0, 0, 0, 3, 0},
          {4, 0, 0, 0, 0, 3, 0},
          {5, 0, 0, 0, 0, 3, 0},
          {6, 0, 0, 0, 0, 3, 0}},
         {strike(0x16B, 4),
          pitch(0x166, 4),
          pitch(0x161, 4),
          pitch(0x15C, 4),
          pitch(0x157, 4),
          pitch(0x2AE, 3),
          {}}},
        {"C scales the instrument's carrier level and keeps KSL",
         1,
         {{0, 0, a, 4, 1, 0xC, 32}},
         {strike(0x241, 4) + Writes{{0x43, 0x40 | 40}}, {}}},
        {"C above 64 is 64",
         1,
         {{0, 0, a, 4, 1, 0xC, 99}},
         {strike(0x241, 4) + Writes{{0x43, 0x50}}}},
        {"A 1..49 slides down each tick to 0",
         3,
         {{0, 0, a, 4, 1, 0xA, 30}},
         {strike(0x241, 4) + Writes{{0x43, 0x40 | 39}},
          {{0x43, 0x40 | 61}},
          {{0x43, 0x40 | 63}},
          {}}},
        {"A 51..99 slides up by the parameter less 50, to 64",
         3,
         {{0, 0, a, 4, 1, 0xC, 0}, {1, 0, 0, 0, 0, 0xA, 80}},
         {strike(0x241, 4) + Writes{{0x43, 0x40 | 63}},
          {},
          {},
          {{0x43, 0x40 | 41}},
          {{0x43, 0x40 | 19}},
          {{0x43, 0x50}}}},
        {"5 goes on gliding and slides the volume",
         1,
         {{0, 0, a, 4, 1, 0, 0}, {1, 0, c, 4, 0, 3, 40}, {2, 0, 0, 0, 0, 5, 10}},
         {strike(0x241, 4), pitch(0x269, 4), pitch(0x291, 4) + Writes{{0x43, 0x40 | 24}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // gtest runs SetUp() once per test, not per case, so the machine is reset here by hand.
        SetUp();
        load(one_pattern(k.speed, k.cells));
        const auto t = ticks(static_cast<int>(k.expected.size()));
        for (size_t i = 0; i < k.expected.size(); ++i)
            EXPECT_EQ(t[i], k.expected[i]) << "tick " << i;
    }
}

TEST_F(Engine, SetSpeedAppliesToTheLineThatHoldsIt) {
    load(one_pattern(2, {{0, 0, a, 4, 1, 0xF, 5}, {1, 0, cs, 4, 1, 0, 0}}));
    const auto t = ticks(7);
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(t[i].empty()) << i;
    EXPECT_FALSE(t[5].empty());
    EXPECT_EQ(rad_position().speed, 5);
}

// An order entry with bit 7 set is a jump to the position in its low seven bits. In {2, 83h, 1,
// 80h} position 1 leads to 3 and that to 0, so pattern 1 is never reached. F0h asks for position
// 70h, past the end of the list, and gives 0.
TEST_F(Engine, OrderListJumpsAndWraps) {
    Module m;
    m.speed = 1;
    m.instruments = {test_instrument(0x10)};
    m.patterns = {{{0, 0, 1, 4, 1, 0, 0}}, {{0, 0, 2, 4, 1, 0, 0}}, {{0, 0, 3, 4, 1, 0, 0}}};
    const uint8_t p0 = 0x6B, p1 = 0x81, p2 = 0x98;  // low bytes of C#, D, D#
    struct Case {
        const char* name;
        std::vector<uint8_t> orders;
        std::vector<uint8_t> played;
    } cases[] = {
        {"after the last entry the first", {0, 1, 2}, {p0, p1, p2, p0, p1, p2, p0}},
        {"a jump entry plays no pattern", {0, 1, 2, 0x81}, {p0, p1, p2, p1, p2, p1, p2}},
        {"a jump to a jump is followed", {2, 0x83, 1, 0x80}, {p2, p2, p2, p2, p2, p2, p2}},
        {"a jump past the end goes to the first", {1, 0, 0xF0}, {p1, p0, p1, p0, p1, p0, p1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        m.orders = k.orders;
        load(m);
        EXPECT_EQ(line0_pitches(ticks(64 * 7)), k.played);
    }
}

TEST_F(Engine, BreakPlaysItsLineThenGoesOnAtTheGivenLineOfTheNextEntry) {
    Module m;
    m.speed = 2;
    m.instruments = {test_instrument(0x10)};
    m.patterns = {{{0, 0, a, 4, 1, 0, 0}, {3, 0, 1, 4, 1, 0xD, 5}, {4, 0, 2, 4, 1, 0, 0}},
                  {{0, 1, 3, 4, 1, 0, 0}, {5, 1, 4, 4, 1, 0, 0}, {6, 1, 5, 4, 1, 0, 0}}};
    m.orders = {0, 1};
    load(m);
    const auto t = ticks(12);
    EXPECT_EQ(t[6].back(), (std::pair<uint8_t, uint8_t>{0xB0, 0x21 | (4 << 2)}));  // line 3 plays
    EXPECT_TRUE(t[7].empty());
    EXPECT_EQ(t[8].back(), (std::pair<uint8_t, uint8_t>{0xB1, 0x21 | (4 << 2)}));  // 1:05, E
    // A note's writes end with the A1h and B1h pair, so the last but one is the low pitch byte.
    EXPECT_EQ(t[8][t[8].size() - 2], (std::pair<uint8_t, uint8_t>{0xA1, 0xB0}));
    EXPECT_EQ(t[10][t[10].size() - 2], (std::pair<uint8_t, uint8_t>{0xA1, 0xCA}));  // 1:06, F
    EXPECT_EQ(rad_position().order_position, 1);
}

TEST_F(Engine, EmptyAndUndefinedPatternsPlaySilentLines) {
    Module m;
    m.speed = 1;
    m.instruments = {test_instrument(0x10)};
    m.patterns = {{}, {{0, 0, a, 4, 1, 0, 0}}};
    // 40h has bit 7 clear, so it is pattern 64 and not a jump. The module defines only patterns 0
    // and 1, yet the entry still takes its 64 lines, which puts the note on tick 128.
    m.orders = {0, 0x40, 1};
    load(m);
    const auto t = ticks(64 * 2 + 1);
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(t[i].empty()) << i;
    EXPECT_EQ(t[128], strike(0x241, 4));
}

TEST_F(Engine, SkipsTheDescriptionAndFindsSparseInstruments) {
    // Instrument 17 takes its high bit from the note byte.
    Module m = one_pattern(1, {{0, 0, a, 4, 17, 0, 0}});
    m.description = "Title\x01  credits";
    m.instruments = {test_instrument(0x30), test_instrument(0x10), test_instrument(0x40)};
    // Numbers pair with the instruments by position, so 17 is the one with base 10h. Taking either
    // neighbour would show base 30h or 40h in the writes.
    m.instrument_numbers = {1, 17, 30};
    load(m);
    EXPECT_EQ(ticks(1)[0], strike(0x241, 4));
}

TEST_F(Engine, EachNoteHasItsFNumberInTheBlockOfItsOctave) {
    const uint16_t fnum[12] = {0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5,
                               0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};
    std::vector<Cell> cells;
    // The octave n % 8 takes the twelve notes through all eight blocks: note 7 is in block 7, note
    // 8 in block 0 and note 12 in block 4.
    for (int n = 1; n <= 12; ++n) cells.push_back({n - 1, 0, n, n % 8, 1, 0, 0});
    load(one_pattern(1, cells));
    const auto t = ticks(12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_GE(t[i].size(), 2u);
        // Only the pitch pair is compared, as a key-off of the previous note and the instrument's
        // registers come before it.
        const Writes last(t[i].end() - 2, t[i].end());
        EXPECT_EQ(last, pitch(fnum[i], (i + 1) % 8));
    }
}

TEST_F(Engine, Notes14And15KeyOffAndKeepThePitch) {
    for (int note : {14, key_off}) {
        SCOPED_TRACE(note);
        SetUp();
        load(one_pattern(1, {{0, 0, a, 4, 1, 0, 0}, {1, 0, note, 0, 0, 0, 0}}));
        // 12h is block 4 with the high bits of 241h and no key bit. A0h is not written again.
        EXPECT_EQ(ticks(2)[1], (Writes{{0xB0, (4 << 2) | 0x02}}));
    }
}

TEST_F(Engine, AnInstrumentAloneLoadsAtOnceAtFullVolumeAndLeavesTheKey) {
    Module m = one_pattern(1, {{0, 0, a, 4, 1, 0xC, 32},
                               {1, 0, 0, 0, 2, 0, 0},
                               {2, 0, 0, 0, 9, 0, 0},
                               {3, 0, key_off, 0, 0, 0, 0}});
    m.instruments = {test_instrument(0x10), test_instrument(0x60)};
    load(m);
    const auto t = ticks(4);
    EXPECT_EQ(t[1], instrument_load(0x60)) << "no key write, the carrier at its own level";
    EXPECT_TRUE(t[2].empty()) << "an unlisted instrument changes nothing";
    EXPECT_EQ(t[3], (Writes{{0xB0, (4 << 2) | 0x02}})) << "the note sounded on until now";
}

TEST_F(Engine, ANoteWithoutInstrumentOnAFreshChannelIsNotKeyedOn) {
    // Instrument 0, and instrument 5 which the module does not list.
    load(one_pattern(1, {{0, 0, a, 4, 0, 0, 0},
                         {1, 0, cs, 4, 5, 0, 0},
                         {2, 0, c, 4, 1, 0, 0},
                         {3, 0, a, 4, 0, 0, 0}}));
    const auto t = ticks(4);
    EXPECT_TRUE(t[0].empty());
    EXPECT_TRUE(t[1].empty());
    // No key-off comes first, which shows that the two earlier notes never set the key.
    EXPECT_EQ(t[2], strike(0x2AE, 4));
    EXPECT_EQ(t[3], (Writes{{0xB0, (4 << 2) | 0x02}} + pitch(0x241, 4)))
        << "once it has one, it keeps it";
}

TEST_F(Engine, F00StopsTheSongAndWhatSoundsKeepsSounding) {
    // Channel 0 ends the song; channel 1's slide on the same line runs on to its end.
    load(one_pattern(2, {{0, 0, a, 4, 1, 0xF, 0},
                         {0, 1, a, 7, 1, 1, 0x20},
                         {1, 0, cs, 4, 1, 0, 0},
                         {5, 2, cs, 4, 1, 0, 0}}));
    // At speed 2 a pattern lasts 128 ticks, so 300 also cover the places where the song would have
    // started over.
    const auto t = ticks(300);
    // The thirteen writes are eleven for the instrument and two for the pitch.
    EXPECT_EQ(Writes(t[0].begin(), t[0].begin() + 13), strike(0x241, 4));
    EXPECT_EQ(Writes(t[0].end() - 2, t[0].end()), (Writes{{0xA1, 0x61}, {0xB1, 0x3E}}));
    EXPECT_EQ(t[1], (Writes{{0xA1, 0x81}, {0xB1, 0x3E}}));
    EXPECT_EQ(t[2], (Writes{{0xA1, 0xA1}, {0xB1, 0x3E}}));
    // The slide adds 20h a tick: 261h, 281h, 2A1h, then 2C1h held at 2AEh because block 7 has none
    // above it. It outlasts the two ticks of its line, as no next line comes to end it.
    EXPECT_EQ(t[3], (Writes{{0xA1, 0xAE}, {0xB1, 0x3E}}));
    for (size_t i = 4; i < t.size(); ++i) ASSERT_TRUE(t[i].empty()) << "tick " << i;
}
