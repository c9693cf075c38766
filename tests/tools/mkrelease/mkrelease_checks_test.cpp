// What mkrelease refuses before it builds anything: names that clash in OUT, archive names
// install.dat cannot hold, a build tree it must not use. SOURCE is never written and a link
// planted in the build tree deletes or changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// Runs mkrelease on small SOURCE folders made up for each test and reads its messages. A test
// writes the files and a release.conf, runs the program with a build tree, SOURCE and OUT, and
// looks for the refusal and the line it names. Where the settings under test are good, a credits
// file that does not exist stops the run before the build, which keeps the tests quick. Several
// tests run again in the same folder with a new release.conf, so their steps depend on order.
struct Ran {
    int code = -1;
    std::string err;
};

// args is a ready piece of shell command, so the caller must quote its paths, as in() does.
// Standard output is thrown away; a test that needs it runs the program itself. The error file is
// deleted after reading, so it does not stay in the test's folder.
Ran mkrelease(const TempFolder& dir, const std::string& args) {
    const std::string err = (dir / "err.txt").string();
    const int status = std::system(
        (shell_quoted(MKRELEASE_PATH) + " " + args + " >/dev/null 2>" + shell_quoted(err)).c_str());
    Ran r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = dir.read("err.txt");
    fs::remove(dir / "err.txt");
    return r;
}

// The path need not exist: the build tree and OUT are usually named before anything has made them.
std::string in(const TempFolder& dir, const std::string& name) {
    return shell_quoted((dir / name).string());
}

// Each release is refused before the build; the files it names exist in SOURCE.
TEST(MkreleaseChecks, NamesThatClashOrDoNotFitAreRefusedNamingBoth) {
    // a/X.TAR and b/X.TAR are two files in SOURCE but one name in OUT; A.TAR and a.tar are one
    // name where case does not count. A template that starts with `install` needs install.exe,
    // which is taken. LONGERNAME1.TAR has 11 characters and 4 more, 15 against the 12 that
    // install.dat holds.
    const struct {
        std::string conf, message;
    } cases[] = {
        {"archives = install.dat", "`install.dat`, an archive ("},
        {"archives = mvk.nfo", "`mvk.nfo`, an archive"},
        {"archives = a/X.TAR b/X.TAR", "`X.TAR`, an archive"},
        {"archives = A.TAR a.tar", "`a.tar`, an archive"},
        {"archives = INSTALL.SUM", "`INSTALL.SUM`, an archive"},
        {"template = install -e %f -o %d\narchives = A.TAR",
         "`install.exe`, the extractor named by `template`"},
        {"archives = LONGERNAME1.TAR", "archives: `LONGERNAME1.TAR` has 15 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        TempFolder dir("mvk-checks");
        fs::create_directories(dir / "source/a");
        fs::create_directories(dir / "source/b");
        for (const char* name : {"install.dat", "mvk.nfo", "a/X.TAR", "b/X.TAR", "A.TAR", "a.tar",
                                 "INSTALL.SUM", "LONGERNAME1.TAR"})
            dir.write("source/" + std::string(name), std::string("archive ") + name);
        dir.write("source/release.conf", c.conf + "\n");
        // Taken after release.conf is written and right before the run, so any difference
        // afterwards is the program's doing.
        const tree_snapshot::Tree before = tree_snapshot::take(dir / "source");
        const Ran r = mkrelease(
            dir, "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out"));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refusal comes before OUT is even created.
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_TRUE(tree_snapshot::take(dir / "source") == before) << "SOURCE changed";
    }
}

TEST(MkreleaseChecks, ReleaseConfReadWithAnyLineEnds) {
    // The line numbers 2 and 3 in the messages are the real check: CR LF must count as one line
    // end, and so must a lone CR. Both faults have to be reported in one run.
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        TempFolder dir("mvk-checks");
        fs::create_directories(dir / "source");
        dir.write("source/release.conf",
                  "header = X" + end + "credits = none.txt" + end + "list = none.lst" + end);
        const Ran r = mkrelease(
            dir, "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out"));
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("release.conf:2: credits: no file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("release.conf:3: list: no file"), std::string::npos) << r.err;
    }
}

