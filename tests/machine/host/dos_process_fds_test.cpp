// A child program gets fds 0 to 2 and nothing else of ours: not the files behind DOS handles,
// not the sound output or the register capture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "machine/host/audio.h"
#include "machine/host/headless.h"
#include "machine/machine.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(ChildFds, OnlyTheStandardThreeReachTheChild) {
    // Whatever the test itself inherited without close-on-exec goes on to the child too.
    std::string inherited;
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inherited += "{" + std::to_string(fd) + "}";
    }
    TempFolder temp("mvk-fds");
    const std::string dir = temp.string();
    headless::Options options;
    options.directory = dir;
    headless::reset(options);
    SoundSettings sound;
    sound.output = SoundOutput::wav;
    sound.wav_path = dir + "/out.wav";
    sound.capture_path = dir + "/out.dro";
    sound_start(sound);
    uint16_t file, redirected;
    ASSERT_EQ(dos_create("kept.txt", 0, &file), 0);
    ASSERT_EQ(dos_create("out.txt", 0, &redirected), 0);
    ASSERT_EQ(dos_force_duplicate(redirected, stderr_handle), 0);

    const uint8_t tail[] = {3, 'f', 'd', 's', 0x0D};
    ASSERT_EQ(dos_exec(HOST_CHILD, tail), 0);
    EXPECT_EQ(dos_child_exit_code(), 0);
    EXPECT_EQ(headless::snapshot().stdout_bytes, "[fds]\n" + inherited + "\n");

    sound_stop();
    (void)!chdir("/");
}

}  // namespace
