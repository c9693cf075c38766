// radrender as a release maker runs it: our tune and small modules rendered to WAV and DRO
// in a temporary directory, the timer's rate in the capture, and its refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/music/music_test_support.h"
#include "tests/support/temp_folder.h"

namespace {

// What one run of radrender left: its exit code, or -1 if it did not exit normally, and all it
// wrote to stderr.
struct Outcome {
    int exit_code;
    std::string message;
};

// A file that cannot be opened gives an empty vector, not a failure, so callers check the size
// before they index.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian number from its highest byte down: 44h ACh 00h 00h becomes 0, 0, ACh and
// then AC44h, which is 44100. The caller makes sure that at + bytes lies within b.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// The samples of a 44100 Hz 16-bit mono WAV file as radrender writes it.
std::vector<int16_t> wav_samples(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    std::vector<int16_t> s;
    // The size test comes first because the later ones read up to byte 43. The data length must
    // equal all that follows the 44 header bytes, so a cut file or an extra chunk at the end is
    // rejected too.
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" || le(b, 22, 2) != 1 ||
        le(b, 24, 4) != 44100 || le(b, 34, 2) != 16 || le(b, 40, 4) != b.size() - 44) {
        // This marks the test as failed but does not stop it; the caller goes on with an empty
        // vector.
        ADD_FAILURE() << "not the WAV file expected: " << path;
        return s;
    }
    // The cast restores the sign: FFFFh is read as 65535 and becomes -1.
    for (size_t i = 44; i + 1 < b.size(); i += 2) s.push_back(static_cast<int16_t>(le(b, i, 2)));
    return s;
}

struct Capture {
    // Taken from the file's header, not summed from the delays, so it can be checked independently
    // of the key-on times.
    uint32_t length_ms = 0;
    std::vector<uint64_t> key_on_ms;  // times of the writes that key a channel on
};

Capture read_dro(const std::string& path) {
    const std::vector<uint8_t> d = read_file(path);
    Capture c;
    if (d.size() < 26 || std::string(d.begin(), d.begin() + 8) != "DBRAWOPL") {
        ADD_FAILURE() << "not a DRO capture: " << path;
        return c;
    }
    c.length_ms = le(d, 16, 4);
    // The file itself says which two codes mean a delay and how many registers its map lists; the
    // code and value pairs start right after that map.
    const uint8_t short_code = d[23], long_code = d[24], map_length = d[25];
    uint64_t ms = 0;
    for (size_t i = 26 + map_length; i + 1 < d.size(); i += 2) {
        if (d[i] == short_code) {
            // A short delay of byte n lasts n + 1 ms, so 0 means 1 ms and 255 means 256 ms. The
            // long form counts in steps of 256 ms: byte 1 means 512 ms.
            ms += d[i + 1] + 1u;
        } else if (d[i] == long_code) {
            ms += (d[i + 1] + 1u) * 256;
        } else {
            // What is no delay code is an index into the register map; its top bit is not part of
            // the index and is masked off.
            const uint8_t reg = d[26 + (d[i] & 0x7F)];
            // Registers B0h to B8h belong to the nine channels, and bit 20h is the key. Every
            // write with the bit set counts, even if the key was already down, so the modules
            // measured this way should hold plain notes.
            if (reg >= 0xB0 && reg <= 0xB8 && (d[i + 1] & 0x20)) c.key_on_ms.push_back(ms);
        }
    }
    return c;
}

class Radrender : public ::testing::Test {
   protected:
    // Must stay declared before dir_, which is initialized from it.
    TempFolder folder_{"radrender_test"};
    const std::string dir_ = folder_.string();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is handed to radrender.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }
    // Runs radrender with these arguments, without a shell.
    Outcome run(const std::vector<std::string>& args) const {
        const std::string err = path("stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Only stderr goes to the file; stdout stays that of the test program.
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(RADRENDER_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RADRENDER_PATH, argv.data());
            // Reached only if execv fails. _exit ends the child without running the test program's
            // exit handlers or flushing its copied buffers a second time; 127 matches no exit code
            // the tests expect.
            _exit(127);
        }
        int status = 0;
        // The child has to be finished before its stderr file is read, or the message could be
        // incomplete.
        waitpid(pid, &status, 0);
        const std::vector<uint8_t> text = read_file(err);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                std::string(text.begin(), text.end())};
    }
};

// A note on every line at speed 1: a key-on on every timer tick.
music_test::Module every_tick(bool slow_timer) {
    music_test::Module m;
    m.slow_timer = slow_timer;
    m.speed = 1;
    m.instruments = {music_test::test_instrument(0x10)};
    m.patterns = {{}};
    for (int line = 0; line < 64; ++line) m.patterns[0].push_back({line, 0, 9, 4, 1, 0, 0});
    return m;
}

}  // namespace

TEST_F(Radrender, OurTuneForAMinuteIsCenteredOnZeroAndHeard) {
    const Outcome o = run({MVK_TUNE_RAD, path("tune.wav"), "60"});
    ASSERT_EQ(o.exit_code, 0) << o.message;
    EXPECT_TRUE(o.message.empty()) << o.message;
    const std::vector<int16_t> s = wav_samples(path("tune.wav"));
    ASSERT_EQ(s.size(), 60u * 44100);
    double sum = 0, squares = 0;
    for (int16_t x : s) {
        sum += x;
        squares += double(x) * x;
    }
    // The limit is about 32.8 steps of a 16-bit sample. Silence would pass this check as well, so
    // the next one asks for an RMS above 1000, about 3 % of full scale.
    EXPECT_LT(std::abs(sum / s.size()), 0.001 * 32768) << "mean within 0.1 % of full scale";
    EXPECT_GT(std::sqrt(squares / s.size()), 1000.0);
}