// Links planted in the build tree point at a victim's files: nothing of the victim's goes or
// changes, whether release.conf is refused or not.
TEST(MkreleaseChecks, LinksPlantedInTheBuildTreeDeleteNothing) {
    TempFolder dir("mvk-checks");
    fs::create_directories(dir / "victim");
    dir.write("victim/precious.txt", "keep me");
    fs::create_directories(dir / "source");

    // The assets folder itself a link to the victim's folder.
    fs::create_directories(dir / "build");
    // Staging or clearing assets through this link would write or delete in the victim's folder.
    fs::create_directory_symlink(dir / "victim", dir / "build/assets");
    dir.write("source/release.conf", "colour = blue\n");  // refused
    EXPECT_EQ(mkrelease(dir, "--build " + in(dir, "build") + " " + in(dir, "source") + " " +
                                 in(dir, "out"))
                  .code,
              1);
    dir.write("source/release.conf", "credits = none.txt\n");  // staged, then refused
    Ran r = mkrelease(
        dir, "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("assets: it is no folder but a link"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("victim/precious.txt"), "keep me");

    // A link inside the assets folder, where an asset is staged and where one is pruned.
    fs::remove(dir / "build/assets");
    // The second path gives the new folder the attributes of the build tree.
    fs::create_directory(dir / "build/assets", dir / "build");
    // Writing product.txt through this link would overwrite precious.txt; clearing out the folder
    // link `old` below by following it would delete the file.
    fs::create_symlink(dir / "victim/precious.txt", dir / "build/assets/product.txt");
    fs::create_directory_symlink(dir / "victim", dir / "build/assets/old");
    // release.conf still names the missing credits file, so this run stages its assets and is then
    // refused.
    r = mkrelease(dir,
                  "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(dir.read("victim/precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(dir / "victim/precious.txt"));
    // The link must be gone from the name, not merely left unused.
    EXPECT_FALSE(fs::is_symlink(dir / "build/assets/product.txt"));

    // A build tree that others may write to is not used at all.
    fs::create_directories(dir / "shared");
    // A mode given when a folder is created is cut by the umask; chmod sets it exactly, so others
    // really can write here.
    chmod((dir / "shared").c_str(), 0777);
    r = mkrelease(dir,
                  "--build " + in(dir, "shared") + " " + in(dir, "source") + " " + in(dir, "out"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("others may write to it"), std::string::npos) << r.err;
}

// A tune's module is judged by its header before the build, whatever the case of its name.
TEST(MkreleaseChecks, ModulesAreJudgedByTheirHeader) {
    TempFolder dir("mvk-checks");
    fs::create_directories(dir / "source");
    // The length is given as 18: 16 characters of signature, the version byte and one byte more.
    // Version byte 21h reads as 2.1, and 10h as 1.0.
    dir.write("source/SONG.RAD", std::string("RAD by REALiTY!!\x21\x06", 18));
    dir.write("source/OLD.RAD", std::string("RAD by REALiTY!!\x10\x06", 18));
    const std::string args =
        "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out");
    dir.write("source/release.conf", "tune = SONG.RAD\n");
    Ran r = mkrelease(dir, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("release.conf:1: tune: " + (dir / "source/SONG.RAD").string() +
                         " is a RAD module of version 2.1 (version byte 21h); the installer "
                         "plays RAD 1.0 (10h) only"),
              std::string::npos)
        << r.err;
    // The tune is now good, so the missing credits file is what refuses the run. That error, with
    // no word about the tune, shows that the module was accepted.
    dir.write("source/release.conf", "tune = OLD.RAD\ncredits = none.txt\n");
    r = mkrelease(dir, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.find("tune:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("credits: no file"), std::string::npos) << r.err;
}

TEST(MkreleaseChecks, ArtAsAViewerReadsIt) {
    TempFolder dir("mvk-checks");
    fs::create_directories(dir / "source");
    const std::string args =
        "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out");
    // A SAUCE record is 128 bytes: 7 of mark and version, then 121. The title starts at offset 7
    // and the author 35 bytes later, at 42. Each replace puts in as many bytes as it takes out, so
    // the length stays right.
    std::string sauce = "SAUCE00" + std::string(121, '\0');
    sauce.replace(7, 6, "Zephyr");
    sauce.replace(42, 4, "Odie");
    // 2320 characters without a line end: a viewer wraps them at column 80 into 29 rows, so the
    // art must not count as too wide. 1Ah ends the art before the SAUCE record.
    dir.write("source/stream.ANS", std::string(80 * 29, 'A') + "\x1A" + sauce);
    dir.write("source/wide.ans", "ok\r\n" + std::string(85, 'x') + "\r\n");
    dir.write("source/release.conf", "title = stream.ANS\ncredits = none.txt\n");
    const std::string out = (dir / "out.txt").string();
    // Run directly because the title and author are printed on standard output, which mkrelease()
    // above discards.
    int status = std::system((shell_quoted(MKRELEASE_PATH) + " " + args + " >" + shell_quoted(out) +
                              " 2>" + shell_quoted((dir / "err.txt").string()))
                                 .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(dir.read("err.txt").find("columns wide"), std::string::npos) << dir.read("err.txt");
    EXPECT_NE(dir.read("out.txt").find("stream.ANS: \"Zephyr\" by Odie"), std::string::npos)
        << dir.read("out.txt");

    dir.write("source/release.conf",
              "title = wide.ans\ncredits = none.txt\ntitle-control = maybe\ntitle-rows = 3-40\n");
    // One run must report the faults of the art and of both title settings, each with its line.
    // Rows 3 to 40 would be 38 rows, over the 25 allowed.
    const Ran r = mkrelease(dir, args);
    EXPECT_NE(r.err.find("wide.ans:2: the art is 85 columns wide, over 80"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("release.conf:3: title-control: `maybe` is neither `keep` nor `blank`"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("release.conf:4: title-rows: `3-40` is not FIRST-LAST, at most 25 rows"),
              std::string::npos)
        << r.err;
}

// A tar archive of the given members, in dir/name.
void make_tar(const TempFolder& dir, const std::string& name,
              const std::vector<std::string>& members) {
    // A folder for each archive, so members of one never get into another.
    const fs::path payload = dir / ("payload-" + name);
    std::string list;
    for (const std::string& m : members) {
        // A member may lie in folders of its own, such as data/longfoldername/x.txt, and a stream
        // does not create them.
        fs::create_directories((payload / m).parent_path());
        std::ofstream(payload / m) << m;
        list += " " + shell_quoted(m);
    }
    // With -C the members are stored under their names relative to the payload folder. A failed
    // ASSERT leaves only this function, which must return void for it; the test that called it
    // goes on.
    ASSERT_EQ(std::system(("tar --format=ustar -c -f " + shell_quoted((dir / name).string()) +
                           " -C " + shell_quoted(payload.string()) + list)
                              .c_str()),
              0);
}

// With the demo's XTR.EXE for DOS, the members' DOS names are checked before the build (a
// missing credits file keeps each run from building).
TEST(MkreleaseChecks, ArchiveMembersThatTakeOneDosNameAreRefused) {
    TempFolder dir("mvk-checks");
    fs::create_directories(dir / "source");
    make_tar(dir, "source/MAPS.TAR", {"landscape1.dat", "readme.txt"});
    make_tar(dir, "source/MORE.TAR", {"landscape2.dat", "data/longfoldername/x.txt"});
    // Serves twice: as an extractor of the release's own and, at the end, as an archive that is no
    // tar file.
    dir.write("source/NOTTAR.ZIP", "PK\x03\x04 not a tar archive");
    const std::string args =
        "--build " + in(dir, "build") + " " + in(dir, "source") + " " + in(dir, "out");
    const std::string keys = "credits = none.txt\nextractor = NOTTAR.ZIP\n";

    // With a DOS extractor of its own, the release gets a warning that the members' names are not
    // checked. The next release.conf leaves these keys out, and the check takes place.
    dir.write("source/release.conf", keys + "dos-extractor = NOTTAR.ZIP\narchives = MAPS.TAR\n");
    Ran r = mkrelease(dir, args);
    EXPECT_NE(r.err.find("warning: the DOS names of the archives' members are not checked"),
              std::string::npos)
        << r.err;

    // landscape1.dat and landscape2.dat are both cut to the 8 letters LANDSCAP. They lie in
    // different archives, so the check has to compare names across all archives of the release.
    dir.write("source/release.conf", "credits = none.txt\narchives = MAPS.TAR MORE.TAR\n");
    const std::string out = (dir / "out.txt").string();
    const int status =
        std::system((shell_quoted(MKRELEASE_PATH) + " " + args + " >" + shell_quoted(out) + " 2>" +
                     shell_quoted((dir / "err.txt").string()))
                        .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Renamed members are only news and go to standard output; two members with one DOS name are
    // an error and go to standard error.
    const std::string said = dir.read("out.txt"), err = dir.read("err.txt");
    EXPECT_NE(said.find("MAPS.TAR: landscape1.dat is LANDSCAP.DAT on DOS"), std::string::npos)
        << said;
    EXPECT_NE(said.find("MORE.TAR: data/longfoldername/x.txt is DATA\\LONGFOLD\\X.TXT on DOS"),
              std::string::npos)
        << said;
    EXPECT_NE(err.find("release.conf:2: archives: `landscape1.dat` (MAPS.TAR) and "
                       "`landscape2.dat` (MORE.TAR) both take the DOS name LANDSCAP.DAT"),
              std::string::npos)
        << err;

    dir.write("source/release.conf", "credits = none.txt\narchives = MAPS.TAR NOTTAR.ZIP\n");
    r = mkrelease(dir, args);
    EXPECT_NE(r.err.find("no DOS folder: archive `NOTTAR.ZIP` (" +
                         (dir / "source/release.conf").string() + ":2) is no tar archive"),
              std::string::npos)
        << r.err;
}

}  // namespace
