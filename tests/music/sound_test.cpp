// The host's sound devices: the OPL2 card model and its timers, the settings from the
// environment, our tune rendered to WAV through the chip emulator, and the DRO capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "machine/host/audio.h"
#include "machine/host/dro_capture.h"
#include "machine/host/host_machine.h"
#include "machine/host/opl2_card.h"
#include "machine/machine.h"
#include "music/music.h"
#include "platform/dos_services.h"
#include "tests/music/music_test_support.h"

namespace {

// The chip is reached through two ports: the first write selects a register, the second gives its
// value. The order matters, because the data goes to whichever register was selected last.
void card_write(uint8_t reg, uint8_t value) {
    port_out(opl_index_port, reg);
    port_out(opl_data_port, value);
}

// Reading the index port gives the status byte, not the selected index: bit 7 is the IRQ flag, bit
// 6 timer 1, bit 5 timer 2. The low bits read 06h on an OPL2.
uint8_t status() {
    return port_in(opl_index_port);
}

// The process id keeps test processes that run at the same time from sharing a file.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "/" + name + "." + std::to_string(getpid());
}

// A file that can't be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian number by starting at its highest byte: the bytes 34h 12h give 12h, then
// 1234h. The result holds at most four bytes, and the caller makes sure that `at + bytes` lies
// inside the vector.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0, bits = 0;
    std::vector<int16_t> samples;
};

// Accepts only the plain layout with a 44-byte header, where the samples follow at once. A file of
// another kind is reported as a failure and comes back with no samples, which the callers' length
// checks then catch too.
Wav read_wav(const std::string& path) {
    const std::vector<uint8_t> b = read_bytes(path);
    Wav w;
    // The size is tested first, since the two strings are built from the first 16 bytes.
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt ") {
        ADD_FAILURE() << "not a WAV file: " << path;
        return w;
    }
    w.channels = static_cast<uint16_t>(le(b, 22, 2));
    w.rate = le(b, 24, 4);
    w.bits = static_cast<uint16_t>(le(b, 34, 2));
    const uint32_t data = le(b, 40, 4);
    // Both sizes must agree with the real file length, so a header that was not completed at the
    // end of the run fails here. The RIFF size leaves out its own first 8 bytes, the data size the
    // whole header.
    EXPECT_EQ(data, b.size() - 44) << "data size in the header";
    EXPECT_EQ(le(b, 4, 4), b.size() - 8) << "RIFF size in the header";
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        w.samples.push_back(static_cast<int16_t>(le(b, i, 2)));
    return w;
}

// The functions passed to headless::run take no arguments, so the tests hand them the file paths
// here and must set these before the run.
std::string g_wav, g_dro;

}  // namespace

// --- the card ------------------------------------------------------------------------------

class Card : public ::testing::Test {
   protected:
    // Each card test begins on a reset machine; the first status check below depends on no timer
    // flag being left over.
    void SetUp() override { headless::reset(headless::Options{}); }
};

