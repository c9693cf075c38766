/*
 * Tries a release by really installing it in a throwaway folder, and builds the checksum text that
 * goes with the archives. The trial copies the release, writes the given sums over the copy, lets
 * a child process install from it, then walks the resulting tree to count it. The tar reader
 * reaches a space figure from headers alone, with the same block rounding. No state is kept
 * between calls; the space figure reaches the checksum text only through the caller.
 */
#include "tools/mkrelease/release_check.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "formats/install_sum.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the installer in `dir` in a session of its own (no terminal), its output in `log`.
int run_installer(const fs::path& dir, const fs::path& destination, const fs::path& log,
                  int limit_s) {
    // The child leaves through _exit on failure, so the parent's exit handlers and buffered output
    // do not run twice. A failed setup or exec therefore reads as exit code 127, while -1 means no
    // fork, a failed wait, a timeout or death by signal.
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setsid();
        int in = open("/dev/null", O_RDONLY);
        // Opened before chdir, so a relative log path would still resolve against the caller's
        // folder; destination is used after it and needs to be absolute.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl("./mvkinstall", "mvkinstall", "--install", destination.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int status = 0;
    bool ended = false;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGTERM);  // the installer ends its extractor's group itself
            ended = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A run past its limit counts as failed even if the installer answers SIGTERM with exit code
    // 0.
    if (ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CheckInstall check_install(const fs::path& release, const std::string& sums, int limit_s) {
    CheckInstall result;
    std::string pattern = (fs::temp_directory_path() / "mkrelease-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        result.output = "cannot make a scratch folder under " + fs::temp_directory_path().string();
        return result;
    }
    const fs::path scratch = pattern;
    const fs::path copy = scratch / "release";
    std::error_code ec;
    fs::copy(release, copy, fs::copy_options::recursive, ec);
    // The temporary stream closes at the end of this statement, so the sums are on disk before the
    // installer starts.
    if (!ec) std::ofstream(copy / install_sum_name, std::ios::binary) << sums;
    if (ec) {
        result.output = "cannot copy the release to " + copy.string() + ": " + ec.message();
    } else {
        const fs::path destination = scratch / "installed";
        result.exit_code = run_installer(copy, destination, scratch / "output.txt", limit_s);
        result.output = slurp(scratch / "output.txt");
        result.installed = result.exit_code == 0;
        for (auto it = fs::recursive_directory_iterator(destination, ec);
             result.installed && !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // Symbolic links are not followed, so they add neither a file nor space.
            const fs::file_status st = it->symlink_status();
            if (fs::is_regular_file(st)) {
                const uint64_t size = it->file_size();
                ++result.files;
                result.bytes += size;
                result.space += in_blocks(size);
            } else if (fs::is_directory(st)) {
                result.space += 4096;
            }
        }
    }
    fs::remove_all(scratch, ec);
    return result;
}

bool tar_member_space(const fs::path& archive, uint64_t* space) {
    std::ifstream in(archive, std::ios::binary);
    *space = 0;
    char header[512];
    bool any = false;
    while (in.read(header, sizeof header)) {
        if (header[0] == 0) return any;  // the end blocks
        if (std::string(header + 257, 5) != "ustar") return false;
        uint64_t size = 0;
        // Octal digits up to the first other character: "00000001750" gives 1000, which takes one
        // 4096-byte block.
        for (int i = 124; i < 136 && header[i] >= '0' && header[i] <= '7'; ++i)
            size = size * 8 + static_cast<uint64_t>(header[i] - '0');
        const char type = header[156];
        if (type == '0' || type == 0) *space += in_blocks(size);
        if (type == '5') *space += 4096;
        any = true;
        // Data is padded to 512-byte records, so 1000 bytes are skipped as 1024. This applies to
        // every member type, or the next read would not start on a header.
        in.seekg(static_cast<std::streamoff>((size + 511) / 512 * 512), std::ios::cur);
    }
    return false;
}

std::string install_sum_text(const std::vector<fs::path>& archives, uint64_t space) {
    InstallSum sum{};
    for (const fs::path& a : archives) {
        if (sum.archive_count >= max_archives) return "";
        const std::string bytes = slurp(a);
        std::error_code ec;
        // An unreadable file slurps as empty, so the size comparison exposes it. Sizes must also
        // fit the 32-bit entry.
        if (fs::file_size(a, ec) != bytes.size() || ec || bytes.size() > 0xFFFFFFFFu) return "";
        ArchiveSum& entry = sum.archives[sum.archive_count++];
        entry.crc32 = crc32_update(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        entry.size = static_cast<uint32_t>(bytes.size());
        const std::string name = a.filename().string();
        short_string_set(entry.name, name.data(), static_cast<uint16_t>(name.size()));
    }
    // Saturates instead of wrapping: 5 GiB would otherwise be recorded as 1 GiB.
    sum.space = space > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(space);
    std::string text(max_install_sum_size, '\0');
    text.resize(format_install_sum(sum, text.data(), text.size()));
    return text;
}
