// The release makers' tools as one family: --help and --version, usage errors, and every
// tool given a folder or an unreadable file where it wants a file says so and ends with 1,
// writing nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The name is also what --version must print first, so it has to match the program's own name for
// itself.
struct Tool {
    std::string name;
    std::string path;
};

std::vector<Tool> tools() {
    std::vector<Tool> all = {{"crunch", CRUNCH_PATH},
                             {"mkinstall", MKINSTALL_PATH},
                             {"mkrelease", MKRELEASE_PATH},
                             {"radtune", RADTUNE_PATH},
                             {"radrender", RADRENDER_PATH}};
    // mvkpreview joins the list only if the build gives a path for it. The comparison goes through
    // std::string because comparing two literals would compare their addresses.
    if (std::string(MVKPREVIEW_PATH) != "") all.push_back({"mvkpreview", MVKPREVIEW_PATH});
    return all;
}

// The code stays -1 for a program that did not exit normally, which no test takes for a valid
// result.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs a tool inside dir, so the file names in args are relative to it. The paths are quoted but
// args is not: the shell splits it into words, and anything special in it must be quoted by the
// caller.
Ran run(const TempFolder& dir, const std::string& program, const std::string& args) {
    const std::string out = (dir / ".out").string(), err = (dir / ".err").string();
    const int status =
        std::system(("cd " + shell_quoted(dir.string()) + " && " + shell_quoted(program) + " " +
                     args + " >" + shell_quoted(out) + " 2>" + shell_quoted(err))
                        .c_str());
    Ran r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = dir.read(".out");
    r.err = dir.read(".err");
    // Both capture files are removed after reading, so only what the tests and tools wrote remains
    // in the folder.
    fs::remove(dir / ".out");
    fs::remove(dir / ".err");
    return r;
}

TEST(ToolFamily, HelpVersionAndUsage) {
    TempFolder dir("mvk-tools");
    for (const Tool& t : tools()) {
        SCOPED_TRACE(t.name);
        const Ran help = run(dir, t.path, "--help");
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("usage"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
        const Ran version = run(dir, t.path, "--version");
        EXPECT_EQ(version.code, 0);
        // rfind with position 0 can match only at the very start, so this tests for the prefix
        // "NAME " without searching the whole text.
        EXPECT_EQ(version.out.rfind(t.name + " ", 0), 0u) << version.out;
        const Ran bad = run(dir, t.path, "--no-such-option x y z");
        EXPECT_EQ(bad.code, 2) << bad.err;
        EXPECT_NE(bad.err, "");
    }
}

// A folder, and a plain file that cannot be read (the kernel answers every read of
// /proc/self/mem at offset 0 with an error, for root as well).
TEST(ToolFamily, FoldersAndUnreadableFilesAreRefused) {
    TempFolder dir("mvk-tools");
    fs::create_directory(dir / "folder.rad");
    const std::vector<std::string> unreadable = {"bad.scr", "bad.ans", "bad.dat", "bad.txt",
                                                 "bad.rad"};
    // "self" is resolved by the process that opens the link, so each tool gets its own memory
    // file: it opens, and then the first read fails. That reaches the read error, which a missing
    // file would not.
    for (const std::string& name : unreadable) fs::create_symlink("/proc/self/mem", dir / name);
    fs::create_directory(dir / "conf_folder");
    // Here the configuration itself is a folder. In bad_title it is readable, and the failure
    // comes one step later, from the art file it names.
    fs::create_directory(dir / "conf_folder/release.conf");
    fs::create_directory(dir / "bad_title");
    dir.write("bad_title/release.conf", "title = art.ans\n");
    fs::create_symlink("/proc/self/mem", dir / "bad_title/art.ans");
    dir.write("not_a_folder", "x");

    // An empty output means that the command names no file whose absence could be checked; its
    // exit code and message are still tested.
    const struct {
        std::string tool, args, output;
    } cases[] = {
        {CRUNCH_PATH, "--from=scr folder.rad out.bin", "out.bin"},
        {CRUNCH_PATH, "bad.scr out.bin", "out.bin"},
        {CRUNCH_PATH, "bad.ans out.bin", "out.bin"},
        {MKINSTALL_PATH, "show folder.rad", ""},
        {MKINSTALL_PATH, "show bad.dat", ""},
        {RADTUNE_PATH, "build folder.rad out.rad", "out.rad"},
        {RADTUNE_PATH, "build bad.txt out.rad", "out.rad"},
        {RADTUNE_PATH, "embed folder.rad out.cpp", "out.cpp"},
        {RADTUNE_PATH, "embed bad.rad out.cpp", "out.cpp"},
        {RADRENDER_PATH, "folder.rad out.wav 1", "out.wav"},
        {RADRENDER_PATH, "bad.rad out.wav 1", "out.wav"},
        {MKRELEASE_PATH, "--build build conf_folder out", "out"},
        {MKRELEASE_PATH, "--build build bad_title out", "out"},
        {MVKPREVIEW_PATH, "not_a_folder", ""},
    };
    for (const auto& c : cases) {
        // Leaves out a tool that has no path in this build, as tools() does.
        if (c.tool.empty()) continue;
        SCOPED_TRACE(fs::path(c.tool).filename().string() + " " + c.args);
        const Ran r = run(dir, c.tool, c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err, "");
        if (!c.output.empty()) {
            // The cases share one folder, so an output left by one would also fail the later cases
            // with the same name.
            EXPECT_FALSE(dir.exists(c.output));
        }
    }
}

// An output that names the input is refused before the input is lost.
TEST(ToolFamily, AnOutputThatIsTheInputIsRefused) {
    TempFolder dir("mvk-tools");
    const std::string layout = "at 0,0\nt |AB|\n";
    dir.write("in.scr", layout);
    dir.write("tune.txt", "order 0\npattern 0\n");
    // Signature, version and flags make a header that radrender accepts, and the .wav ending suits
    // an output. Neither can be the reason for a refusal, so only the check for the same file is
    // left.
    dir.write("tune.wav", "RAD by REALiTY!!\x10\x06");
    // "./tune.txt" and "tune.txt" are one file spelled in two ways, so comparing the arguments as
    // text would not be enough.
    const struct {
        std::string tool, args, file;
    } cases[] = {
        {CRUNCH_PATH, "in.scr in.scr", "in.scr"},
        {RADTUNE_PATH, "build tune.txt ./tune.txt", "tune.txt"},
        {RADRENDER_PATH, "tune.wav tune.wav 1", "tune.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string before = dir.read(c.file);
        const Ran r = run(dir, c.tool, c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("itself"), std::string::npos) << r.err;
        // Comparing the contents catches a tool that refuses only after opening the output, which
        // would already have emptied the file.
        EXPECT_EQ(dir.read(c.file), before);
    }
}

}  // namespace