TEST_F(Card, TimerFlagsAsTheCardTestAndOtherProgramsSeeThem) {
    EXPECT_EQ(status(), 0x06);
    // The timers count up from the preset and overflow past FFh, so FFh means one count. That is
    // 80 us for timer 1, well inside the 1 ms wait.
    card_write(0x02, 0xFF);
    card_write(0x04, 0x21);  // timer 1 unmasked and started, timer 2 masked
    delay_ms(1);
    // C6h is the IRQ flag 80h, timer 1's flag 40h and the constant 06h.
    EXPECT_EQ(status(), 0xC6);
    EXPECT_EQ(status(), 0xC6) << "a status read clears nothing";
    // With bit 7 set the other bits of this write are ignored. The start bit is therefore not
    // cleared, and the flag returns within the next millisecond.
    card_write(0x04, 0x80);
    EXPECT_EQ(status(), 0x06) << "IRQ reset clears the flags";
    delay_ms(1);
    EXPECT_EQ(status(), 0xC6) << "the timer runs on after a reset";
    // Both mask bits set and both start bits clear. The status is already C6h here, so this also
    // shows that masking takes a raised flag down.
    card_write(0x04, 0x60);
    delay_ms(5);
    EXPECT_EQ(status(), 0x06) << "masked and stopped";

    // Timer 2 counts in steps of 320 us, so one count still ends within 1 ms. Its flag gives 80h +
    // 20h + 06h = A6h.
    card_write(0x03, 0xFF);
    card_write(0x04, 0x42);  // timer 2 started, timer 1 masked
    delay_ms(1);
    EXPECT_EQ(status(), 0xA6);
    card_write(0x04, 0x22);  // timer 2 masked: its flag goes and stays off
    delay_ms(5);
    EXPECT_EQ(status(), 0x06);

    // Stops both timers and lowers their flags first, so that the long count starts from a known
    // state.
    card_write(0x04, 0x60);
    card_write(0x02, 0x00);  // 256 counts of 80 us: 20.48 ms
    card_write(0x04, 0x01);
    // The two waits stand on either side of the overflow: nothing at 20 ms, the flag at 21 ms.
    delay_ms(20);
    EXPECT_EQ(status(), 0x06);
    delay_ms(1);
    EXPECT_EQ(status(), 0xC6);
    EXPECT_EQ(port_in(opl_data_port), 0xFF) << "registers are write-only";
}

// Listeners are plain functions without a context argument, so what they hear is gathered in a
// global. Each test that uses it clears it first.
std::vector<std::pair<uint8_t, uint8_t>> g_heard;
void listen(uint64_t, uint8_t reg, uint8_t value) {
    g_heard.push_back({reg, value});
}

// A listener gets register and value pairs, timer control included, and not the index writes by
// themselves. The last write comes after the listener is removed: it is missing from the heard
// list but still reaches the register file, where A3h changes from 41h to 42h.
TEST_F(Card, PassesEveryRegisterWriteOnAndKeepsTheRegisterFile) {
    g_heard.clear();
    opl2_card_add_listener(listen);
    card_write(0xA3, 0x41);
    card_write(0x04, 0x80);
    port_out(opl_index_port, 0xB3);
    port_out(opl_data_port, 0x32);
    port_out(opl_data_port, 0x12);  // the index stays selected
    opl2_card_remove_listener(listen);
    card_write(0xA3, 0x42);
    EXPECT_EQ(g_heard, (std::vector<std::pair<uint8_t, uint8_t>>{
                           {0xA3, 0x41}, {0x04, 0x80}, {0xB3, 0x32}, {0xB3, 0x12}}));
    EXPECT_EQ(opl2_card_register(0xB3), 0x12);
    EXPECT_EQ(opl2_card_register(0xA3), 0x42);
}

// With no card the bus reads FFh, which has both timer flags set at once, unlike any status
// checked above. The write reaches no listener either.
TEST(CardAbsent, ReadsFFAndTakesNoWrites) {
    headless::Options o;
    o.card_present = false;
    headless::reset(o);
    g_heard.clear();
    opl2_card_add_listener(listen);
    card_write(0x04, 0x21);
    opl2_card_remove_listener(listen);
    EXPECT_FALSE(opl2_card_present());
    EXPECT_EQ(status(), 0xFF);
    EXPECT_TRUE(g_heard.empty());
}

// --- settings -------------------------------------------------------------------------------

