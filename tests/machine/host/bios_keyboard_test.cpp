// The BIOS keyboard of the real-time host machine: the hook the terminal sends the screen from
// runs each time the program is about to block for a key, and only then.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "machine/host/host_machine.h"
#include "machine/machine.h"

namespace {

std::atomic<int> hook_calls{0};

TEST(BiosKeyboard, TheKeyWaitHookRunsBeforeEachWaitAndNotForAKeyAlreadyThere) {
    HostConfig config;
    config.virtual_time = false;
    host_machine_init(config);
    hook_calls.store(0);
    host_set_key_wait_hook([] { hook_calls.fetch_add(1); });

    host_push_key(0x1C0D);
    EXPECT_EQ(bios_read_key(), 0x1C0D);
    EXPECT_EQ(hook_calls.load(), 0) << "a key already in the buffer: no wait, no hook";

    // The key comes only once the hook has run: a read that never called it would wait here
    // until the typist gives up.
    std::thread typist([] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hook_calls.load() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host_push_key(0x011B);
    });
    EXPECT_EQ(bios_read_key(), 0x011B);
    typist.join();
    EXPECT_EQ(hook_calls.load(), 1);

    host_set_key_wait_hook(nullptr);
    host_machine_shutdown();
}

}  // namespace
