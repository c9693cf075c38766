// mkrelease end to end: a release made from a source folder of our own runs in a real terminal
// (tmux) and in dosbox with its own art, header, credits, texts and product line; a release
// made with every default is today's demo release, screen for screen and byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/machine/dos/dosbox_run.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// The four paths come from MVK_ macros that the build must define for this test; without them the
// file does not compile.
const fs::path mkrelease = MVK_MKRELEASE;
const fs::path fixture = MVK_RELEASE_FIXTURE;
const fs::path main_build = MVK_MAIN_BUILD;
const fs::path work_root = MVK_TEST_WORK;  // private build trees live on between runs

// A file that is missing or can't be opened gives an empty string, the same as an empty file does.
// Binary mode keeps every byte as it is, which the byte-for-byte comparisons need.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh temporary folder, removed at the end.

// Runs mkrelease; its messages go to `log`.
int make_release(const fs::path& source, const fs::path& out, const std::string& tree,
                 std::string* log, bool preview = false, const std::string& options = "") {
    // The messages land beside `out`, not in it, so the parent folder must exist while `out`
    // itself need not. Each run with the same parent writes over the file of the run before.
    fs::path messages = out.parent_path() / "mkrelease.txt";
    // `options` is pasted in unquoted, right after the program's name, so it has to bring its own
    // leading space, as " --no-check" does. The paths are quoted for the shell, and 2>&1 stands
    // after the redirection so that error output reaches the file too.
    std::string command = shell_quoted(mkrelease) + (preview ? " --preview" : "") + options +
                          " --build " + shell_quoted(work_root / tree) + " " +
                          shell_quoted(source) + " " + shell_quoted(out) + " >" +
                          shell_quoted(messages) + " 2>&1";
    int status = std::system(command.c_str());
    *log = slurp(messages);
    // The status from system() is packed: on Linux an exit with 1 arrives as 256 and is unpacked
    // to 1 here. A command that was ended by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real mvkinstall in a tmux server of its own, 80x25, in `dir`.
class Terminal {
   public:
    // The socket name joins the process id and a running count, so test processes running side by
    // side, and several terminals within one of them, each talk to their own server.
    explicit Terminal(const fs::path& dir) : dir_(dir) {
        socket_ = "mvk-release-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
        // The shell starts in `dir`, so .status is written there once the installer has ended. The
        // sleep then keeps the pane open; without it the session would close and the last screen
        // could no longer be captured. Sound is switched off through the environment.
        tmux("new-session -d -s m -x 80 -y 25 -c " + shell_quoted(dir) + " " +
             shell_quoted("INSTALLER_AUDIO=none ./mvkinstall; echo $? > .status; sleep 600"));
    }
    // Ending the server also ends the shell still sleeping in the pane, so nothing outlives the
    // test.
    ~Terminal() { tmux("kill-server"); }

    void tmux(const std::string& args) const {
        // With /dev/null as its configuration, tmux ignores the user's own settings, which could
        // change key bindings or the look of the screen.
        std::string command = "tmux -L " + socket_ + " -f /dev/null " + args + " >/dev/null 2>&1";
        // A failing command marks the test as failed but lets it run on. Only kill-server may fail
        // quietly, as the server may already be gone when the destructor runs.
        if (std::system(command.c_str()) != 0 && args != "kill-server")
            ADD_FAILURE() << "tmux " << args;
    }
    // The string is split into arguments by the shell and then read by tmux: "dest Enter" types
    // four letters and presses a key. With -l everything in the call is typed as text, so a key
    // has to go in a call of its own.
    void keys(const std::string& keys) const { tmux("send-keys -t m " + keys); }
    std::string text() const { return output_of("tmux -L " + socket_ + " capture-pane -p -t m"); }
    // With -e the capture carries the colour sequences as well; visible_cells turns them into
    // something that can be compared.
    std::string cells() const {
        return output_of("tmux -L " + socket_ + " capture-pane -e -p -t m");
    }
    // tmux drops the trailing spaces of each row, so tests can compare a row with its bare text.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        std::istringstream in(text());
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        // Padding to the screen's height keeps an index from 0 to 24 valid even when the capture
        // has fewer lines.
        out.resize(25);
        return out;
    }
    // Waits up to 20 s for the text, then `settle` for fades and music to finish drawing.
    bool wait_for(const std::string& what, int settle_ms = 300) const {
        for (int i = 0; i < 400; ++i) {
            // The whole screen is searched, so text that was already there before the last key
            // matches at once. In that case the settle time is all that gives the new screen a
            // chance to be drawn.
            if (text().find(what) != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The failure is recorded here with the screen as it stood; the false result lets a caller
        // stop with ASSERT_TRUE rather than send keys to the wrong screen.
        ADD_FAILURE() << "timed out waiting for \"" << what << "\"; the screen:\n" << text();
        return false;
    }
    // Waits up to about 10 s for the installer to end and gives -1 if it doesn't. As .status is
    // written only after the end, rows() and cells() called after this show the final screen.
    int exit_status() const {
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(dir_ / ".status")) {
                std::string s = slurp(dir_ / ".status");
                // The shell creates .status before echo writes to it, so the file can be seen
                // empty for a moment. Reading it then would give 0, a false success.
                if (!s.empty()) return std::atoi(s.c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

   private:
    fs::path dir_;
    std::string socket_;
    static inline int count_ = 0;
};

// A copy of the release folder to run in, without what the other machine uses.
fs::path copy_release(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    // Without an overwrite option the copy throws if a file is already there, so each caller names
    // a folder not used before.
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

// The fixture's source folder, with the three archives made from small payloads.
fs::path own_source(const fs::path& dir) {
    // The tests append to and overwrite files in this copy, so the fixture itself stays as it is
    // for the next test.
    fs::path source = copy_release(fixture, dir / "source");
    struct Member {
        const char* archive;
        const char* name;
        const char* bytes;
    };
    // The payloads are 27, 17 and 9 bytes long, 53 together; the checks on mkrelease's message and
    // on INSTALL.SUM depend on these sizes.
    for (const Member& m : {Member{"CORE.TAR", "zephyr", "#!/bin/sh\necho Zephyr runs\n"},
                            Member{"DATA.TAR", "menu.txt", "espresso, filter\n"},
                            Member{"EXTRA.TAR", "extra.txt", "an extra\n"}}) {
        fs::path payload = dir / "payload" / m.archive;
        fs::create_directories(payload);
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // when tar reads it.
        std::ofstream(payload / m.name, std::ios::binary) << m.bytes;
        // With -C the member is stored under its bare name, without the payload folder's path, and
        // so is unpacked straight into the destination.
        std::string tar = "tar --format=ustar -c -f " + shell_quoted(source / m.archive) + " -C " +
                          shell_quoted(payload) + " " + m.name;
        EXPECT_EQ(std::system(tar.c_str()), 0);
    }
    return source;
}

// The scan code is in the high byte and the character in the low one, the same packing that
// dos_keys produces.
constexpr uint16_t enter = 0x1C0D;

// Builds the key list for dosbox: the words of `first`, one word per letter of `text`, then
// `last`. A character that is in none of the three rows, such as a digit, is left out without a
// message.
std::vector<uint16_t> dos_keys(std::initializer_list<uint16_t> first, const std::string& text,
                               std::initializer_list<uint16_t> last) {
    std::vector<uint16_t> out(first);
    // Letters only: their scan codes by keyboard row.
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // The code of the first key in each row; the keys after it count up by one. For 'D',
    // lower-case d is at index 2 of the second row, so 0x1E + 2 = 0x20 and the word is 0x2044,
    // keeping the capital in the low byte.
    static const uint8_t first_scan[] = {0x10, 0x1E, 0x2C};
    for (char c : text) {
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (int r = 0; r < 3; ++r) {
            const char* at = std::strchr(rows[r], lower);
            if (at)
                out.push_back(static_cast<uint16_t>(((first_scan[r] + (at - rows[r])) << 8) | c));
        }
    }
    out.insert(out.end(), last);
    return out;
}

// The stages build on each other: `source` is changed between the runs, `log` holds only the
// latest run, and `out` and `sums` serve the later comparisons. The failing extractor comes last
// because it stays in `source` once written.
TEST(MakeRelease, OwnReleaseShowsItsOwnScreensAndInstallsOnBothMachines) {
    TempFolder temp("mvk-release-test");
    fs::path source = own_source(temp.path());
    std::string log;
    // The release's own hosted extractor has no DOS counterpart yet: no DOS folder.
    ASSERT_EQ(make_release(source, temp.path() / "linux-only", "own-tree", &log), 0) << log;
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "linux-only/linux/mvkinstall"));
    EXPECT_FALSE(fs::exists(temp.path() / "linux-only/dos"));
    EXPECT_NE(log.find("no DOS folder: `extractor` is the release's own"), std::string::npos)
        << log;

    // Naming a DOS extractor is what makes the next run produce a DOS folder. The line is
    // appended, so it becomes the last one of release.conf.
    fs::copy_file(main_build / "dos/XTR.EXE", source / "XTR.EXE");
    std::ofstream(source / "release.conf", std::ios::app) << "dos-extractor = XTR.EXE\n";
    fs::path out = temp.path() / "out";
    // Taken after the test's own edits, so that a difference can only come from the mkrelease run.
    const tree_snapshot::Tree source_before = tree_snapshot::take(source);
    ASSERT_EQ(make_release(source, out, "own-tree", &log, true), 0) << log;
    EXPECT_TRUE(tree_snapshot::take(source) == source_before) << "SOURCE is only read";
    std::vector<std::string> linux_files, dos_files;
    for (const auto& entry : fs::directory_iterator(out / "linux"))
        linux_files.push_back(entry.path().filename());
    for (const auto& entry : fs::directory_iterator(out / "dos"))
        dos_files.push_back(entry.path().filename());
    // A directory is listed in no fixed order. Sorting goes by byte value, so capitals come before
    // small letters: INSTALL.SUM stands before install.dat.
    std::sort(linux_files.begin(), linux_files.end());
    std::sort(dos_files.begin(), dos_files.end());
    EXPECT_EQ(linux_files, (std::vector<std::string>{"CORE.TAR", "DATA.TAR", "EXTRA.TAR",
                                                     "INSTALL.SUM", "install.dat", "mvk-rel.lst",
                                                     "mvk.nfo", "mvkinstall", "xtr.exe"}));
    EXPECT_EQ(dos_files, (std::vector<std::string>{"CORE.TAR", "DATA.TAR", "EXTRA.TAR",
                                                   "INSTALL.DAT", "INSTALL.EXE", "INSTALL.SUM",
                                                   "MVK-REL.LST", "MVK.NFO", "XTR.EXE"}));
    for (const char* name : {"CORE.TAR", "DATA.TAR", "EXTRA.TAR"})
        EXPECT_EQ(slurp(out / "dos" / name), slurp(out / "linux" / name)) << name;
    EXPECT_EQ(slurp(out / "dos/INSTALL.DAT"), slurp(out / "linux/install.dat"));
    EXPECT_EQ(slurp(out / "dos/MVK.NFO"), slurp(out / "linux/mvk.nfo"));
    // The first eight bytes are the PNG signature. A picture that was not made reads as an empty
    // string and fails the comparison too.
    for (const char* name :
         {"title", "menu", "credits", "destination", "installing", "info", "list", "farewell"})
        EXPECT_EQ(slurp(out / "preview" / (std::string(name) + ".png")).substr(0, 8),
                  "\x89PNG\r\n\x1A\n")
            << name;
    // Lines of exactly 80 columns are no fault: nothing is said about them.
    EXPECT_EQ(log.find("info.txt"), std::string::npos) << log;
    // The check installed it once: three files of 53 bytes, in three blocks of 4 KiB.
    EXPECT_NE(log.find("mkrelease: it installed 3 files of 53 bytes, 12288 bytes on disk"),
              std::string::npos)
        << log;
    const std::string sums = slurp(out / "linux/INSTALL.SUM");
    // "space 12288" and its line end are 13 bytes, so this looks at the end of the file: the space
    // must be its last line. The figure is three files at 4096 bytes each.
    EXPECT_EQ(sums.substr(sums.size() - 13), "space 12288\r\n") << sums;
    EXPECT_EQ(slurp(out / "dos/INSTALL.SUM"), sums);

    // Hosted, in a real terminal.
    fs::path hosted = copy_release(out / "linux", temp.path() / "hosted");
    {
        Terminal term(hosted);
        ASSERT_TRUE(term.wait_for("ZEPHYR CAFE", 1500));
        EXPECT_NE(term.text().find("~~~~ brewed in 1997 ~~~~"), std::string::npos);
        term.keys("Enter");
        ASSERT_TRUE(term.wait_for("Brightwater '97", 1500));
        // Columns 19 to 34, after 19 blocks of three bytes each in UTF-8.
        EXPECT_EQ(term.rows()[0].find("Brightwater '97 █Installation Program"), 19u * 3)
            << term.rows()[0];

        term.keys("F1");
        ASSERT_TRUE(term.wait_for("tasted the beta"));
        std::string credits = term.text();
        EXPECT_NE(credits.find("│  Program: Zephyr Café crew                │██"),
                  std::string::npos)
            << credits;
        EXPECT_NE(credits.find("Music: \"Steam\", a tune by Odile Brun"), std::string::npos);
        EXPECT_EQ(credits.find("Tellurvane"), std::string::npos) << "none of the demo's credits";
        term.keys("Escape");
        ASSERT_TRUE(term.wait_for("1. View MVK.NFO File"));

        term.keys("1");
        ASSERT_TRUE(term.wait_for("Line two: read me first."));
        // Row 10 fills all 80 columns and row 11 follows directly, which shows that a full line
        // does not wrap into an extra blank row.
        auto rows = term.rows();
        EXPECT_EQ(rows[1], "Zephyr Café 2.0 - release information");
        EXPECT_EQ(rows[2], "Line two: read me first.");
        EXPECT_EQ(rows[3], std::string(80, '='));
        EXPECT_EQ(rows[4], "        info line 4");
        EXPECT_EQ(rows[10], std::string(80, 'E'));
        EXPECT_EQ(rows[11], "info line 11");
        term.keys("Escape");
        ASSERT_TRUE(term.wait_for("3. Full Installation"));

        term.keys("3");
        ASSERT_TRUE(term.wait_for("Destination Directory:"));
        // The name goes in with -l and Enter in a second call; in one call the word Enter would be
        // typed into the field.
        term.keys("-l dest");
        term.keys("Enter");
        // This also waits for the installer to finish, so it has to come before the farewell
        // screen is read.
        EXPECT_EQ(term.exit_status(), 0);
        auto farewell = term.rows();
        EXPECT_EQ(farewell[0], "Thank you for using Zephyr Café 2.0!");
        EXPECT_EQ(farewell[1], "Installation Complete!");
        EXPECT_EQ(farewell[2], "Type 'cd dest && ./zephyr' To Start Zephyr Café ...");
    }
    EXPECT_EQ(slurp(hosted / "dest/zephyr"), "#!/bin/sh\necho Zephyr runs\n");
    EXPECT_EQ(slurp(hosted / "dest/menu.txt"), "espresso, filter\n");
    EXPECT_EQ(slurp(hosted / "dest/extra.txt"), "an extra\n");

    // The same release's INSTALL.EXE in dosbox, from the DOS folder as it stands.
    dosbox::Folder folder;
    for (const auto& entry : fs::directory_iterator(out / "dos"))
        folder.write(entry.path().filename(), slurp(entry.path()));
    // Each dump entry in the key list gives one screen, in order: the menu, the viewer and the
    // farewell.
    dosbox::Options options;
    // Enter, then 1 (the viewer), Esc, 3 and the destination.
    options.keys = dos_keys({enter, dosbox::dump, 0x0231, dosbox::dump, 0x011B, 0x0433}, "DEST",
                            {enter, dosbox::dump});
    dosbox::Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 3u) << r.log;
    // Here a cell is one byte, so column 19 is offset 19, where the UTF-8 capture above needed 57.
    // For the same reason é is the single byte 0x82 of code page 437 below.
    EXPECT_EQ(r.dumps[0].row_text(0).substr(19, 16), "Brightwater '97 ");
    const dosbox::Dump& viewer = r.dumps[1];
    EXPECT_EQ(viewer.row_text(1).substr(0, 38), "Zephyr Caf\x82 2.0 - release information ")
        << viewer.text();
    EXPECT_EQ(viewer.row_text(3), std::string(80, '='));
    EXPECT_EQ(viewer.row_text(10), std::string(80, 'E'));
    EXPECT_EQ(viewer.row_text(11).substr(0, 13), "info line 11 ");
    // Dropping the menu's dump moves the farewell from index 2 to 1. The erase also moves the
    // elements that `viewer` refers into, so `viewer` must not be used from here on.
    r.dumps.erase(r.dumps.begin(), r.dumps.begin() + 1);
    EXPECT_TRUE(r.dumps[1].shows("Thank you for using Zephyr Caf\x82 2.0!")) << r.dumps[1].text();
    EXPECT_TRUE(r.dumps[1].shows("Type 'ZEPHYR' To Start Zephyr Caf\x82 ...")) << r.dumps[1].text();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(folder.exists("DEST/ZEPHYR"));
    EXPECT_TRUE(folder.exists("DEST/EXTRA.TXT"));

    // One byte changed in the second archive: both machines refuse before the first archive is
    // extracted, naming the second.
    std::string data = slurp(out / "linux/DATA.TAR");
    // The tar header takes bytes 0 to 511 and the 17 bytes of menu.txt end at 528, so byte 600 is
    // in the padding after them. The unpacked file would be no different; only a checksum over the
    // whole archive can notice.
    data[600] ^= 0x01;
    fs::path damaged = copy_release(out / "linux", temp.path() / "damaged");
    std::ofstream(damaged / "DATA.TAR", std::ios::binary) << data;
    {
        Terminal term(damaged);
        ASSERT_TRUE(term.wait_for("ZEPHYR CAFE", 1500));
        term.keys("Enter");
        ASSERT_TRUE(term.wait_for("3. Full Installation"));
        term.keys("3");
        ASSERT_TRUE(term.wait_for("Destination Directory:"));
        term.keys("dest Enter");
        EXPECT_EQ(term.exit_status(), 1);
        auto farewell = term.rows();
        EXPECT_EQ(farewell[1], "Installation failed!");
        EXPECT_EQ(farewell[2], "The archive is damaged (not as INSTALL.SUM says): DATA.TAR");
    }
    // The destination must not even have been created, which shows that the check of all archives
    // comes before any extraction.
    EXPECT_FALSE(fs::exists(damaged / "dest"));
    dosbox::Folder dos_damaged;
    for (const auto& entry : fs::directory_iterator(out / "dos"))
        dos_damaged.write(entry.path().filename(), slurp(entry.path()));
    // Replaces the good archive that the loop has just written.
    dos_damaged.write("DATA.TAR", data);
    // The viewer is skipped this time and a single dump is taken, at the end.
    options.keys = dos_keys({enter, 0x0433}, "DEST", {enter, dosbox::dump});
    r = dos_damaged.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << r.log;
    EXPECT_TRUE(r.dumps[0].shows("The archive is damaged (not as INSTALL.SUM says): DATA.TAR"))
        << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(dos_damaged.exists("DEST"));

    // Without the check the space is summed from the tar archives' members: the same here.
    fs::path unchecked = temp.path() / "unchecked";
    ASSERT_EQ(make_release(source, unchecked, "own-tree", &log, false, " --no-check"), 0) << log;
    EXPECT_EQ(log.find("it installed"), std::string::npos) << log;
    // Each member is smaller than a block and counts as 4096 bytes, so the sum agrees with what
    // the trial installation measured.
    EXPECT_EQ(slurp(unchecked / "linux/INSTALL.SUM"), sums);

    // An extractor that fails: the release is refused with what it said, and OUT left empty.
    std::ofstream(source / "unpack.sh", std::ios::binary)
        << "#!/bin/sh\necho 'unpack: the moon has no room for' \"$2\" >&2\nexit 4\n";
    fs::path refused = temp.path() / "refused";
    EXPECT_EQ(make_release(source, refused, "own-tree", &log), 1) << log;
    EXPECT_NE(log.find("unpack: the moon has no room for CORE.TAR"), std::string::npos) << log;
    EXPECT_NE(log.find("The extractor failed on CORE.TAR"), std::string::npos) << log;
    // The script ends with 4, but the installer reports its own failure as 1, and that is the
    // number mkrelease passes on.
    EXPECT_NE(log.find("mkrelease: the release does not install (mvkinstall --install ended "
                       "with 1)"),
              std::string::npos)
        << log;
    // is_empty throws on a path that doesn't exist, so `refused` must have been created and then
    // left without files.
    EXPECT_TRUE(fs::is_empty(refused));
}

// Three faults are planted in three files and one run has to report them all, so mkrelease must
// not stop at the first.
TEST(MakeRelease, RefusesWhatTheInstallerCannotUseNamingFileAndLine) {
    TempFolder temp("mvk-release-test");
    fs::path source = own_source(temp.path());
    std::ofstream(source / "credits.txt", std::ios::app)
        << "This line of the credits is longer than forty-one.\n";
    // The column counts characters, not bytes: "price: 5 " takes nine, so the three-byte euro sign
    // is at column 10.
    std::ofstream(source / "files.txt", std::ios::app) << "price: 5 \xE2\x82\xAC\n";
    std::ofstream(source / "release.conf", std::ios::app) << "colour = blue\n";
    std::string log;
    EXPECT_EQ(make_release(source, temp.path() / "out", "refused-tree", &log), 1);
    EXPECT_NE(log.find("credits.txt:4: line is 50 characters, over 41"), std::string::npos) << log;
    EXPECT_NE(
        log.find("files.txt:5:10: \"\xE2\x82\xAC\" (U+20AC) has no character in code page 437"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("release.conf:15: unknown key `colour`"), std::string::npos) << log;
    // Unlike the release whose extractor fails, this one is turned down before the output folder
    // is created.
    EXPECT_FALSE(fs::exists(temp.path() / "out")) << "nothing is made from a refused release";
}

TEST(MakeRelease, RefusesArtAndTunesThatDoNotFitWithTheFigures) {
    TempFolder temp("mvk-release-test");
    fs::path source = own_source(temp.path());
    // Too wide (colours between the characters count for nothing), then too tall.
    std::ofstream(source / "art/zephyr.ans", std::ios::binary)
        << "ok\r\n\x1B[1;36m" << std::string(40, 'x') << "\x1B[0m\x1B[5C" << std::string(40, 'y')
        << "\r\n";
    std::string log;
    EXPECT_EQ(make_release(source, temp.path() / "out", "fit-tree", &log), 1);
    // The 40 x, the cursor move of 5 and the 40 y make 85 columns. Without counting the move, the
    // line would be 80 wide and pass.
    EXPECT_NE(log.find("zephyr.ans:2: the art is 85 columns wide, over 80"), std::string::npos)
        << log;
    std::string art;
    // Every row ends with a line end, the last one too, and the expected count is still 30, not
    // 31.
    for (int row = 0; row < 30; ++row) art += "row " + std::to_string(row) + "\r\n";
    std::ofstream(source / "art/zephyr.ans", std::ios::binary) << art;
    EXPECT_EQ(make_release(source, temp.path() / "out", "fit-tree", &log), 1);
    EXPECT_NE(
        log.find((source / "art/zephyr.ans").string() + ": the art has 30 rows, the screen 25"),
        std::string::npos)
        << log;

    // The demo's tune with 40,000 bytes more than the DOS build has room for.
    std::ofstream(source / "art/zephyr.ans", std::ios::binary) << "small\r\n";
    std::string module = slurp(main_build / "generated/music/tune.rad") + std::string(40000, '\0');
    std::ofstream(source / "big.rad", std::ios::binary) << module;
    std::ofstream(source / "release.conf", std::ios::app) << "tune = big.rad\n";
    std::string conf = slurp(source / "release.conf");
    // Removes the fixture's own tune line, 22 characters and the line end. The line appended above
    // was number 15 and so becomes number 14, the one the message must name.
    conf.erase(conf.find("tune = zephyr-tune.txt\n"), 23);
    std::ofstream(source / "release.conf", std::ios::binary) << conf;
    EXPECT_EQ(make_release(source, temp.path() / "out", "fit-tree", &log), 1);
    size_t at = log.find("release.conf:14: INSTALL.EXE does not fit the DOS build's 64 KiB: ");
    ASSERT_NE(at, std::string::npos) << log;
    long over = std::atol(log.c_str() + at + 68);
    EXPECT_GT(over, 0) << log;
    EXPECT_LT(over, 40000) << log;
    EXPECT_NE(log.find("big.rad is " + std::to_string(module.size()) + " bytes"), std::string::npos)
        << log;

    // Art as it comes builds: an upper-case module name, 80-column rows without line ends.
    fs::copy_file(main_build / "generated/music/tune.rad", source / "SONG.RAD");
    // These 2000 characters wrap into 25 rows of 80, exactly the largest art that fits the screen.
    std::ofstream(source / "art/zephyr.ans", std::ios::binary) << std::string(80 * 25, '\xB1');
    conf = slurp(source / "release.conf");
    conf.replace(conf.find("tune = big.rad"), 14, "tune = SONG.RAD");
    std::ofstream(source / "release.conf", std::ios::binary) << conf;
    EXPECT_EQ(make_release(source, temp.path() / "out", "fit-tree", &log), 0) << log;
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "out/linux/mvkinstall")) << log;
}

// A screen as tmux captures it with its colours (capture-pane -e), as the user sees it: each
// cell's character and colours, a blank's with its background alone. The foreground a blank
// cell keeps from what was drawn there before shows nowhere, so it is left out.
std::string visible_cells(const std::string& capture) {
    std::string out;
    // 39 and 49 are the codes for the default colours. The state is kept across line ends, since a
    // capture does not repeat colours that stay the same from one row to the next.
    std::string fg = "39", bg = "49";
    bool reverse = false, bold = false, underline = false;
    for (size_t i = 0; i < capture.size();) {
        const unsigned char c = static_cast<unsigned char>(capture[i]);
        if (c == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            // Looks for the letter that ends the sequence. If there is none, the capture is cut
            // off and the rest is dropped; sequences ending in anything but m are skipped without
            // effect.
            size_t end = capture.find_first_of("ABCDEFGHJKSTfmnsulh", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') {
                std::vector<std::string> params;
                std::istringstream in(capture.substr(i + 2, end - i - 2));
                for (std::string p; std::getline(in, p, ';');)
                    params.push_back(p.empty() ? "0" : p);
                // A sequence without numbers means a reset, the same as 0, and so does an empty
                // number between semicolons.
                if (params.empty()) params.push_back("0");
                for (size_t k = 0; k < params.size(); ++k) {
                    const int n = std::atoi(params[k].c_str());
                    // 38;5;N, 38;2;R;G;B and their backgrounds: the colour as written.
                    auto extended = [&]() {
                        // Moves `k` past the numbers it takes, so that the loop doesn't read them
                        // as codes of their own. For 38;5;37 it takes two more and returns all
                        // three; for 38;2;1;2;3 it takes four. The bounds checks cover a sequence
                        // that ends early.
                        std::string colour = params[k];
                        const size_t more = k + 1 < params.size() && params[k + 1] == "2" ? 4 : 2;
                        for (size_t m = 0; m < more && k + 1 < params.size(); ++m)
                            colour += ";" + params[++k];
                        return colour;
                    };
                    if (n == 0) {
                        fg = "39", bg = "49", reverse = bold = underline = false;
                    } else if (n == 1) {
                        bold = true;
                    } else if (n == 4) {
                        underline = true;
                    } else if (n == 7) {
                        reverse = true;
                    } else if (n == 22) {
                        bold = false;
                    } else if (n == 24) {
                        underline = false;
                    } else if (n == 27) {
                        reverse = false;
                    } else if (n == 38) {
                        fg = extended();
                    } else if (n == 48) {
                        bg = extended();
                    } else if ((n >= 30 && n <= 37) || n == 39 || (n >= 90 && n <= 97)) {
                        fg = params[k];
                    } else if ((n >= 40 && n <= 47) || n == 49 || (n >= 100 && n <= 107)) {
                        bg = params[k];
                    }
                }
            }
            i = end + 1;
            continue;
        }
        if (c == '\n') {
            out += '\n';
            ++i;
            continue;
        }
        // The lead byte gives the length of a UTF-8 character: █ starts with 0xE2 and is three
        // bytes long.
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string glyph = capture.substr(i, length);
        i += length;
        if (glyph == " " || glyph == "\xC2\xA0") {
            // In reverse video a blank shows the foreground colour, so that one is written.
            // Underline is visible on a blank and counts; bold is not. A no-break space is written
            // as an ordinary one.
            out += "[" + (reverse ? fg : bg) + (underline ? ",u" : "") + "] ";
        } else {
            // Reverse is noted as a mark and the colours are not swapped, so a reversed character
            // differs from one drawn with the two colours exchanged.
            out += "[" + fg + "," + bg + (bold ? ",b" : "") + (underline ? ",u" : "") +
                   (reverse ? ",r" : "") + "]" + glyph;
        }
    }
    return out;
}

// In the first pair the three blanks have foregrounds 37, 37 and 145 on one side and 231 on the
// other, over the same background 16; each becomes the same cell.
TEST(MakeRelease, ScreensComparedAsSeen) {
    // The same look, the blanks' foregrounds left from different histories.
    EXPECT_EQ(visible_cells("\x1b[38;5;37m\x1b[48;5;16mab  \x1b[38;5;145m \x1b[38;5;37mc\n"),
              visible_cells("\x1b[38;5;37;48;5;16mab\x1b[38;5;231m   \x1b[38;5;37mc\n"));
    // A character's colour and a blank's background do count.
    EXPECT_NE(visible_cells("\x1b[38;5;37mab"), visible_cells("\x1b[38;5;38mab"));
    EXPECT_NE(visible_cells("\x1b[48;5;1m "), visible_cells("\x1b[48;5;2m "));
    // Only the last of the three colour values differs, so this fails if the sequence is not read
    // to its end.
    EXPECT_NE(visible_cells("\x1b[38;2;1;2;3m█"), visible_cells("\x1b[38;2;1;2;4m█"));
}

// The demo's screens on the way through, as tmux holds them with their colours.
std::vector<std::string> screens_of(const fs::path& dir) {
    std::vector<std::string> screens;
    Terminal term(dir);
    // The fades take about a second; the other screens are drawn at once.
    struct Step {
        const char* keys;
        const char* wait;
        int settle_ms;
    };
    // The first step sends no key and waits for the title. After PageDown the awaited text is
    // already on the screen, so there the 300 ms are what lets the new page appear.
    const Step steps[] = {{"", "█", 1500},
                          {"Enter", "1. View MVK.NFO File", 1500},
                          {"F1", "Credits", 300},
                          {"Escape", "1. View MVK.NFO File", 300},
                          {"1", "pgup, pgdn", 300},
                          {"PageDown", "pgup, pgdn", 300},
                          {"Escape", "1. View MVK.NFO File", 300},
                          {"2", "pgup, pgdn", 300},
                          {"Escape", "1. View MVK.NFO File", 300},
                          {"3", "Destination Directory:", 300}};
    for (const Step& s : steps) {
        if (*s.keys) term.keys(s.keys);
        // After a timeout the remaining screens are left out, so the list comes back shorter and
        // the caller's comparison of sizes fails as well.
        if (!term.wait_for(s.wait, s.settle_ms)) break;
        screens.push_back(visible_cells(term.cells()));
    }
    term.keys("-l demo");
    term.keys("Enter");
    EXPECT_EQ(term.exit_status(), 0);
    // The farewell, taken after the installer has ended, is the last entry: eleven screens when
    // all goes well.
    screens.push_back(visible_cells(term.cells()));
    return screens;
}

TEST(MakeRelease, DefaultsGiveTodaysInstallerScreenForScreenAndByteForByte) {
    TempFolder temp("mvk-release-test");
    fs::create_directories(temp.path() / "source");
    // The configuration holds nothing but a comment, so every setting comes from mkrelease's
    // defaults.
    std::ofstream(temp.path() / "source/release.conf") << "# every key as the demo has it\n";
    fs::path out = temp.path() / "out";
    std::string log;
    ASSERT_EQ(make_release(temp.path() / "source", out, "default-tree", &log), 0) << log;

    const fs::path demo = main_build / "demo-release";
    for (const char* name :
         {"install.dat", "mvk.nfo", "mvk-rel.lst", "DEMO1.TAR", "DEMO2.TAR", "xtr.exe"})
        EXPECT_EQ(slurp(out / "linux" / name), slurp(demo / name)) << name;
    EXPECT_EQ(slurp(out / "dos/XTR.EXE"), slurp(main_build / "dos/XTR.EXE"));
    EXPECT_EQ(slurp(out / "dos/INSTALL.EXE"), slurp(main_build / "dos/INSTALL.EXE"));
    EXPECT_EQ(slurp(out / "dos/INSTALL.DAT"), slurp(demo / "install.dat"));

    fs::path today = copy_release(demo, temp.path() / "today");
    // The demo folder is completed with the installer from the main build, giving a folder that
    // runs in the same way as the one mkrelease made.
    fs::copy_file(main_build / "machine/host/mvkinstall", today / "mvkinstall");
    auto expected = screens_of(today);
    auto made = screens_of(copy_release(out / "linux", temp.path() / "made"));
    // Must stop the test on a difference, as the loop below uses one index for both lists.
    ASSERT_EQ(made.size(), expected.size());
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i], expected[i]) << "screen " << i;
}

}  // namespace