TEST(SoundSettings, FromTheEnvironment) {
    // An unset variable means the same as "auto". A value that can't be used, including "wav:"
    // with no path after it, turns the output off and leaves a message in `problem`.
    struct Case {
        const char* audio;  // nullptr: unset
        SoundOutput output;
        const char* wav;
        bool problem;
    } cases[] = {
        {nullptr, SoundOutput::device, "", false},
        {"auto", SoundOutput::device, "", false},
        {"none", SoundOutput::none, "", false},
        {"wav:/tmp/x.wav", SoundOutput::wav, "/tmp/x.wav", false},
        {"wav:", SoundOutput::none, "", true},
        {"loud", SoundOutput::none, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio ? c.audio : "unset");
        if (c.audio)
            setenv("INSTALLER_AUDIO", c.audio, 1);
        else
            unsetenv("INSTALLER_AUDIO");
        // Made anew for each case, so a message from one row can't count for the next.
        std::string problem;
        const SoundSettings s = sound_settings_from_environment(&problem);
        EXPECT_EQ(s.output, c.output);
        EXPECT_EQ(s.wav_path, c.wav);
        EXPECT_EQ(!problem.empty(), c.problem) << problem;
    }
    // Variables belong to the whole process and are removed again, so that later tests see the
    // defaults.
    unsetenv("INSTALLER_AUDIO");
    setenv("INSTALLER_OPL_CAPTURE", "/tmp/c.dro", 1);
    std::string problem;
    EXPECT_EQ(sound_settings_from_environment(&problem).capture_path, "/tmp/c.dro");
    unsetenv("INSTALLER_OPL_CAPTURE");

    // An unknown card name also leaves a message, but falls back to a card being present, whereas
    // an unknown audio value falls back to no output.
    struct CardCase {
        const char* value;
        bool present;
        bool problem;
    } cards[] = {{nullptr, true, false},
                 {"opl2", true, false},
                 {"none", false, false},
                 {"sb16", true, true}};
    for (const CardCase& c : cards) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("INSTALLER_CARD", c.value, 1);
        else
            unsetenv("INSTALLER_CARD");
        EXPECT_EQ(sound_card_from_environment(&problem), c.present);
        EXPECT_EQ(!problem.empty(), c.problem);
    }
    unsetenv("INSTALLER_CARD");
}

// Polls `what` for up to five seconds.
template <typename Condition>
bool comes_true(Condition what) {
    // 500 tries of 10 ms each. The wait is in real time because the audio device is opened and
    // closed beside the program. The last call after the loop catches a change during the final
    // sleep.
    for (int i = 0; i < 500; ++i) {
        if (what()) return true;
        usleep(10000);
    }
    return what();
}

// A note on channel 0: a plain sine that sustains while the key is on and fades when let go.
void set_up_note() {
    // Channel 0 uses operator offsets 0 (modulator) and 3 (carrier), hence the register pairs. The
    // key-on in B0h is left to the caller, because the tests need a set-up note that does not
    // sound yet.
    card_write(0x20, 0x21);  // sustain, multiple 1
    card_write(0x23, 0x21);
    card_write(0x40, 0x3F);  // modulator silent
    card_write(0x43, 0x00);  // carrier at full level
    card_write(0x60, 0xF4);
    card_write(0x63, 0xF4);
    card_write(0x80, 0x0F);  // sustain at full, fast release
    card_write(0x83, 0x0F);
    // The low eight bits of the frequency number. B0h adds the rest: 32h is key-on 20h, block 4
    // and high bits 2, so the number is 244h = 580 and the pitch 580 * 49716 / 65536, about 440
    // Hz. 12h is the same without the key-on.
    card_write(0xA0, 0x44);
}

