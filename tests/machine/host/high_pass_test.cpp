// The sound output stage: the chip's DC offset goes, the music stays, silence is exactly 0.
#include "machine/host/high_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int rate = 44100;

std::vector<int16_t> filtered(std::vector<int16_t> samples, size_t piece = 0) {
    HighPass f;
    if (piece == 0) piece = samples.size();
    for (size_t at = 0; at < samples.size(); at += piece)
        apply_high_pass(f, samples.data() + at, std::min(piece, samples.size() - at));
    return samples;
}

// A 440 Hz tone of the given amplitude on a DC level, for `seconds`.
std::vector<int16_t> tone(double amplitude, int level, double seconds) {
    std::vector<int16_t> s(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(
            std::lround(level + amplitude * std::sin(2 * M_PI * 440 * i / rate)));
    return s;
}

}  // namespace

TEST(HighPass, DigitalSilenceStaysZero) {
    for (int16_t s : filtered(std::vector<int16_t>(rate, 0))) ASSERT_EQ(s, 0);
}

TEST(HighPass, TakesTheOffsetAwayAndKeepsTheTone) {
    const std::vector<int16_t> out = filtered(tone(8000, -850, 2));
    double sum = 0, peak = 0;
    for (size_t i = rate; i < out.size(); ++i) {
        sum += out[i];
        peak = std::max(peak, std::abs(double(out[i])));
    }
    EXPECT_NEAR(sum / rate, 0.0, 1.0);
    EXPECT_NEAR(peak, 8000, 80) << "440 Hz passes within 1 %";
}

TEST(HighPass, AfterTheMusicTheIdleChipSettlesToExactZero) {
    // The chip's output after a tune sits at some level, or wavers by one step around it.
    struct Case {
        int level;
        bool wavers;
    } cases[] = {{-850, false}, {850, false}, {-32768, false}, {32767, false},
                 {1, false},    {0, true},    {-851, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::vector<int16_t> in = tone(20000, 0, 0.5);
        for (int i = 0; i < rate; ++i)
            in.push_back(static_cast<int16_t>(c.level - (c.wavers && (i * 7919) % 11 < 3)));
        const std::vector<int16_t> out = filtered(in);
        for (size_t i = in.size() - rate / 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    }
}

TEST(HighPass, PiecesGiveTheSameSamplesAsOneCallAndFullScaleStepsClip) {
    // Full-scale steps either way: the output must clip, not wrap to the other sign.
    std::vector<int16_t> in = tone(12000, -850, 0.3);
    for (size_t i = 0; i < 4000; ++i) in.push_back((i / 500) % 2 ? 32767 : -32768);
    const std::vector<int16_t> whole = filtered(in);
    EXPECT_EQ(filtered(in, 1), whole);
    EXPECT_EQ(filtered(in, 1023), whole);
    for (size_t i = in.size() - 4000; i < in.size(); ++i) {
        if (std::abs(in[i] - in[i - 1]) != 65535) continue;
        EXPECT_EQ(whole[i], in[i] > 0 ? 32767 : -32768) << i;
    }
}
