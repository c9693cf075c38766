// Start-up on the headless machine in virtual time, as the palette sees it: saved, set black,
// the title picture drawn in the dark, then 64 retraces of fade-in.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/startup.h"
#include "machine/host/headless.h"
#include "machine/host/host_machine.h"
#include "machine/host/vga_dac.h"
#include "machine/machine.h"
#include "screen/crunched.h"
#include "screen/images.h"
#include "tests/screen/dac_traffic.h"

namespace {

using Dac = std::array<uint8_t, 768>;

std::array<uint8_t, 4000> title_alone() {
    headless::reset(headless::Options{});
    draw_crunched(title_picture, title_picture_offset);
    return headless::snapshot().video;
}

TEST(StartUp, TitleIsDrawnInTheDarkThenFadesInOver64Retraces) {
    headless::Options options;
    options.record_ports = true;  // no keys: the run ends waiting for Enter at the title
    headless::Result at_title = headless::run(run_installer, options);
    ASSERT_TRUE(at_title.starved);
    auto ops = dac_traffic::operations(at_title.ports);
    ASSERT_EQ(dac_traffic::kinds(ops), "sb" + std::string(64, 'f'));
    Dac saved;
    vga_default_palette(saved.data());
    EXPECT_EQ(at_title.dac, saved);
    EXPECT_EQ(at_title.video, title_alone());
    uint64_t frames = vga_frame_index(ops[65].start_us) - vga_frame_index(ops[2].start_us) + 1;
    EXPECT_EQ(frames, 64u);

    // Stopped just before the first step of the fade: the picture is all there, the DAC black.
    options.max_virtual_us = ops[2].start_us - 1;
    headless::Result before_fade = headless::run(run_installer, options);
    ASSERT_TRUE(before_fade.starved);
    EXPECT_EQ(before_fade.video, title_alone());
    EXPECT_EQ(before_fade.dac, Dac{});
}

// A keyboard that types Enter at the first timer tick that finds the DAC part-way through a
// fade (neither the BIOS palette nor black), so the key is in the buffer before the title's
// line read begins.
InterruptVector bios_timer_vector;
bool enter_typed = false;

bool type_enter_mid_fade() {
    if (!enter_typed) {
        uint8_t dac[768], bios[768];
        vga_dac_read_all(dac);
        vga_default_palette(bios);
        bool black = true;
        for (uint8_t v : dac) black = black && v == 0;
        if (!black && memcmp(dac, bios, sizeof dac) != 0) {
            headless::push_key(headless::key_enter);
            enter_typed = true;
        }
    }
    return true;  // the BIOS keeps its tick
}

void run_installer_typing_enter_in_the_fade() {
    disable_interrupts();
    bios_timer_vector = get_interrupt_vector(0x08);
    set_interrupt_vector(0x08, timer_entry_vector(type_enter_mid_fade, &bios_timer_vector));
    enable_interrupts();
    run_installer();
}

TEST(StartUp, EnterTypedDuringTheFadeInEndsTheWaitOnceTheFadeIsDone) {
    headless::Options options;
    options.record_ports = true;
    // Only Esc is scripted, for the menu: a lost Enter leaves the title waiting for ever.
    options.keys = {headless::key_esc};
    headless::Result r = headless::run(run_installer_typing_enter_in_the_fade, options);
    ASSERT_EQ(r.exit_code, 0);
    auto ops = dac_traffic::operations(r.ports);
    // Save, black, fade in, fade out, black, fade in (the menu), and at the end the saved
    // palette written back.
    std::string f64(64, 'f');
    ASSERT_EQ(dac_traffic::kinds(ops), "sb" + f64 + f64 + "b" + f64 + "r");
    EXPECT_EQ(std::memcmp(ops.back().written, ops[0].read, 768), 0);
    // The fade-out follows the fade-in at once: within two frames.
    uint64_t last_in = vga_frame_index(ops[65].start_us);
    uint64_t first_out = vga_frame_index(ops[66].start_us);
    EXPECT_LE(first_out - last_in, 2u);
    EXPECT_EQ(ops[66].read[63][0], 63);  // it starts from the full palette
}

// Ctrl-Break raised from the timer at a chosen point of the change-over from the title to the
// menu: part-way through the fade-out, with the DAC all black between the fades, or part-way
// through the menu's fade-in. The break is taken at the next console call.
enum class BreakPoint { fading_out, black, fading_in };
BreakPoint break_point;
int fade_phase = 0;  // 0 title fading in, 1 title shown in full, 2 faded out, 3 break raised

bool break_between_the_fades() {
    uint8_t dac[768], bios[768];
    vga_dac_read_all(dac);
    vga_default_palette(bios);
    bool black = true;
    for (uint8_t v : dac) black = black && v == 0;
    const bool full = memcmp(dac, bios, sizeof dac) == 0;
    bool raise = false;
    if (fade_phase == 0 && full) fade_phase = 1;
    if (fade_phase == 1 && !full) {
        raise = !black && break_point == BreakPoint::fading_out;
        if (black) fade_phase = 2;
    }
    if (fade_phase == 2 && !black)
        raise = break_point == BreakPoint::fading_in;
    else if (fade_phase == 2)
        raise = break_point == BreakPoint::black;
    if (raise) {
        host_raise_break();
        fade_phase = 3;
    }
    return true;
}

void run_installer_with_a_break(BreakPoint where) {
    break_point = where;
    disable_interrupts();
    bios_timer_vector = get_interrupt_vector(0x08);
    set_interrupt_vector(0x08, timer_entry_vector(break_between_the_fades, &bios_timer_vector));
    enable_interrupts();
    run_installer();
}

TEST(StartUp, CtrlBreakBetweenTheTitleAndTheMenuLeavesTheSavedPalette) {
    const struct {
        const char* name;
        void (*program)();
    } cases[] = {
        {"fading out", [] { run_installer_with_a_break(BreakPoint::fading_out); }},
        {"black between the fades", [] { run_installer_with_a_break(BreakPoint::black); }},
        {"fading in", [] { run_installer_with_a_break(BreakPoint::fading_in); }},
    };
    Dac saved;
    vga_default_palette(saved.data());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        headless::Options options;
        options.keys = {headless::key_enter};
        headless::Result r = headless::run(c.program, options);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.dac, saved);
    }
}

}  // namespace
