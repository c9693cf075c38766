// The port dispatch of the host machine: ranges registered over ranges, the card's lock-free
// ports, the fixed status answer and what recording sees of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "machine/host/headless.h"
#include "machine/host/host_internal.h"
#include "machine/host/opl2_card.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t test_port = 0x300;
int reads_seen = 0;
uint8_t answer_a(uint16_t port) {
    ++reads_seen;
    return static_cast<uint8_t>(port & 0x0F);
}
uint8_t answer_b(uint16_t) {
    ++reads_seen;
    return 0xB0;
}

void card_write(uint8_t reg, uint8_t value) {
    port_out(opl_index_port, reg);
    port_out(opl_data_port, value);
}

}  // namespace

TEST(PortDispatch, LaterRangesWinAndEmptyPortsReadFF) {
    headless::reset({});
    host_register_ports(test_port, test_port + 7, answer_a, nullptr);
    host_register_ports(test_port + 2, test_port + 3, answer_b, nullptr);
    EXPECT_EQ(port_in(test_port + 1), 0x01);
    EXPECT_EQ(port_in(test_port + 2), 0xB0);
    EXPECT_EQ(port_in(test_port + 3), 0xB0);
    EXPECT_EQ(port_in(test_port + 4), 0x04);
    EXPECT_EQ(port_in(test_port + 8), 0xFF);
    EXPECT_EQ(port_in(0xFFFF), 0xFF);
    port_out(test_port + 9, 0x12);  // nobody there: no harm
}

TEST(PortDispatch, TheFixedStatusGivesWayToANewHandlerAndToRecording) {
    headless::Options recorded;
    recorded.record_ports = true;
    headless::reset(recorded);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(port_in(opl_index_port), 0x06);
    int status_reads = 0;
    for (const HostPortAccess& a : host_port_log())
        if (a.port == opl_index_port && !a.is_write) ++status_reads;
    EXPECT_EQ(status_reads, 5) << "every read is recorded, fixed answer or not";

    headless::reset({});
    EXPECT_EQ(port_in(opl_index_port), 0x06);
    reads_seen = 0;
    host_register_ports(opl_index_port, opl_data_port, answer_b, nullptr);
    EXPECT_EQ(port_in(opl_index_port), 0xB0);
    EXPECT_EQ(reads_seen, 1);
}

TEST(PortDispatch, EachPortKeepsItsOwnFixedAnswer) {
    headless::reset({});
    host_register_ports(test_port, test_port + 1, answer_a, nullptr);
    host_register_ports(test_port + 2, test_port + 2, answer_b, nullptr);
    reads_seen = 0;
    host_fix_port_answer(test_port, 0x5A);
    host_fix_port_answer(test_port + 2, 0xA5);
    EXPECT_EQ(port_in(test_port), 0x5A);
    EXPECT_EQ(port_in(test_port + 2), 0xA5);
    EXPECT_EQ(reads_seen, 0) << "a second fixed port takes nothing from the first";
    host_unfix_port_answer(test_port);
    EXPECT_EQ(port_in(test_port), 0x00);
    EXPECT_EQ(port_in(test_port + 2), 0xA5);
    EXPECT_EQ(reads_seen, 1);
    host_fix_port_answer(test_port + 5, 0x11);  // no device there: nothing to fix
    EXPECT_EQ(port_in(test_port + 5), 0xFF);
}

// The card's ports and registers answer while another thread holds the CPU lock (the main
// thread with interrupts disabled), and a reader on another thread sees only whole states
// while the timers change under it.
TEST(PortDispatch, TheCardAnswersWithoutTheCpuLock) {
    headless::reset({});
    card_write(0xA0, 0x57);
    disable_interrupts();  // the main thread now holds the CPU lock
    std::atomic<bool> writing_done{false};
    auto reader = std::async(std::launch::async, [&] {
        bool whole = true;
        for (int i = 0; i < 1000 || !writing_done.load(); ++i) {
            const uint8_t s = port_in(opl_index_port);
            whole = whole && (s == 0x06 || s == 0xC6);
        }
        return whole && opl2_card_register(0xA0) == 0x57;
    });
    for (int i = 0; i < 200; ++i) {
        card_write(opl_timer1_preset, 0xFF);
        card_write(opl_timer_control, opl_timer2_mask | opl_timer1_start);
        delay_ms(1);
        card_write(opl_timer_control, opl_timer_irq_reset);
    }
    writing_done.store(true);
    const bool answered = reader.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    enable_interrupts();
    EXPECT_TRUE(answered) << "a card read waited for the CPU lock";
    EXPECT_TRUE(reader.get());
}
