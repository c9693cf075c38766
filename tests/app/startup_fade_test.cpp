// Start-up on the headless machine in virtual time, as the palette sees it: saved, set black,
// the title picture drawn in the dark, then 64 retraces of fade-in.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/startup.h"
#include "machine/host/headless.h"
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
    // Save, black, fade in, fade out, black, fade in (the menu).
    std::string f64(64, 'f');
    ASSERT_EQ(dac_traffic::kinds(ops), "sb" + f64 + f64 + "b" + f64);
    // The fade-out follows the fade-in at once: within two frames.
    uint64_t last_in = vga_frame_index(ops[65].start_us);
    uint64_t first_out = vga_frame_index(ops[66].start_us);
    EXPECT_LE(first_out - last_in, 2u);
    EXPECT_EQ(ops[66].read[63][0], 63);  // it starts from the full palette
}

}  // namespace