TEST_F(Radrender, TicksComeAtThePitRateOfTheTunesTimer) {
    struct Case {
        bool slow_timer;
        // The divisors give 18.2065 Hz and 50.0055 Hz, so 600 seconds hold about 10,923.9 and
        // 30,003.3 ticks, against 10,920 and 30,000 at the rounded rates. The tolerance of 1.5
        // below tells them apart.
        double hz;  // 1193182 / divisor
    } cases[] = {{true, 1193182.0 / 65536}, {false, 1193182.0 / 23861}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slow_timer ? "slow timer" : "50 Hz");
        const std::string module = write("ticks.rad", every_tick(c.slow_timer).bytes());
        const Outcome o = run({module, path("ticks.dro"), "600"});
        ASSERT_EQ(o.exit_code, 0) << o.message;
        const Capture d = read_dro(path("ticks.dro"));
        EXPECT_NEAR(d.length_ms, 600000, 1);
        // Over ten minutes 18.2 Hz and 50 Hz would be off by four ticks or more.
        EXPECT_NEAR(double(d.key_on_ms.size()), 600 * c.hz, 1.5);
        // front() needs at least one entry. Its limit of 56 ms is just above one period of the
        // full divisor, 65536 / 1193182 s or 54.9 ms.
        ASSERT_FALSE(d.key_on_ms.empty());
        // The first tick comes within one standard period: a new divisor takes effect at the
        // next tick, as on the PIT.
        EXPECT_LE(d.key_on_ms.front(), 56u);
    }
}

TEST_F(Radrender, AfterTheLastNoteTheSoundEndsInExactZeros) {
    // A sustained note with a short release, keyed off after half a second, then silence.
    music_test::Module m;
    m.speed = 9;
    m.instruments = {{0x21, 0x21, 0x00, 0x10, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00}};
    m.patterns = {{{0, 0, 9, 4, 1, 0, 0}, {1, 0, 15, 0, 0, 0, 0}}};
    const Outcome o = run({write("short.rad", m.bytes()), path("short.wav"), "2.5"});
    ASSERT_EQ(o.exit_code, 0) << o.message;
    const std::vector<int16_t> s = wav_samples(path("short.wav"));
    ASSERT_EQ(s.size(), 110250u);
    int loud = 0;
    // The first 22050 samples are the half second before the key-off. Loud samples are counted,
    // not required throughout, because a wave keeps passing through zero.
    for (size_t i = 0; i < 22050; ++i) loud += std::abs(s[i]) > 2000;
    EXPECT_GT(loud, 1000);
    // Sample 66150 is at 1.5 s, which leaves the release a full second. ASSERT stops at the first
    // bad sample instead of reporting up to 44100 of them.
    for (size_t i = 66150; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << "sample " << i;
}

TEST_F(Radrender, RefusesWhatItCannotPlayOrWrite) {
    const std::string tune = MVK_TUNE_RAD;
    std::vector<uint8_t> v11 = every_tick(true).bytes();
    // Byte 16, right after the 16-byte signature, is the version; the rest of the module stays
    // valid, so only the version can be the reason.
    v11[16] = 0x11;
    std::vector<uint8_t> huge = every_tick(true).bytes();
    // The added zeros leave the signature and version intact, so the size alone is at fault.
    huge.resize(70000);
    const std::string text = write("readme.rad", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string newer = write("v11.rad", v11);
    const std::string large = write("huge.rad", huge);
    const std::string out = path("out.wav");
    // Mistakes on the command line end with 2, files that cannot be read, played or created with
    // 1. "nan" has its own case because it compares false with any limit, so a plain range check
    // can let it through.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{}, 2, "usage"},
        {{tune, out}, 2, "usage"},
        {{path("missing.rad"), out, "5"}, 1, "cannot read"},
        {{dir_, out, "5"}, 1, "a folder"},
        {{text, out, "5"}, 1, "not a RAD module"},
        {{newer, out, "5"}, 1, "not RAD 1.0 (version byte 11h"},
        {{large, out, "5"}, 1, "larger than 65535"},
        {{tune, path("out.mp3"), "5"}, 2, ".wav or .dro"},
        {{tune, out, "0"}, 2, "SECONDS"},
        {{tune, out, "-2"}, 2, "SECONDS"},
        {{tune, out, "ten"}, 2, "SECONDS"},
        {{tune, out, "5s"}, 2, "SECONDS"},
        {{tune, out, "3601"}, 2, "SECONDS"},
        {{tune, out, "nan"}, 2, "SECONDS"},
        {{tune, path("no/such/dir/out.wav"), "5"}, 1, "cannot create"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.exit_code, c.exit_code);
        EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output is left behind";
    }
}

TEST_F(Radrender, ABrokenModulePlaysAsSilenceAndEnds) {
    // A header and nothing else: no instruments, no orders, no patterns.
    std::vector<uint8_t> bare = every_tick(true).bytes();
    // 18 bytes are the signature, the version and the flags. The output must still have the full
    // length asked for, 3 seconds of zeros.
    bare.resize(18);
    const Outcome wav = run({write("bare.rad", bare), path("bare.wav"), "3"});
    ASSERT_EQ(wav.exit_code, 0) << wav.message;
    const std::vector<int16_t> s = wav_samples(path("bare.wav"));
    EXPECT_EQ(s.size(), 3u * 44100);
    for (int16_t x : s) ASSERT_EQ(x, 0);
}