TEST(SoundDevice, OpensBesideTheProgramAndIdlesWhileTheCardIsSilent) {
    headless::reset(headless::Options{});
    // SDL reads this variable when its audio starts, so it has to be set before sound_start. A
    // driver that doesn't exist makes the opening fail, and the program must carry on regardless.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    sound_start(SoundSettings{});
    card_write(0xB0, 0x32);  // a write with nothing to play it
    usleep(200000);
    EXPECT_FALSE(sound_device_open());
    sound_stop();

    // SDL's dummy driver opens without any sound hardware, so this part runs on any host.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    sound_start(SoundSettings{});
    ASSERT_TRUE(comes_true(sound_device_open));
    // Nothing sounds: after a second of silence the device is let go of.
    EXPECT_TRUE(comes_true([] { return sound_output_idle() && !sound_device_open(); }));
    set_up_note();
    usleep(50000);
    EXPECT_FALSE(sound_device_open()) << "only a key-on wakes the output";
    card_write(0xB0, 0x32);
    // Checked without polling: the key-on ends the idle state within the port write itself, while
    // the device opens some time later.
    EXPECT_FALSE(sound_output_idle());
    EXPECT_TRUE(comes_true(sound_device_open));
    sound_stop();
    EXPECT_FALSE(sound_device_open());
    unsetenv("SDL_AUDIODRIVER");
}

// The WAV output idles the same way; what it writes meanwhile is silence, and the next note
// begins from that silence as it does on a card that was never idle.
void note_idle_note() {
    // The timeline is one note from 0 to 300 ms, 2000 ms of fade and silence, then the same note
    // from 2300 to 2600 ms. The exit code carries the two idle checks back to the test.
    SoundSettings s;
    s.output = SoundOutput::wav;
    s.wav_path = g_wav;
    sound_start(s);
    set_up_note();
    card_write(0xB0, 0x32);
    delay_ms(300);
    card_write(0xB0, 0x12);  // key off: the note fades out
    delay_ms(2000);
    card_write(0xA0, 0x44);  // renders up to now, and is no note
    // Sampled before the second key-on, which ends the idle state.
    const bool idled = sound_output_idle();
    card_write(0xB0, 0x32);
    const bool woke = !sound_output_idle();
    delay_ms(300);
    end_program(idled && woke ? 0 : 9);
}

TEST(SoundRun, AfterIdlingTheNextNoteStartsFromSilence) {
    g_wav = temp_path("idle.wav");
    const headless::Result r = headless::run(note_idle_note, headless::Options{});
    ASSERT_EQ(r.exit_code, 0) << "idled after the fade and woke at the key-on";
    const Wav w = read_wav(g_wav);
    // 300 + 2000 + 300 ms. This has to hold before the loops below index into the samples.
    ASSERT_NEAR(w.samples.size() / 44100.0, 2.6, 0.01);
    // The first note starts at 0 s on a fresh chip, the second at 2.3 s after idling.
    const size_t first = 0, second = 2300 * 44100 / 1000;
    // The whole second before the resume must be exactly zero. Sample 101430 is the second note's
    // first, so this covers 57330 to 101429.
    for (size_t i = second - 44100; i < second; ++i) ASSERT_EQ(w.samples[i], 0) << i;
    // A click shows as a big difference between neighbouring samples. The first sample is taken as
    // a step from zero, so a note that starts away from silence counts as well.
    auto largest_step = [&](size_t from, size_t count) {
        int largest = std::abs(w.samples[from]);  // the step from the silence before
        for (size_t i = from + 1; i < from + count; ++i)
            largest = std::max(largest, std::abs(w.samples[i] - w.samples[i - 1]));
        return largest;
    };
    // Walks back from the second note to the last sample that isn't zero, which is where the first
    // note's release ends.
    size_t last_heard = second - 1;
    while (last_heard > 0 && w.samples[last_heard] == 0) --last_heard;
    EXPECT_GT(last_heard, 300 * 44100 / 1000u) << "the first note's release is heard";
    EXPECT_LT(std::abs(w.samples[last_heard]), 64) << "it fades out before the output idles";
    EXPECT_LT(std::abs(w.samples[second]), 64) << "no jump at the resume";
    // Compares the first 10 ms of both notes. The second may be a quarter steeper plus 16: if the
    // first's largest step is 400, up to 516 passes.
    EXPECT_LE(largest_step(second, 441), largest_step(first, 441) * 5 / 4 + 16);
    double sum = 0;
    // The effective level over 100 ms. The sum is a double because 4410 squared 16-bit samples can
    // exceed 32 bits.
    for (size_t i = second; i < second + 4410; ++i) sum += double(w.samples[i]) * w.samples[i];
    EXPECT_GT(std::sqrt(sum / 4410), 1000.0) << "the second note sounds";
    unlink(g_wav.c_str());
}

