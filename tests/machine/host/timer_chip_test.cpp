// The timer on the host machine: PIT rate, BIOS clock, the interrupt flag, EOI, chaining;
// in virtual time and on the real-time timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "machine/host/headless.h"
#include "machine/host/host_machine.h"
#include "machine/machine.h"

namespace {

std::atomic<int> serviced{0};
bool chain_to_bios = false;
bool send_eoi = true;
InterruptVector previous;

bool count_service() {
    serviced.fetch_add(1);
    if (chain_to_bios) return true;
    if (send_eoi) port_out(pic_command_port, pic_end_of_interrupt);
    return false;
}

void set_divisor(uint16_t divisor) {
    port_out(pit_control_port, pit_channel0_square_wave);
    port_out(pit_channel0_port, divisor & 0xFF);
    port_out(pit_channel0_port, divisor >> 8);
}

void hook(bool chain, bool eoi) {
    serviced = 0;
    chain_to_bios = chain;
    send_eoi = eoi;
    previous = get_interrupt_vector(0x08);
    set_interrupt_vector(0x08, timer_entry_vector(count_service, &previous));
}

class Timer : public ::testing::Test {
   protected:
    void SetUp() override { headless::reset({}); }
};

TEST_F(Timer, BiosClockRunsAt18Point2Hz) {
    delay_ms(10000);
    EXPECT_EQ(host_bios_ticks(), 182u);  // 10 s * 1193182 / 65536
    EXPECT_EQ(host_eoi_count(), 182u);
    EXPECT_EQ(headless::snapshot().virtual_us, 10000000u);
}

TEST_F(Timer, DivisorRatesAndChaining) {
    struct Case {
        uint16_t divisor;
        bool chain;
        int serviced_in_1s;
        uint32_t bios_ticks_in_1s;
    } cases[] = {
        {23861, false, 50, 0},  // the fast timer, handled alone
        {23861, true, 50, 50},  // every tick passed on to the BIOS clock
        {0, true, 18, 18},      // 0 stands for 65536
        {11932, false, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor);
        headless::reset({});
        hook(c.chain, true);
        set_divisor(c.divisor);
        uint64_t start = host_clock_us();
        // The tick under way still comes at the old rate, at 54.9 ms; then 1 s at the new.
        host_wait_until_us(start + 54925 + 1000000 + 5000);
        EXPECT_EQ(serviced, c.serviced_in_1s + 1);
        EXPECT_EQ(host_bios_ticks(), c.bios_ticks_in_1s + (c.chain ? 1 : 0));
    }
}

TEST_F(Timer, DisabledInterruptsHoldOneRequestBack) {
    hook(false, true);
    disable_interrupts();
    delay_ms(1000);
    EXPECT_EQ(serviced, 0);
    enable_interrupts();
    EXPECT_EQ(serviced, 1);  // one latched request, the others lost
    delay_ms(1000);
    EXPECT_EQ(serviced, 1 + 18);
}

TEST_F(Timer, NoFurtherInterruptBeforeTheEoi) {
    hook(false, false);
    delay_ms(1000);
    EXPECT_EQ(serviced, 1);
    port_out(pic_command_port, pic_end_of_interrupt);  // the latched request goes in at once
    EXPECT_EQ(serviced, 2);
}

TEST_F(Timer, RealTimeThreadDeliversOnlyWhileInterruptsAreEnabled) {
    HostConfig config;
    config.virtual_time = false;
    host_machine_init(config);
    hook(false, true);
    set_divisor(1193);  // 1000 Hz
    // A loaded machine may run the timer thread late: wait for the ticks, do not time them.
    auto ticks_beyond = [](int count) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (serviced <= count && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return serviced > count;
    };
    EXPECT_TRUE(ticks_beyond(20));
    disable_interrupts();
    int held = serviced;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(serviced, held);
    enable_interrupts();
    EXPECT_TRUE(ticks_beyond(held));
    host_machine_shutdown();
}

}  // namespace
