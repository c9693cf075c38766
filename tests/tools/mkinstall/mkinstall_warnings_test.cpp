// mkinstall create's warnings: what install.dat may hold but the release maker did not mean.
// The file is written all the same.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs mkinstall create through the shell and checks that doubtful input brings a warning on
// standard error while the exit code stays 0 and install.dat is written. One table drives it: each
// case clears the old output, runs in the folder rel and compares what was said.
struct Ran {
    int code;
    std::string err;
};

// args goes into a shell command as it stands, so each case quotes its own template.
Ran create(const fs::path& dir, const std::string& args) {
    const std::string command =
        "cd '" + dir.string() + "' && '" MKINSTALL_PATH "' create " + args + " 2>.err";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / ".err");
    std::ostringstream err;
    err << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.str()};
}

TEST(MkinstallWarnings, WarnsAndWritesTheFile) {
    // The process number keeps test runs at the same time apart; what an earlier process of that
    // number left is cleared first.
    const fs::path dir = fs::temp_directory_path() / ("mkinstall-warn-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "rel");
    std::ofstream(dir / "rel" / "ONE.TAR") << "x";
    // Lies one folder above rel, in lower case, so TWO.TAR is found only beside ../install.dat and
    // with case ignored.
    std::ofstream(dir / "two.tar") << "x";
    // \"extractor\" and \"XTRACTOR9\" have 9 characters, one over the 8 of a DOS name.
    struct Case {
        std::string args;
        const char* warning;  // nullptr: no warning at all
    } cases[] = {
        {"-t 'xtr -e %f -o %d' -p P -s S ONE.TAR", nullptr},
        {"-t 'xtr -e %f -o %d' -p P -s S one.tar", nullptr},  // DOS names have no case
        {"-t 'XTR.EXE -e %f -o %d' -p P -s S ONE.TAR", "starts \"XTR.EXE.exe\""},
        {"-t 'extractor -e %f -o %d' -p P -s S ONE.TAR", "\"extractor\" is not a DOS name"},
        {"-t 'XTRACTOR9 %f %d' -p P -s S ONE.TAR", "\"XTRACTOR9\" is not a DOS name"},
        {"-t 'xtr -e %f -o %d' -p P -s S ONE.TAR TWO.TAR",
         "archive \"TWO.TAR\" is not in the current folder"},
        // The archives lie next to the install.dat written, not in the folder mkinstall runs in.
        {"-o ../install.dat -t 'xtr -e %f -o %d' -p P -s S TWO.TAR", nullptr},
        {"-o ../install.dat -t 'xtr -e %f -o %d' -p P -s S ONE.TAR",
         "archive \"ONE.TAR\" is not in .."},
    };
    for (const Case& c : cases) {
        // Both places are cleared, or a file from the case before would pass the check below.
        fs::remove(dir / "rel" / "install.dat");
        fs::remove(dir / "install.dat");
        Ran r = create(dir / "rel", c.args);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_TRUE(fs::exists(dir / "rel" / "install.dat") || fs::exists(dir / "install.dat"))
            << c.args;
        if (c.warning == nullptr) {
            EXPECT_EQ(r.err, "") << c.args;
        } else {
            EXPECT_NE(r.err.find(std::string("mkinstall: warning: ")), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.args << ": " << r.err;
        }
    }
    fs::remove_all(dir);
}

}  // namespace