// --- whole runs: the tune to WAV, the capture ------------------------------------------------

void play_tune_to_wav() {
    SoundSettings s;
    s.output = SoundOutput::wav;
    s.wav_path = g_wav;
    s.capture_path = g_dro;
    // Comes before the music starts, so that the files also hold the card test's register writes
    // and its 80 ms.
    sound_start(s);
    music_hook_timer();
    music_play_module(music_module);
    delay_ms(12000);
    end_program(0);  // the exit hooks finish the files
}

TEST(SoundRun, OurTuneSoundsWithoutClippingAndTheCaptureMatchesThePorts) {
    g_wav = temp_path("tune.wav");
    g_dro = temp_path("tune.dro");
    headless::Options o;
    // Keeps the port writes of the run, against which the capture is compared at the end.
    o.record_ports = true;
    const headless::Result r = headless::run(play_tune_to_wav, o);
    ASSERT_EQ(r.exit_code, 0);

    const Wav w = read_wav(g_wav);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 16);
    EXPECT_NEAR(w.samples.size() / 44100.0, 12.08, 0.1);  // with the card test's 80 ms
    // Each second after the intro's first is heard, none reaches full scale for long.
    int longest_clip = 0, run = 0;
    for (int16_t s : w.samples) {
        // Counts full-scale samples in a row and starts again at any lower one. One or two
        // together pass, three fail.
        run = (s >= 32767 || s <= -32767) ? run + 1 : 0;
        longest_clip = std::max(longest_clip, run);
    }
    EXPECT_LT(longest_clip, 3);
    for (size_t second = 1; second < 12; ++second) {
        double sum = 0;
        for (size_t i = second * 44100; i < (second + 1) * 44100 && i < w.samples.size(); ++i)
            sum += double(w.samples[i]) * w.samples[i];
        EXPECT_GT(std::sqrt(sum / 44100), 500.0) << "second " << second;
    }

    // The capture: header, then the same register writes as reached the ports, in time.
    const std::vector<uint8_t> d = read_bytes(g_dro);
    // The fixed header takes 26 bytes, so every header field read below is inside the file.
    ASSERT_GT(d.size(), 26u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 8), "DBRAWOPL");
    EXPECT_EQ(le(d, 8, 2), 2u);
    EXPECT_EQ(le(d, 10, 2), 0u);
    EXPECT_EQ(d[20], 0);  // OPL2
    EXPECT_EQ(d[21], 0);
    EXPECT_EQ(d[22], 0);
    // Each entry is a pair of bytes, and the first is either an index into the register map or one
    // of two delay codes. The codes must lie beyond the map, or a delay could be mistaken for a
    // register.
    const uint8_t short_code = d[23], long_code = d[24], map_length = d[25];
    ASSERT_LE(map_length, 128);
    EXPECT_GE(short_code, map_length);
    EXPECT_GE(long_code, map_length);
    const size_t data = 26 + map_length;
    // The header counts pairs, not bytes, and nothing may follow the last pair.
    ASSERT_EQ(d.size(), data + 2 * le(d, 12, 4));
    struct Timed {
        uint64_t ms;
        uint8_t reg, value;
    };
    std::vector<Timed> captured;
    uint64_t ms = 0;
    for (size_t i = data; i + 1 < d.size(); i += 2) {
        // Delays are stored less one, and the long ones in units of 256 ms: a short 9 is 10 ms, a
        // long 2 is 768 ms. They add up to the time stamp of the next write.
        if (d[i] == short_code)
            ms += d[i + 1] + 1u;
        else if (d[i] == long_code)
            ms += (d[i + 1] + 1u) * 256;
        else
            captured.push_back({ms, d[26 + (d[i] & 0x7F)], d[i + 1]});
    }
    EXPECT_NEAR(double(ms), double(le(d, 16, 4)), 1.0);
    EXPECT_NEAR(double(ms), 12080.0, 5.0);

    std::vector<music_test::OplWrite> ported = music_test::opl_trace(r.ports);
    std::vector<Timed> expected;
    for (const music_test::OplWrite& x : ported) {
        // The capture leaves out writes to registers that the chip doesn't have, so the port trace
        // is filtered in the same way before the two are compared.
        const uint8_t g = x.reg & opl_group_mask, slot = x.reg & 0x1F;
        // The operator offsets run to 15h with gaps: in each block of eight only the first six
        // exist. Offset 0Dh gives 5 and is kept, 0Eh gives 6 and is dropped.
        const bool op = (g == opl_operator_flags || g == opl_operator_level ||
                         g == opl_attack_decay || g == opl_wave_select ||
                         (g == opl_sustain_release && x.reg <= opl_sustain_release + 0x15)) &&
                        slot <= 0x15 && (slot & 7) < 6;
        // Channel registers exist for nine channels, offsets 0 to 8.
        const bool ch = (x.reg >= opl_frequency_low && x.reg <= opl_frequency_low + 8) ||
                        (x.reg >= opl_key_block && x.reg <= opl_key_block + 8) ||
                        (x.reg >= opl_feedback_connection && x.reg <= opl_feedback_connection + 8);
        if (op || ch || x.reg == opl_test ||
            (x.reg >= opl_timer1_preset && x.reg <= opl_timer_control) ||
            x.reg == opl_note_select || x.reg == opl_rhythm)
            expected.push_back({x.time_us / 1000, x.reg, x.value});
    }
    // The loop indexes both lists with one counter, so they must be equally long.
    ASSERT_EQ(captured.size(), expected.size());
    int key_ons = 0;
    for (size_t i = 0; i < captured.size(); ++i) {
        ASSERT_EQ(captured[i].reg, expected[i].reg) << i;
        ASSERT_EQ(captured[i].value, expected[i].value) << i;
        // Port times are cut down to whole milliseconds, so the two clocks may differ by one.
        ASSERT_NEAR(double(captured[i].ms), double(expected[i].ms), 1.0) << i;
        // Bit 5 of B0h to B8h is the key-on. Counting these makes sure that the matching lists
        // hold a played tune and not just the set-up writes.
        if (captured[i].reg >= 0xB0 && captured[i].reg <= 0xB8 && (captured[i].value & 0x20))
            ++key_ons;
    }
    EXPECT_GT(key_ons, 100);
    unlink(g_wav.c_str());
    unlink(g_dro.c_str());
}

void start_without_card() {
    SoundSettings s;
    s.output = SoundOutput::wav;
    s.wav_path = g_wav;
    sound_start(s);
    music_hook_timer();
    // Without a card the start must return 1 and leave no music playing, even after three seconds.
    const uint8_t status = music_play_module(music_module);
    delay_ms(3000);
    end_program(status == 1 && !music_is_playing() ? 0 : 9);
}

TEST(SoundRun, WithoutACardTheStartGoesOnSilently) {
    g_wav = temp_path("silent.wav");
    headless::Options o;
    o.card_present = false;
    const headless::Result r = headless::run(start_without_card, o);
    EXPECT_EQ(r.exit_code, 0);
    // The missing card must not cause any message to the user.
    EXPECT_TRUE(r.stdout_bytes.empty() && r.stderr_bytes.empty());
    const Wav w = read_wav(g_wav);
    // The output still runs for the whole time, the 80 ms of the card test included, and holds
    // nothing but zeros.
    EXPECT_NEAR(w.samples.size() / 44100.0, 3.08, 0.05);
    for (int16_t s : w.samples) ASSERT_EQ(s, 0);
    unlink(g_wav.c_str());
}
