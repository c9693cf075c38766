// The host's VGA DAC model at its ports, on the headless machine.
#include "machine/host/vga_dac.h"

#include <gtest/gtest.h>

#include <array>

#include "machine/host/headless.h"
#include "machine/machine.h"

namespace {

std::array<uint8_t, 3> entry(int e) {
    auto dac = headless::snapshot().dac;
    return {dac[e * 3], dac[e * 3 + 1], dac[e * 3 + 2]};
}
using Rgb = std::array<uint8_t, 3>;

TEST(VgaDac, IndexRegistersAndComponentCounters) {
    headless::reset(headless::Options{});
    EXPECT_EQ(port_in(vga_dac_read_index_port), 0x00);  // write mode

    // Writes: all three components land together, then the index moves on; six bits each.
    const Rgb before10 = entry(10), before30 = entry(30);
    port_out(vga_dac_write_index_port, 10);
    port_out(vga_dac_data_port, 1);
    port_out(vga_dac_data_port, 2);
    EXPECT_EQ(entry(10), before10);  // not yet
    port_out(vga_dac_data_port, 0xFF);
    EXPECT_EQ(entry(10), (Rgb{1, 2, 63}));
    for (uint8_t v : {4, 5, 6}) port_out(vga_dac_data_port, v);
    EXPECT_EQ(entry(11), (Rgb{4, 5, 6}));
    EXPECT_EQ(port_in(vga_dac_write_index_port), 12);

    // A new write index starts the components over.
    port_out(vga_dac_write_index_port, 30);
    port_out(vga_dac_data_port, 9);
    port_out(vga_dac_write_index_port, 31);
    for (uint8_t v : {7, 8, 9}) port_out(vga_dac_data_port, v);
    EXPECT_EQ(entry(30), before30);
    EXPECT_EQ(entry(31), (Rgb{7, 8, 9}));

    // Reads: red, green, blue, then the next entry; the state says read mode.
    port_out(vga_dac_read_index_port, 10);
    EXPECT_EQ(port_in(vga_dac_read_index_port), 0x03);
    uint8_t got[6];
    for (uint8_t& g : got) g = port_in(vga_dac_data_port);
    EXPECT_EQ((std::array<uint8_t, 6>{got[0], got[1], got[2], got[3], got[4], got[5]}),
              (std::array<uint8_t, 6>{1, 2, 63, 4, 5, 6}));
    port_out(vga_dac_read_index_port, 10);
    port_in(vga_dac_data_port);
    port_out(vga_dac_read_index_port, 31);  // again from red
    EXPECT_EQ(port_in(vga_dac_data_port), 7);

    // The index wraps from 255 to 0.
    port_out(vga_dac_write_index_port, 255);
    for (uint8_t v : {1, 1, 1, 2, 2, 2}) port_out(vga_dac_data_port, v);
    EXPECT_EQ(entry(255), (Rgb{1, 1, 1}));
    EXPECT_EQ(entry(0), (Rgb{2, 2, 2}));
}

TEST(VgaDac, TextModeColoursAtPowerOn) {
    headless::reset(headless::Options{});
    // The entries the sixteen text colours show through.
    EXPECT_EQ(entry(0x14), (Rgb{42, 21, 0}));  // brown
    EXPECT_EQ(entry(7), (Rgb{42, 42, 42}));
    EXPECT_EQ(entry(0x38), (Rgb{21, 21, 21}));
    EXPECT_EQ(entry(0x3C), (Rgb{63, 21, 21}));
    EXPECT_EQ(entry(0x3F), (Rgb{63, 63, 63}));
}

TEST(VgaDac, RetraceAtSeventyHertzWithoutBusyPolling) {
    headless::reset(headless::Options{});
    // A single read does not wait.
    uint64_t t0 = headless::snapshot().virtual_us;
    uint8_t first = port_in(vga_input_status_1_port) & vga_vertical_retrace_bit;
    EXPECT_EQ(headless::snapshot().virtual_us, t0);
    // Polling: each read sees the bit change, the clock moving to the change.
    std::vector<uint64_t> rises, falls;
    uint8_t last = first;
    for (int i = 0; i < 282; ++i) {
        uint8_t bit = port_in(vga_input_status_1_port) & vga_vertical_retrace_bit;
        ASSERT_NE(bit, last) << "read " << i;
        uint64_t now = headless::snapshot().virtual_us;
        (bit ? rises : falls).push_back(now);
        last = bit;
    }
    ASSERT_GE(rises.size(), 140u);
    // 140 frames in 140 / 70.086 s; the retrace a twentieth of each.
    double period = static_cast<double>(rises[140] - rises[0]) / 140;
    EXPECT_NEAR(period, 1e6 / 70.086, 0.5);
    size_t f = falls[0] > rises[0] ? 0 : 1;
    EXPECT_NEAR(static_cast<double>(falls[f] - rises[0]), 1e6 / 70.086 / 20, 2);
    for (uint64_t t : rises) EXPECT_TRUE(vga_in_vertical_retrace(t));
}

}  // namespace
