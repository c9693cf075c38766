// mkrelease's last steps: the release installed once by its own hosted installer into a
// scratch folder, and INSTALL.SUM written with what the installed files take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct CheckInstall {
    bool installed = false;
    int exit_code = -1;  // the installer's; -1 when it could not be run or was stopped
    std::string output;  // what the installer and the extractor wrote
    uint64_t files = 0;
    uint64_t bytes = 0;  // the files' sizes
    uint64_t space = 0;  // what they take on disk: every file and folder in whole 4 KiB blocks
};

// Copies the Linux release folder `release` (INSTALL.SUM with `sums` in place of its own) to
// a scratch folder and runs its `mvkinstall --install` there with no terminal, standard input
// from /dev/null, into a new folder; what it installed is counted. An installer still running
// after `limit_s` seconds is ended (SIGTERM, then SIGKILL).
CheckInstall check_install(const std::filesystem::path& release, const std::string& sums,
                           int limit_s = 600);

// The bytes a ustar archive's members take on disk, in whole 4 KiB blocks, every folder one
// block; false for what is no tar archive.
bool tar_member_space(const std::filesystem::path& archive, uint64_t* space);

// INSTALL.SUM for the archives (in installation order) with the space given; empty when an
// archive cannot be read.
std::string install_sum_text(const std::vector<std::filesystem::path>& archives, uint64_t space);

// 4 KiB blocks, as the space of a file of `size` bytes is counted.
inline uint64_t in_blocks(uint64_t size) {
    return (size + 4095) / 4096 * 4096;
}
