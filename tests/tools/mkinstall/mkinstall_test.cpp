// mkinstall, run as the release maker runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/install/install_fixture.h"

using namespace install_test;

namespace {

// Runs the mkinstall program as a child process in a temporary folder and judges it by its exit
// code, its two output streams and the files it leaves. The create tests compare the record
// written with one from the fixture's builder; the show tests go the other way, planting a record
// or an INSTALL.SUM and reading the report. Exit code 0 is success, 1 is refused input or a report
// with warnings, 2 is a wrong command line. Runs within one test may share a folder, so the order
// of their steps matters there.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs mkinstall with the arguments in dir, without a shell.
Ran mkinstall(const TempFolder& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = MKINSTALL_PATH;
    argv.push_back(program.data());
    // argv takes pointers to writable characters, which the const arguments cannot give. The copy
    // and program own that text, so both must stay alive and unchanged until execv.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child opens these paths after its chdir, so they hold only while the folder's path is
    // absolute.
    const std::string out = (dir / ".out").string(), err = (dir / ".err").string();
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child changes folder; the test process stays where it is. _exit leaves without
        // running the exit handlers or flushing the stdio buffers that fork copied from the test.
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // Files rather than pipes: the child can write any amount while the parent does nothing
        // but wait.
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails, so a program that cannot be started shows up as code 127.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ran r;
    // -1 stands for a child ended by a signal; a real exit code is 0 to 255, so the two cannot be
    // mixed up.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = dir.read(".out");
    r.err = dir.read(".err");
    fs::remove(dir / ".out");
    fs::remove(dir / ".err");
    return r;
}

// The program name and start command are those of release_record, so a record made with these
// arguments can be compared with the fixture's. Only the template and the archives vary.
std::vector<std::string> create_args(const std::string& command,
                                     const std::vector<std::string>& archives) {
    std::vector<std::string> args = {"create", "-t", command, "-p", "Demo", "-s", "./run"};
    args.insert(args.end(), archives.begin(), archives.end());
    return args;
}

TEST(Mkinstall, CreateWritesTheRecordByteForByte) {
    TempFolder dir;
    Ran r = mkinstall(dir, create_args("xtr -e %f -o %d", {"ONE.TAR", "TWO.TAR"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read("install.dat"), release_record({"ONE.TAR", "TWO.TAR"}).str());

    // Empty -p and -s are accepted. The expected record sets neither field, so empty text must
    // give the same bytes as a field the builder was never told of.
    r = mkinstall(dir, {"create", "-o", "other.dat", "-t", "x %f%d", "-p", "", "-s", "", "A"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read("other.dat"),
              Record().count(1).command_template("x %f%d").archive(1, "A").str());
}

TEST(Mkinstall, CreateRefusesWhatTheInstallerCannotUse) {
    // One character more than the 255 a text field can hold.
    const std::string long_text(256, 't');
    // A1.TAR to A51.TAR: one archive over the limit of 50, with names of at most 7 characters so
    // that only the count is at fault.
    std::vector<std::string> fifty_one;
    for (int k = 1; k <= 51; ++k) fifty_one.push_back("A" + std::to_string(k) + ".TAR");
    // Each case breaks one rule. THIRTEEN.TARX has 13 characters against 12. 72 slashes, \"sh\"
    // and \".exe\" make 78, within the 79 for a path, so that case fails as an absolute path; 76
    // letters and \".exe\" make 80, one too many. %f must come before %d.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {create_args("xtr -e %f -o %d", fifty_one), "51 archives given"},
        {create_args("xtr -e %f -o %d", {"THIRTEEN.TARX"}), "at most 12 fit"},
        {create_args("xtr -e %f -o %d", {"TWO WORDS"}), "one argument"},
        {create_args("xtr -e %f -o %d", {""}), "empty"},
        {create_args("xtr -e %f -o %d " + long_text, {"A.TAR"}), "at most 255 fit"},
        {{"create", "-t", "x %f%d", "-p", long_text, "-s", "s"}, "program name has 256"},
        {{"create", "-t", "x %f%d", "-p", "p", "-s", long_text}, "start command has 256"},
        {create_args(" -e %f -o %d", {"A.TAR"}), "names no extractor program"},
        {create_args("xtr -e %f", {"A.TAR"}), "must hold %f"},
        {create_args("xtr -o %d", {"A.TAR"}), "must hold %f"},
        {create_args("xtr %d %f", {"A.TAR"}), "must hold %f"},
        {create_args("xtr", {"A.TAR"}), "names no extractor program"},
        {create_args("xtr -e %f -o %d", {}), "no archive given"},
        {create_args("C:\\TOOLS\\XTR -e %f -o %d", {"A.TAR"}), "is an absolute path or goes up"},
        {create_args("../xtr -e %f -o %d", {"A.TAR"}), "is an absolute path or goes up"},
        {create_args(std::string(72, '/') + "sh -e %f -o %d", {"A.TAR"}),
         "is an absolute path or goes up"},
        {create_args("xtr -e %f\r -o %d", {"A.TAR"}), "holds a control character, which would cut"},
        {create_args("xtr -e %f -o %d", {"A.TAR\r"}), "holds a control character, which would cut"},
        {create_args(std::string(76, 'x') + " -e %f -o %d", {"A.TAR"}), "over the 79 DOS takes"},
        {create_args("x\x01y -e %f -o %d", {"A.TAR"}), "holds a control character"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so an install.dat found below can only come from this run.
        TempFolder dir;
        Ran r = mkinstall(dir, c.args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("install.dat")) << c.message;
    }
    // A folder of the release, or a drive for DOS, is the extractor's to lie in.
    for (const char* command : {"tools/xtr -e %f -o %d", "D:XTR -e %f -o %d"}) {
        // D:XTR names a drive but no path from its root, unlike C:\\TOOLS\\XTR above. A.TAR is not
        // in the folder, which brings a warning at most and leaves the exit code at 0.
        TempFolder dir;
        Ran r = mkinstall(dir, create_args(command, {"A.TAR"}));
        EXPECT_EQ(r.code, 0) << r.err;
    }
}

TEST(Mkinstall, UsageErrors) {
    TempFolder dir;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"create", "-p", "x", "-s", "y", "A.TAR"},
                                               {"create", "-t"},
                                               {"create", "--bogus"},
                                               {"show"},
                                               {"show", "a", "b"}}) {
        Ran r = mkinstall(dir, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("usage: mkinstall"), std::string::npos);
    }
    // Help that was asked for goes to standard output with code 0; the same usage text after an
    // error goes to standard error with code 2.
    Ran help = mkinstall(dir, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: mkinstall"), std::string::npos);
}

TEST(Mkinstall, ShowPrintsTheFieldsOfACleanFile) {
    TempFolder dir;
    dir.write("install.dat", release_record({"ONE.TAR", "TWO.TAR"}).str());
    Ran r = mkinstall(dir, {"show", "install.dat"});
    EXPECT_EQ(r.code, 0) << r.out;
    // show splits the template at %f and %d: \"xtr -e %f -o %d\" gives the program xtr with .exe
    // added, \"-e \" before the archive and \" -o \" after it, blanks kept.
    for (const char* expected :
         {"archive_count:    2", "command_template: \"xtr -e %f -o %d\"",
          "program path:   \"xtr.exe\"", "before archive: \"-e \"", "after archive:  \" -o \"",
          "archive 1:        \"ONE.TAR\"", "archive 2:        \"TWO.TAR\"",
          "program_name:     \"Demo\"", "start_command:    \"./run\""}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("warning"), std::string::npos);
}

TEST(Mkinstall, ShowWarnsAboutEveryAnomaly) {
    // Each case starts from a good record and spoils one thing. A count of FFFFh is read as a
    // signed 16-bit number, hence the -1 in its warning.
    struct Case {
        std::string bytes;
        std::string warning;
    } cases[] = {
        {release_record({"A.TAR"}).count(60).str(), "over 50; cut to 50"},
        {release_record({"A.TAR"}).count(0xFFFF).str(), "-1 extracts no archive"},
        {release_record({"A.TAR"}).str() + "extra", "5 bytes after"},
        {[] {
             Record r = release_record({"A.TAR"});
             // Offset 258 is the length byte of archive 1: 2 bytes of count, then 256 for the
             // template (its length byte and 255 characters). 20 is over the 12 a name can have.
             r.bytes[258] = 20;
             return r.str();
         }(),
         "archive 1: length byte 20"},
        {release_record({"A\tB"}).str(), "archive 1 holds non-printable"},
        {release_record({"A B"}).str(), "holds a blank"},
        {release_record({""}).str(), "empty name"},
        {release_record({"A.TAR"}).program_name("x\x01").str(), "program_name holds non-printable"},
        {release_record({"A.TAR"}).command_template("xtr -e %f").str(), "no final %d"},
        {release_record({"A.TAR"}).command_template("xtr -o %d").str(), "has no %f"},
        {release_record({"A.TAR"}).command_template("xtr -q").str(), "holds no %f or %d"},
        {release_record({"A.TAR"}).command_template("xtr %d %f").str(), "refuses it"},
        {release_record({"A.TAR"}).command_template("xtr").str(), "names no program"},
        {release_record({"A.TAR"}).command_template(std::string(72, '/') + "sh -e %f -o %d").str(),
         "is an absolute path or goes up"},
        {release_record({"A.TAR"}).command_template("tools/../../xtr -e %f -o %d").str(),
         "is an absolute path or goes up"},
        {release_record({"A.TAR"}).command_template("xtr -e %f\r -o %d").str(),
         "holds a control character among its arguments"},
        {release_record({"A.TAR\r"}).str(), "archive 1 holds a control character"},
        {release_record({"A.TAR"}).command_template(std::string(76, 'x') + " -e %f -o %d").str(),
         "over the 79 DOS takes"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        dir.write("install.dat", c.bytes);
        Ran r = mkinstall(dir, {"show", "install.dat"});
        EXPECT_EQ(r.code, 1) << c.warning;
        // Warnings are part of the report on standard output; only the exit code tells a script
        // that there were some.
        EXPECT_NE(r.out.find("warning: "), std::string::npos);
        EXPECT_NE(r.out.find(c.warning), std::string::npos) << c.warning << "\n" << r.out;
    }
}

TEST(Mkinstall, ShowOfAShortOrMissingFileIsAnError) {
    TempFolder dir;
    // One byte short of a whole record: 2 for the count, 256 for the template, 50 names of 13 and
    // two texts of 256 make 1420.
    dir.write("short.dat", std::string(1419, 'x'));
    Ran r = mkinstall(dir, {"show", "short.dat"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("runtime error 100"), std::string::npos);
    EXPECT_EQ(mkinstall(dir, {"show", "absent.dat"}).code, 1);
}

// The sums printed and checked against the archives beside INSTALL.SUM, found without regard
// to case as the installers find them.
TEST(Mkinstall, ShowChecksInstallSumAgainstTheArchives) {
    TempFolder dir;
    dir.write("one.tar", "the first archive");
    dir.write("TWO.TAR", std::string(5000, 'b'));
    // Written after the archives, since it lists their sizes and sums.
    dir.write("INSTALL.SUM", install_sum_for(dir, {"one.tar", "TWO.TAR"}, 8192));
    const std::string sums = dir.read("INSTALL.SUM");
    // A line starts with the CRC in 8 hex digits; the second line starts after the first line
    // feed.
    const std::string crc1 = sums.substr(0, 8), crc2 = sums.substr(sums.find('\n') + 1, 8);
    Ran r = mkinstall(dir, {"show", "INSTALL.SUM"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "INSTALL.SUM: 2 archives, 8192 bytes installed\n"
              "archive 1: one.tar  17 bytes  CRC-32 " +
                  crc1 +
                  "  ok\n"
                  "archive 2: TWO.TAR  5000 bytes  CRC-32 " +
                  crc2 + "  ok\n");

    // The sum file still says one.tar, so the archive is found only if case is ignored; the report
    // keeps the spelling of the sum file.
    std::filesystem::rename(dir / "one.tar", dir / "ONE.TAR");
    // 4999 and 1 make 5000 bytes again, so the size agrees and only the CRC can show the damage.
    dir.write("TWO.TAR", std::string(4999, 'b') + "c");
    std::filesystem::rename(dir / "INSTALL.SUM", dir / "install.sum");
    r = mkinstall(dir, {"show", "install.sum"});
    // Back to the upper-case name, which the steps below remove nothing of but overwrite and read.
    std::filesystem::rename(dir / "install.sum", dir / "INSTALL.SUM");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("archive 1: one.tar  17 bytes  CRC-32 " + crc1 + "  ok\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  damaged: 5000 bytes, CRC-32 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: 1 archive is not as INSTALL.SUM says"), std::string::npos);

    std::filesystem::remove(dir / "TWO.TAR");
    r = mkinstall(dir, {"show", "INSTALL.SUM"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("CRC-32 " + crc2 + "  missing\n"), std::string::npos) << r.out;

    dir.write("INSTALL.SUM", "d1b3ee8f 17 one.tar\r\nd1b3ee8f 17\r\nspace 1\r\n");
    r = mkinstall(dir, {"show", "INSTALL.SUM"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "mkinstall: INSTALL.SUM:2: INSTALL.SUM is malformed: no archive name of 1 to 12 "
              "characters; the installers refuse it\n");
}

}  // namespace
