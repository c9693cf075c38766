// The fuzz entry over a handful of broken modules, each placed so that its last byte is
// the last readable one: a read past the module's end faults at once.
#include "tests/music/fuzz_engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "music/music.h"

namespace {

// Maps whole pages with an inaccessible one behind them and copies the bytes right up against it.
// The object owns the mapping, so a run must end within its lifetime; the result may outlive it,
// since finding points to a string literal.
class GuardedBytes {
   public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds the guard page: with 4096-byte pages, 5000 bytes give
        // 8192 + 4096 = 12288, and data_ starts at base_ + 3192. No bytes give the guard page
        // alone, so reading even one faults.
        span_ = (bytes.size() + page - 1) / page * page + page;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        guard_ = base_ + span_ - page;
        mprotect(guard_, page, PROT_NONE);
        data_ = guard_ - bytes.size();
        // An empty vector may hand out a null pointer, and data_ is then the guard page itself.
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~GuardedBytes() { munmap(base_, span_); }
    FuzzEngineRun run(int ticks) const { return fuzz_engine_run(data_, size_, ticks); }

   private:
    uint8_t* base_;
    uint8_t* guard_;
    uint8_t* data_;
    size_t span_;
    size_t size_;
};

std::vector<uint8_t> tune() {
    return {music_module, music_module + music_module_size};
}

// Offset of the order list's length byte in our tune (after header, description and
// instruments).
size_t order_list_at(const std::vector<uint8_t>& m) {
    // The signature, version and flags fill the first 18 bytes; bit 7 of the flags announces a
    // description, and the loop steps past its closing zero. The module must be intact, as the
    // scans stop only at those zeros.
    size_t at = 18;
    if (m[17] & 0x80)
        while (m[at++] != 0) {
        }
    while (m[at] != 0) at += 12;
    // at rests on the zero that ends the instruments, each a number and 11 bytes.
    return at + 1;
}

// A run with no finding; a finding is reported with the write and the tick it came at.
testing::AssertionResult clean(const FuzzEngineRun& run) {
    if (!run.finding) return testing::AssertionSuccess();
    char where[64];
    std::snprintf(where, sizeof where, " (register %02Xh, value %02Xh) at tick %d", run.reg,
                  run.value, run.tick);
    return testing::AssertionFailure() << run.finding << where;
}

}  // namespace

TEST(FuzzEngine, OurTunePlaysWithinTheChecks) {
    const FuzzEngineRun run = GuardedBytes(tune()).run(3000);
    EXPECT_TRUE(clean(run));
    // A module that played nothing would have no finding either; the write count shows that notes
    // were reached.
    EXPECT_GT(run.writes, 1000u);
}

TEST(FuzzEngine, EveryCutOfTheTune) {
    const std::vector<uint8_t> whole = tune();
    for (size_t n = 0; n < whole.size(); n += (n < 200 ? 1 : 11)) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(clean(
            GuardedBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)))
                .run(400)));
    }
}

TEST(FuzzEngine, CorruptedBytes) {
    const std::vector<uint8_t> whole = tune();
    // The fixed seed repeats the same damage on every run, so the round number is enough to find a
    // failing module again.
    std::mt19937 random(7);
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> m = whole;
        const int flips = 1 + round % 12;
        // Positions start at byte 18, which leaves the signature, version and flags as they were.
        for (int i = 0; i < flips; ++i)
            m[18 + random() % (m.size() - 18)] = static_cast<uint8_t>(random());
        EXPECT_TRUE(clean(GuardedBytes(m).run(1500))) << "round " << round;
    }
}

TEST(FuzzEngine, HostileStructures) {
    const std::vector<uint8_t> whole = tune();
    const size_t orders = order_list_at(whole);
    // Both offsets come from the intact tune, since an edit may destroy what order_list_at relies
    // on. The table holds 32 offsets of two bytes, and the pattern data starts at table + 64.
    const size_t table = orders + 1 + whole[orders];
    struct Case {
        const char* name;
        void (*edit)(std::vector<uint8_t>& m, size_t orders, size_t table);
    } cases[] = {
        {"order list longer than the file",
         [](std::vector<uint8_t>& m, size_t o, size_t) { m[o] = 0xFF; }},
        {"every order entry jumps to itself",
         [](std::vector<uint8_t>& m, size_t o, size_t) {
             for (size_t i = 0; i < m[o]; ++i) m[o + 1 + i] = static_cast<uint8_t>(0x80 | i);
         }},
        {"no order entries", [](std::vector<uint8_t>& m, size_t o, size_t) { m[o] = 0; }},
        {"pattern offsets at the last byte",
         [](std::vector<uint8_t>& m, size_t, size_t t) {
             for (int p = 0; p < 32; ++p) {
                 m[t + 2 * p] = static_cast<uint8_t>((m.size() - 1) & 0xFF);
                 m[t + 2 * p + 1] = static_cast<uint8_t>((m.size() - 1) >> 8);
             }
         }},
        {"pattern offsets past the end",
         [](std::vector<uint8_t>& m, size_t, size_t t) {
             for (int p = 0; p < 64; ++p) m[t + p] = 0xFF;
         }},
        {"no last-line flags: patterns run into each other and off the end",
         [](std::vector<uint8_t>& m, size_t, size_t t) {
             // Every byte loses bit 7, since line and channel bytes cannot be told from note data
             // without parsing; the last-channel flags go as well.
             for (size_t i = t + 64; i < m.size(); ++i) m[i] &= 0x7F;
         }},
        {"every channel byte names channel 15",
         [](std::vector<uint8_t>& m, size_t, size_t t) {
             // Picks channel bytes by value, 0 to 8 without the flag bit: 82h becomes 8Fh, its
             // last-channel flag kept.
             for (size_t i = t + 64; i < m.size(); ++i)
                 if ((m[i] & 0x7F) < 9) m[i] |= 0x0F;
         }},
        {"description without its end",
         [](std::vector<uint8_t>& m, size_t, size_t) {
             m[17] |= 0x80;
             for (size_t i = 18; i < m.size(); ++i)
                 if (m[i] == 0) m[i] = 'x';
         }},
        {"instrument list without its end",
         [](std::vector<uint8_t>& m, size_t, size_t) {
             // Without a description the instruments start at byte 18, and each 12-byte step then
             // finds a nonzero number.
             m[17] &= 0x7F;
             for (size_t i = 18; i < m.size(); i += 12) m[i] = 1;
         }},
        {"speed 0 and huge set-speed and slide values",
         [](std::vector<uint8_t>& m, size_t, size_t t) {
             m[17] &= 0xE0;
             for (size_t i = t + 64; i < m.size(); ++i) m[i] |= 0x80 * (i % 3 == 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> m = whole;
        c.edit(m, orders, table);
        EXPECT_TRUE(clean(GuardedBytes(m).run(3000)));
    }
}
