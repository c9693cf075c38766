// mvkinstall --install: the real binary with no terminal at all (a session of its own,
// standard input from /dev/null), in temporary release folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.h"

using namespace install_test;

namespace {

// What one run of the installer left behind: its exit code and everything it wrote to the two
// streams. exit_code stays -1 until finish() has collected the child.
struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

// Starts mvkinstall in `dir` in a new session, without a controlling terminal; its output
// goes to files in `logs`.
pid_t start(const std::string& dir, const std::vector<std::string>& args, const TempFolder& logs) {
    // finish() reads the same two names, "out" and "err", back from the folder, so they must
    // change together.
    const std::string out = (logs / "out").string(), err = (logs / "err").string();
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the child cannot reach the tester's
        // terminal through /dev/tty even though the test itself may have one.
        setsid();
        // All three files are opened before the chdir below, so a relative log path would still be
        // resolved against the test's own directory.
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // _exit skips the exit handlers and the flushing of stdio buffers that the fork copied
        // from the test program. The codes 126 and 127 lie outside the 0, 1, 2 and 255 that the
        // tests expect, so a failed start cannot pass for an answer of the installer.
        if (chdir(dir.c_str()) != 0) _exit(126);
        // The pointers borrow the strings in `args`, which live until execv replaces the process
        // image. execv needs the closing null pointer to find the end of the list.
        std::vector<char*> argv = {const_cast<char*>(MVKINSTALL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MVKINSTALL, argv.data());
        _exit(127);
    }
    return pid;
}

// Blocks until the child has ended and only then reads the logs, so what the installer wrote is
// complete. Call it once for each start(), since waitpid also reaps the child.
Outcome finish(pid_t pid, const TempFolder& logs) {
    Outcome r;
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is mapped above the range of exit codes, so signal 11 gives 1011 and can
    // never equal an expected code.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.out = logs.read("out");
    r.err = logs.read("err");
    return r;
}

// Start and finish in one step, for runs that need nothing done while the installer works. The
// logs get a folder of their own, so `dir` holds only the release and what the installer made;
// finish() has copied them into strings before `logs` goes out of scope.
Outcome run_in(const TempFolder& dir, const std::vector<std::string>& args) {
    TempFolder logs("mvk-unattended-logs");
    return finish(start(dir.string(), args, logs), logs);
}

// Looks 20 times a second, so 20 seconds make up to 400 looks. True means only that the file
// exists, not that its writer has finished with it.
bool wait_for_file(const std::filesystem::path& p, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// googletest builds a new fixture object for each test, so every test starts with its own folder
// and none sees another's files.
class Unattended : public ::testing::Test {
   protected:
    TempFolder dir{"mvk-unattended"};
    // Lays out a release: the script record naming the archives, the extractor under the name
    // xtr.exe, and one file per archive. The content is short text such as "archive ONE.TAR", so
    // each archive has different bytes.
    void release(const std::vector<std::string>& archives, const char* extractor = test_extractor) {
        dir.write("install.dat", release_record(archives).str());
        dir.write("xtr.exe", extractor, true);
        for (const std::string& a : archives) dir.write(a, "archive " + a);
    }
};

TEST_F(Unattended, DemoReleaseInstallsNamingBothArchives) {
    // Copying a directory onto an existing one puts its contents straight into `dir`, so
    // install.dat lands in the folder the installer is started in.
    std::filesystem::copy(DEMO_RELEASE, dir.path(), std::filesystem::copy_options::recursive);
    Outcome r = run_in(dir, {"--install", "game"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared, not searched, so an extra line or a changed order fails as
    // well.
    EXPECT_EQ(r.out,
              "Installing DEMO1.TAR ... done\n"
              "Installing DEMO2.TAR ... done\n"
              "Thank you for using QUORBELIX v1.0\u00df!\n"
              "Installation Complete!\n"
              "Type 'cd game && ./quorbx' To Start QUORBELIX Demo ...\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.exists("game/quorbx"));
    EXPECT_TRUE(dir.exists("game/data/banner.txt"));
}

TEST_F(Unattended, QuietSaysNothingWhenAllGoesWell) {
    release({"ONE.TAR"});
    // This run also covers the joined form --install=inst; most other tests pass the destination
    // as a separate argument.
    Outcome r = run_in(dir, {"--quiet", "--install=inst"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "STDERR-OF-EXTRACTOR\n");  // the extractor's own
    EXPECT_TRUE(dir.exists("inst/ONE.TAR.out"));
}

// The extractor's standard output is silenced as on the screen; its standard error is its own
// report and gets through. The failure is an error, so --quiet still shows it.
TEST_F(Unattended, FailingExtractorNamesTheArchive) {
    // The bad archive stands in the middle, so the run shows one success before it and must leave
    // TWO.TAR after it untouched.
    release({"ONE.TAR", "BAD.TAR", "TWO.TAR"});
    for (bool quiet : {false, true}) {
        // Each pass gets its own destination, so the quiet run does not find the files of the
        // first one.
        std::vector<std::string> args = {"--install", quiet ? "q" : "inst"};
        if (quiet) args.push_back("--quiet");
        Outcome r = run_in(dir, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, quiet ? ""
                               : "Installing ONE.TAR ... done\n"
                                 "Installing BAD.TAR ... failed\n"
                                 "Thank you for using QUORBELIX v1.0\u00df!\n");
        // The extractor's line appears twice because it ran twice, for ONE.TAR and BAD.TAR. A
        // third line would mean that the installer went on to TWO.TAR.
        EXPECT_EQ(r.err,
                  "STDERR-OF-EXTRACTOR\nSTDERR-OF-EXTRACTOR\n"
                  "Installation failed!\nThe extractor failed on BAD.TAR\n");
    }
    EXPECT_FALSE(dir.exists("inst/TWO.TAR.out"));
}

// What the interactive run refuses or ends on, said on standard error with exit 1; nothing
// made where the refusal comes before the destination.
TEST_F(Unattended, RefusalsFailWithTheirReason) {
    // `script` picks one of three set-ups: null writes a proper record for `archives`, an empty
    // string writes no install.dat at all, and other text becomes the file's raw content.
    struct Case {
        const char* what;
        std::vector<std::string> archives;
        const char* script;  // null: release_record's
        const char* destination;
        const char* reason;
    } cases[] = {
        {"no install.dat", {}, "", "inst", "Where the HELL is install.dat?!"},
        {"short install.dat", {}, "x", "inst", "install.dat cannot be read whole."},
        {"a quote",
         {"ONE.TAR"},
         nullptr,
         "in\"st",
         "The destination cannot be used: No double quote!"},
        {"a drive",
         {"ONE.TAR"},
         nullptr,
         "C:inst",
         "The destination cannot be used: Use / not C: or \\"},
        {"no parent",
         {"ONE.TAR"},
         nullptr,
         "no/such/inst",
         "The destination cannot be made: a folder on its way is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one refusal from leaving anything that the next could
        // trip over.
        TempFolder here("mvk-unattended");
        if (c.script == nullptr) {
            here.write("install.dat", release_record(c.archives).str());
        } else if (*c.script != 0) {
            // The null test has to come first, because this branch is chosen by looking at the
            // first character of `script`.
            here.write("install.dat", c.script);
        }
        here.write("xtr.exe", test_extractor, true);
        Outcome r = run_in(here, {"--install", c.destination});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("Installation failed!\n") + c.reason + "\n");
        EXPECT_EQ(r.out, "Thank you for using QUORBELIX v1.0\u00df!\n");
        EXPECT_FALSE(here.exists("inst"));
        EXPECT_FALSE(here.exists("xtr.log"));
    }
}

TEST_F(Unattended, SumsAreCheckedBeforeAnythingIsMade) {
    release({"ONE.TAR", "TWO.TAR"});
    // The sums can only be made once release() has written the archives they describe.
    dir.write("INSTALL.SUM", install_sum_for(dir, {"ONE.TAR", "TWO.TAR"}, 100));
    Outcome r = run_in(dir, {"--install", "inst"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind with position 0 matches only at the very start, so this is a "begins with" test. It
    // pins that both archives are checked before the first is installed, and leaves the closing
    // lines open.
    EXPECT_EQ(r.out.rfind("Checking ONE.TAR ... ok\nChecking TWO.TAR ... ok\n"
                          "Installing ONE.TAR ... done\n",
                          0),
              0u)
        << r.out;

    // The traces of the good run are cleared away; otherwise the last two checks would find them
    // and say nothing about the damaged run.
    std::filesystem::remove_all(dir / "inst");
    std::filesystem::remove(dir / "xtr.log");
    std::string two = dir.read("TWO.TAR");
    // Index 3 of "archive TWO.TAR" is the 'h', and flipping bit 0x20 makes it 'H'. The length
    // stays the same, so only a check of the content can notice the damage.
    two[3] ^= 0x20;
    dir.write("TWO.TAR", two);
    r = run_in(dir, {"--install", "inst"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "Checking ONE.TAR ... ok\nChecking TWO.TAR ... damaged\n"
              "Thank you for using QUORBELIX v1.0\u00df!\n");
    EXPECT_EQ(r.err,
              "Installation failed!\n"
              "The archive is damaged (not as INSTALL.SUM says): TWO.TAR\n");
    EXPECT_FALSE(dir.exists("inst"));
    EXPECT_FALSE(dir.exists("xtr.log"));
}

// A destination on a file system too small: a tmpfs of 64 KiB in a mount namespace of the
// test's own, as root or in a user namespace.
TEST_F(Unattended, TooSmallFileSystemFailsWithBothFigures) {
    release({"ONE.TAR"});
    // The 1000000 given here comes back in the expected message as the bytes needed.
    dir.write("INSTALL.SUM", install_sum_for(dir, {"ONE.TAR"}, 1000000));
    std::filesystem::create_directory(dir / "small");
    // The text is placed between single quotes further down, so it must contain none. Exit 99
    // marks a failed mount. The installer's own exit code goes to the file `code`, because the
    // shell ends with the status of ls. The results are written beside `small`, not in it, since
    // the mount vanishes with its namespace.
    const std::string inner = "mount -t tmpfs -o size=64k tmpfs small || exit 99; setsid " +
                              std::string(MVKINSTALL) +
                              " --install small/game </dev/null >out 2>err; echo $? >code; "
                              "ls -A small >listing";
    int status = -1;
    for (const char* how : {"unshare -m", "unshare -rm"}) {
        // Status 0 means only that the mount worked and the commands ran to their end; whether the
        // installer behaved is judged from the files afterwards.
        status = std::system(
            ("cd '" + dir.string() + "' && " + how + " sh -c '" + inner + "' 2>/dev/null").c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    }
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        GTEST_SKIP() << "\n*** NO SMALL FILE SYSTEM: neither unshare -m nor unshare -rm could "
                        "mount a tmpfs here; the too-small destination is NOT tested ***";
    }
    EXPECT_EQ(dir.read("code"), "1\n");
    // The free figure is the whole tmpfs: 64 KiB are 65536 bytes.
    EXPECT_EQ(dir.read("err"),
              "Installation failed!\n"
              "Not enough free space: 1000000 bytes needed, 65536 free.\n");
    EXPECT_EQ(dir.read("listing"), "");  // nothing made on it
    EXPECT_FALSE(dir.exists("xtr.log"));
}

// The destination is host text: UTF-8 names are made as given; a character code page 437
// lacks cannot be kept by the installer and is refused before anything is made.
TEST_F(Unattended, DestinationsInUtf8) {
    release({"ONE.TAR"});
    // The name also holds a space, so it has to survive as a single argument all the way to the
    // folder that is made.
    Outcome r = run_in(dir, {"--install", "Caf\u00e9 game"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(dir.exists("Caf\u00e9 game/ONE.TAR.out"));
    r = run_in(dir, {"--install", "x\u20ac"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("U+20AC"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("x\u20ac"));
}

TEST(UnattendedOptions, HelpVersionAndUsage) {
    // The folder stays empty, without even an install.dat, so each case has to be settled from the
    // arguments alone.
    TempFolder here("mvk-unattended");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* out_holds;
        const char* err_holds;
    } cases[] = {
        {{"--help"}, 0, "Usage: mvkinstall", nullptr},
        {{"--version"}, 0, "QUORBELIX v1.0\u00df", nullptr},
        {{"--frobnicate"}, 2, nullptr, "unknown option --frobnicate\nUsage: mvkinstall"},
        {{"--install"}, 2, nullptr, "--install needs a destination"},
        {{"--install", ""}, 2, nullptr, "--install needs a destination"},
        {{"--quiet"}, 2, nullptr, "Usage: mvkinstall"},
        {{"extra"}, 2, nullptr, "Usage: mvkinstall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome r = run_in(here, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.out_holds) {
            EXPECT_NE(r.out.find(c.out_holds), std::string::npos) << r.out;
        }
        if (c.err_holds) {
            EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << r.err;
        }
        // Each answer goes to one stream only: help and version leave standard error empty, and
        // usage errors leave standard output empty.
        EXPECT_EQ(c.exit_code == 0 ? r.err : r.out, "");
    }
}

// SIGINT, SIGTERM and SIGHUP while the extractor runs: its whole group ends, the installation
// is broken off with 255, and no archive after it is extracted.
TEST_F(Unattended, SignalsBreakTheInstallationOff) {
    // exec replaces the shell by sleep under the same process id, so the number written by `echo
    // $$` is that of the process still running when the signal comes. The 100 seconds outlast the
    // wait of at most 20 below.
    const char* sleeper =
        "#!/bin/sh\n"
        "echo $$ > \"$2.pids\"\n"
        "exec sleep 100\n";
    release({"ONE.TAR", "TWO.TAR"}, sleeper);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // A file left from the previous signal would end the wait at once, before the new
        // extractor has started. On the first pass there is nothing to remove, which is no error.
        std::filesystem::remove(dir / "ONE.TAR.pids");
        TempFolder logs("mvk-unattended-logs");
        pid_t pid = start(dir.string(), {"--install", "inst"}, logs);
        ASSERT_TRUE(wait_for_file(dir / "ONE.TAR.pids", 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pid written
        // The signal goes to the installer's process alone, not to a group, so ending the
        // extractor is left to the installer.
        kill(pid, sig);
        Outcome r = finish(pid, logs);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.out.rfind("Installing ONE.TAR ... broken off\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind("Installation broken off!\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("ONE.TAR"), std::string::npos);
        EXPECT_FALSE(dir.exists("TWO.TAR.pids"));
        std::ifstream pids(dir / "ONE.TAR.pids");
        // Signal 0 delivers nothing and only asks whether the process exists. A process that has
        // ended but was not yet reaped would still count as existing.
        for (int child; pids >> child;) EXPECT_NE(kill(child, 0), 0) << "left running: " << child;
    }
}

}  // namespace
