// The real DOS build in dosbox: INSTALL.EXE and XTR.EXE on the demo release, with scripted
// keys and screen dumps. Where the hosted build can run the same keys on the headless machine,
// the screens must match cell for cell.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/startup.h"
#include "machine/host/headless.h"
#include "tests/machine/dos/dosbox_run.h"
#include "tests/support/tree_snapshot.h"

namespace fs = std::filesystem;
using dosbox::Dump;
using dosbox::Folder;
using dosbox::Options;
using dosbox::Result;

namespace {

// A script is one flat list of 16-bit values. Real keystrokes (scan code in the high byte,
// character in the low) stand beside harness markers such as dump and ctrl_break, which share the
// type, so their order in the list is the order in which things happen.
constexpr uint16_t enter = keystroke_enter;
constexpr uint16_t esc = keystroke_esc;
constexpr uint16_t page_down = keystroke_page_down;
constexpr uint16_t f1 = keystroke_f1;
constexpr uint16_t dump = dosbox::dump;
constexpr uint16_t ctrl_break = dosbox::ctrl_break;

// A PC keystroke for a printable character: the scan code of its key, the character.
uint16_t key(char c) {
    // Each string runs along one row of the US keyboard, where scan codes are consecutive, and
    // first_scan holds the code of its first key. A character's code is thus the row's first code
    // plus its index, so the strings may not be reordered or have characters left out.
    static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                       "\\zxcvbnm,./"};
    static const uint8_t first_scan[] = {0x02, 0x10, 0x1E, 0x2B};
    char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (int r = 0; r < 4; ++r) {
        const char* at = strchr(rows[r], lower);
        // The test of lower is needed because strchr also finds the closing zero of a string.
        // Example: 'D' is looked up as 'd', index 2 in the third row, giving 0x1E + 2 = 0x20 and
        // the keystroke 0x2044. The low byte keeps the character as given, so capitals stay
        // capitals.
        if (at && lower) return static_cast<uint16_t>(((first_scan[r] + (at - rows[r])) << 8) | c);
    }
    if (c == ' ') return 0x3920;
    // The colon shares the key of the semicolon, 0x1E + 9 = 0x27, but is not in the rows, which
    // hold unshifted characters apart from letters.
    if (c == ':') return 0x273A;
    // A character with no known key gets scan code 0. The cast through uint8_t keeps codes above
    // 127 from being sign-extended into the high byte.
    return static_cast<uint8_t>(c);
}

// Builds a script in the order first, text, last. keys({enter, key('3')}, "DEST", {enter, dump})
// gives eight values: the way to the prompt, the four letters, then Enter and a dump. A test that
// answers the prompt more than once appends the later answers itself.
std::vector<uint16_t> keys(std::initializer_list<uint16_t> first, const std::string& text = "",
                           std::initializer_list<uint16_t> last = {}) {
    std::vector<uint16_t> out(first);
    for (char c : text) out.push_back(key(c));
    out.insert(out.end(), last);
    return out;
}

// Binary mode keeps carriage returns and other bytes as they are, so that unpacked files can be
// compared byte for byte. A file that cannot be opened gives an empty string, just as an empty
// file does.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Used as the failure text when the number of dumps is wrong: the log comes first, then each
// screen under its index, which shows how far the script got before the program took another path.
std::string screen_message(const Result& r) {
    std::string s = r.log;
    for (size_t i = 0; i < r.dumps.size(); ++i) {
        s += "--- dump " + std::to_string(i) + "\n" + r.dumps[i].text();
    }
    return s;
}

// The demo release must be built, with its text files.
bool demo_release_ready() {
    return fs::exists(dosbox::demo_release_dir() / "install.dat") &&
           fs::exists(dosbox::demo_release_dir() / "mvk.nfo");
}

using Files = std::map<std::string, std::string>;

// A copy of the demo release for the hosted build (with its own extractor).
struct HostedRelease {
    // The members are initialised in the order of their declaration, so temp must stay above path,
    // which is read from it.
    TempFolder temp{"mvk-hosted"};
    fs::path path = temp.path();
    HostedRelease(const std::vector<std::string>& except, const Files& files) {
        for (const auto& entry : fs::directory_iterator(dosbox::demo_release_dir())) {
            bool skip = false;
            for (const auto& e : except) {
                // Names are compared without regard to case, as DOS does, so an exception need not
                // match the case used on the host's disk.
                skip = skip || strcasecmp(e.c_str(), entry.path().filename().c_str()) == 0;
            }
            if (!skip) fs::copy(entry.path(), path / entry.path().filename());
        }
        // The extra files are written after the copying, so one with the name of a release file
        // replaces the copy. This is how a test gives both builds the same changed install.dat.
        for (const auto& [name, bytes] : files)
            std::ofstream(path / name, std::ios::binary) << bytes;
    }
};

// Each dump equals the hosted build's screen when it waits for the key after the same keys.
void expect_same_as_hosted(const Result& dos, const std::vector<uint16_t>& script,
                           const std::vector<std::string>& except = {}, bool card = true,
                           const Files& files = {}) {
    // A fatal assertion here leaves this helper but not the test that called it. Without it, a run
    // that produced no dumps would pass, as the loop would have nothing to compare.
    ASSERT_FALSE(dos.dumps.empty()) << "no screen to compare";
    for (size_t i = 0; i < dos.dumps.size(); ++i) {
        // Each dump gets a fresh release and a hosted run from the beginning, so nothing an
        // earlier run wrote can show in a later screen. The arguments except, card and files must
        // repeat what the DOS run was given, or the two builds are compared under different
        // conditions.
        HostedRelease release(except, files);
        headless::Options options;
        options.keys = dosbox::keys_before_dump(script, i);
        options.directory = release.path;
        options.card_present = card;
        headless::Result hosted = headless::run(run_installer, options);
        const Dump& d = dos.dumps[i];
        std::string hosted_text;
        for (int r = 0; r < 25; ++r) hosted_text += hosted.row_text(r) + "\n";
        // Text mode holds 80 x 25 cells of two bytes, character then attribute, which makes 4000
        // bytes. Offset 3361 is the attribute of column 3361 / 2 % 80 = 0 in row 3361 / 160 = 21.
        // The loop stops at the first difference, since one shifted line would otherwise report
        // hundreds.
        for (int at = 0; at < 4000; ++at) {
            if (d.video[at] != hosted.video[at]) {
                ADD_FAILURE() << "dump " << i << ": first difference at column " << at / 2 % 80
                              << ", row " << at / 160 << "\nDOS:\n"
                              << d.text() << "hosted:\n"
                              << hosted_text;
                break;
            }
        }
        EXPECT_EQ(d.cursor_start, hosted.cursor_start) << "dump " << i;
        EXPECT_EQ(d.cursor_end, hosted.cursor_end) << "dump " << i;
        EXPECT_EQ(d.cursor_row, hosted.cursor_row) << "dump " << i;
        EXPECT_EQ(d.cursor_column, hosted.cursor_column) << "dump " << i;
    }
}

class DosboxTest : public ::testing::Test {
   protected:
    // A fatal failure in SetUp keeps the test body from running, so an unbuilt release gives one
    // clear message instead of a failed dosbox run. The parameterised fixtures below inherit this
    // check.
    void SetUp() override {
        ASSERT_TRUE(demo_release_ready())
            << "the demo release is not built: build the demo_release target";
    }
};

// ---------------------------------------------------------------------------------------------
TEST_F(DosboxTest, TitleMenuAndFarewellWithMusicOnTheCard) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    // Three screens from one run: the title, the menu that Enter opens, and the farewell that Esc
    // leaves behind. The last dump comes after the program's end, which is why it can also check
    // the cursor handed back to the user.
    options.keys = {dump, enter, dump, esc, dump};
    options.capture_audio = true;
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 3u) << screen_message(r);

    EXPECT_FALSE(r.dumps[0].palette_black()) << "the title has faded in";
    EXPECT_TRUE(r.dumps[1].shows("1. View MVK.NFO File")) << r.dumps[1].text();
    EXPECT_FALSE(r.dumps[1].palette_black());
    // The text is 36 characters long, the length of the substring. \xE1 is one character of the
    // PC's code page, and the escape ends there because '!' is not a hexadecimal digit.
    EXPECT_EQ(r.dumps[2].row_text(0).substr(0, 36), "Thank you for using QUORBELIX v1.0\xE1!");
    EXPECT_EQ(r.dumps[2].cursor_start, 6);
    EXPECT_EQ(r.dumps[2].cursor_end, 7);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0) << "timer vector, PIT rate and the program's vectors restored";
    EXPECT_TRUE(r.audio_heard) << "the card test found the OPL2 and the tune played";
    EXPECT_FALSE(r.illegal_access()) << r.log;
    expect_same_as_hosted(r, options.keys);
}

TEST_F(DosboxTest, AGraphicsModeAtStartGivesWayToTextMode) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    // The prelude runs before the installer, so the program starts in the mode that this command
    // left. Both dumps are then compared with the hosted screens, which had no such start.
    options.prelude = {"C:\\VECCHK G"};
    options.keys = {dump, enter, dump, esc};
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 2u) << screen_message(r);
    EXPECT_TRUE(r.dumps[1].shows("3. Full Installation")) << r.dumps[1].text();
    EXPECT_EQ(r.exit_code, 0);
    expect_same_as_hosted(r, options.keys);
}

TEST_F(DosboxTest, WithoutACardTheInstallerRunsSilently) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    options.keys = {enter, dump, esc};
    options.card = false;
    // The sound is recorded although none is expected, so that the check of audio_heard below
    // rests on a recording.
    options.capture_audio = true;
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_TRUE(r.dumps[0].shows("4. Exit To Operating System"));
    EXPECT_FALSE(r.audio_heard);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);
    expect_same_as_hosted(r, options.keys, {}, false);
}

TEST_F(DosboxTest, ViewerOnTheReleaseInformationAndCredits) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    // The dumps are the viewer's first page, the page after Page Down, the menu again, and the
    // screen F1 opens. The fourth has no check of its own below: its content is covered by the
    // comparison with the hosted build.
    options.keys = {enter, key('1'), dump, page_down, dump, esc, dump, f1, dump, esc, esc};
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 4u) << screen_message(r);
    EXPECT_NE(r.dumps[0].text(), r.dumps[1].text()) << "page down scrolled";
    EXPECT_TRUE(r.dumps[2].shows("1. View MVK.NFO File")) << "back in the menu";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);
    expect_same_as_hosted(r, options.keys);
}

TEST_F(DosboxTest, FullInstallationOfTheDemoRelease) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    // The first dump is taken at the prompt, before anything is typed, and the second after the
    // program has finished.
    options.keys = keys({enter, key('3'), dump}, "DEST", {enter, dump});
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 2u) << screen_message(r);
    EXPECT_TRUE(r.dumps[0].shows("Destination Directory:")) << r.dumps[0].text();
    const Dump& farewell = r.dumps[1];
    EXPECT_TRUE(farewell.shows("Installation Complete!")) << farewell.text();
    // DOS names the demo's DOS program, which it can run; the hosted farewell names ./quorbx.
    EXPECT_TRUE(farewell.shows("Type 'QUORBX' To Start QUORBELIX Demo ...")) << farewell.text();
    EXPECT_TRUE(folder.exists("DEST/QUORBX.EXE"));
    // XTR lists each file on its standard output, which went to NUL.
    EXPECT_FALSE(farewell.shows("DEST\\")) << farewell.text();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);

    // The loop starts from the payload, so it proves that each payload file arrived unchanged, but
    // it does not notice extra files in DEST.
    for (const auto& entry : fs::recursive_directory_iterator(dosbox::demo_payload_dir())) {
        if (!entry.is_regular_file()) continue;
        fs::path inside = fs::relative(entry.path(), dosbox::demo_payload_dir());
        // The first path component is dropped by taking the path relative to it:
        // PACK/data/banner.txt relative to PACK is data/banner.txt, looked up as
        // DEST/data/banner.txt.
        inside = fs::relative(inside, *inside.begin());  // without the archive's folder
        auto unpacked = folder.read("DEST/" + inside.string());
        // This must be a fatal check, because the next line dereferences the optional result.
        ASSERT_TRUE(unpacked) << inside;
        EXPECT_EQ(*unpacked, slurp(entry.path())) << inside;
    }
    // The farewells differ in the start command, so only the destination panel is compared.
    Result panel = r;
    // The comparison makes one pass per dump, so with one dump left it stops before the second
    // marker. The script can therefore be passed whole.
    panel.dumps.resize(1);
    expect_same_as_hosted(panel, options.keys);
}

TEST_F(DosboxTest, MissingScriptEndsWithItsMessageAndCodeOne) {
    Folder folder;
    folder.add_demo_release({"install.dat"});
    Options options;
    options.keys = keys({enter, key('3')}, "DEST", {enter, dump});
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_TRUE(r.dumps[0].shows("install.dat")) << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.vecchk_code, 0);
    // The exception list is repeated here so that the hosted release lacks install.dat too. The
    // comparison then covers the error screen itself, not just the file name searched for above.
    expect_same_as_hosted(r, options.keys, {"install.dat"});
}

TEST_F(DosboxTest, ViewerOnAMissingFileStopsWithRuntimeError2) {
    Folder folder;
    folder.add_demo_release({"mvk.nfo"});
    Options options;
    options.keys = {enter, key('1'), dump};
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    // The expected text stops before the address, which depends on where the code lies and is not
    // checked. The number is the DOS error for a file not found, and the same number comes back as
    // the exit code.
    EXPECT_TRUE(r.dumps[0].shows("Runtime error 002 at ")) << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.vecchk_code, 0);
}

// The field where becomes the last part of the test's name, so it must be unique within the suite
// and consist of letters, digits and underscores.
struct BreakCase {
    const char* where;
    std::vector<uint16_t> keys;
};

// Googletest finds this overload through the namespace of BreakCase, so it must stay beside the
// type. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.where;
}

class DosboxBreakTest : public DosboxTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(DosboxBreakTest, CtrlBreakEndsWithCode255) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    options.keys = GetParam().keys;
    Result r = folder.run(options);
    // Each script holds one dump, placed after the break, so the screen examined is the one left
    // by the ended program. A break that was ignored would show up in the missing ^C and in the
    // exit code.
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_TRUE(r.dumps[0].shows("^C")) << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.vecchk_code, 0);
}

// The three cases break at different kinds of waiting: on the title, in the menu, and in the input
// field with half a name typed.
INSTANTIATE_TEST_SUITE_P(Dosbox, DosboxBreakTest,
                         ::testing::Values(BreakCase{"title", {ctrl_break, dump}},
                                           BreakCase{"menu", {enter, ctrl_break, dump}},
                                           BreakCase{"prompt", keys({enter, key('3')}, "DE",
                                                                    {ctrl_break, dump})}),
                         [](const auto& info) { return std::string(info.param.where); });

// Ctrl-Break while the title fades out, the palette is black and the menu fades in: the break
// is taken at the next console call, and the end puts back the palette the title showed.
class DosboxBreakBetweenFadesTest : public DosboxTest,
                                    public ::testing::WithParamInterface<uint16_t> {};

TEST_P(DosboxBreakBetweenFadesTest, LeavesTheSavedPalette) {
    Folder folder;
    folder.add_demo_release();
    Options options;
    // The value after break_later is a count of BIOS ticks, not a keystroke, and the pair must
    // stand before the Enter from which the ticks are counted. A tick is about 55 ms, so 17 ticks
    // are a little under a second. The first dump records the title's palette for the comparison
    // below.
    options.keys = {dump, dosbox::break_later, GetParam(), enter, dump};
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 2u) << screen_message(r);
    EXPECT_FALSE(r.dumps[0].palette_black()) << "the title has faded in";
    EXPECT_EQ(r.exit_code, 255);
    // Comparing inside EXPECT_TRUE makes a failure print the message instead of the whole palette.
    EXPECT_TRUE(r.dumps[1].dac == r.dumps[0].dac) << "the palette is not the one saved";
    EXPECT_EQ(r.vecchk_code, 0);
}

// BIOS ticks after Enter: early and late in the fade-out (about 17 ticks), about where it
// ends and the palette is black, and in the menu's fade-in.
INSTANTIATE_TEST_SUITE_P(Dosbox, DosboxBreakBetweenFadesTest, ::testing::Values(2, 12, 17, 18, 26),
                         [](const auto& info) { return "ticks_" + std::to_string(info.param); });

TEST_F(DosboxTest, ACurrentDirectoryOver63CharactersIsRefusedInWords) {
    // 72 characters: seven folders of eight characters and one of nine.
    std::string path;
    // Each pass adds eight letters and a backslash, so the seven folders take 7 x 9 = 63
    // characters, and the nine of EIGHT.DIR bring the path to 72.
    for (char c : std::string("ABCDEFG")) path += std::string(8, c) + "\\";
    path += "EIGHT.DIR";
    std::string host = path;
    // The same path is needed in two forms: with backslashes for the DOS command and with slashes
    // for the host's file system.
    for (char& c : host) {
        if (c == '\\') c = '/';
    }
    ASSERT_EQ(path.size(), 72u);
    Folder folder;
    folder.add_demo_release({}, host);
    // The extractor lies in the root of the folder. A copy beside the release rules out a missing
    // extractor as the reason for the refusal.
    fs::copy_file(folder.path() / "XTR.EXE", folder.path() / host / "XTR.EXE");
    Options options;
    options.prelude = {"cd \\" + path};
    options.keys = keys({enter, key('3'), dump}, "DEST", {enter, dump});
    Result r = folder.run(options);
    // The script has two dump markers, but the program may refuse before it reaches the prompt, so
    // one dump is enough and the last one is examined.
    ASSERT_GE(r.dumps.size(), 1u) << screen_message(r);
    const Dump& last = r.dumps.back();
    EXPECT_TRUE(last.shows("The path of this folder is too long to install from")) << last.text();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.vecchk_code, 0);
    // DEST is looked for in both places where it could have appeared: in the deep folder and in
    // the root of the drive.
    EXPECT_FALSE(folder.exists(host + "/DEST"));
    EXPECT_FALSE(folder.exists("DEST"));
}

TEST_F(DosboxTest, TooLittleMemoryForTheExtractorIsSaidSo) {
    // Memory left for the key feeder and the installer with their environments, and half
    // what XTR.EXE asks for.
    const fs::path programs = dosbox::programs_dir();
    // The sum is in paragraphs of 16 bytes. The 3 * 40 adds 120 of them, or 1920 bytes, to what
    // the programs ask for. If XTR.EXE asks for 6000 paragraphs, 3000 are left for it: the
    // installer still starts, but its child cannot. The figures come from the built programs, so
    // the test follows changes in their size.
    const uint32_t leave = dosbox::requested_paragraphs(programs / "KEYFEED.EXE") +
                           dosbox::requested_paragraphs(programs / "INSTALL.EXE") + 3 * 40 +
                           dosbox::requested_paragraphs(programs / "XTR.EXE") / 2;
    Folder folder;
    folder.add_demo_release();
    Options options;
    options.prelude = {"C:\\ENDTYPE M " + std::to_string(leave)};
    options.keys = keys({enter, key('3')}, "DEST", {enter, dump});
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_TRUE(r.dumps[0].shows("Installation failed!")) << r.dumps[0].text();
    EXPECT_TRUE(r.dumps[0].shows("Not enough memory to start the extractor for DEMO1.TAR"))
        << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 1);
    // The absence of this file shows that the first archive was not unpacked.
    EXPECT_FALSE(folder.exists("DEST/readme.txt"));
}

// MEMINFO.EXE stands in for the extractor and reports what a child sees.
std::map<std::string, std::string> meminfo_fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    // The text field comes last and may hold blanks and equals signs, so it is cut off before the
    // line is split into words. "tail=18 free=900 text=-x ONE.TAR -o DEST" gives tail 18, free 900
    // and the rest as one value. If there is no text field, find returns npos and substr takes the
    // whole line.
    std::istringstream words(line.substr(0, line.find(" text=")));
    std::string word;
    while (words >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    auto text = line.find(" text=");
    // The 6 is the length of " text=", with its leading blank.
    if (text != std::string::npos) fields["text"] = line.substr(text + 6);
    return fields;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) {
        // DOS lines end in CR LF: getline removes the LF and this line the CR. A final line end
        // adds no empty line, so a report of one line counts as one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(DosboxTest, TheChildGetsTheMemoryTheStartUpHandlersAndNoScreen) {
    Folder folder;
    folder.add_demo_release();
    folder.write("install.dat",
                 dosbox::install_script("meminfo -x %f -o %d", {"ONE.TAR"}, "Demo", "run"));
    Options options;
    options.keys = keys({enter, key('3')}, "DEST", {enter, dump});
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    auto report = folder.read("MEMINFO.TXT");
    ASSERT_TRUE(report) << screen_message(r);
    auto lines = lines_of(*report);
    ASSERT_EQ(lines.size(), 1u) << *report;
    auto fields = meminfo_fields(lines[0]);

    EXPECT_EQ(fields["text"], "-x ONE.TAR -o DEST");
    uint32_t requested = dosbox::requested_paragraphs(dosbox::programs_dir() / "INSTALL.EXE");
    // Equality matters here: a larger block would mean that the installer held memory its child
    // could have used.
    EXPECT_EQ(std::stoul(fields["parent_block"]), requested)
        << "DOS gave the installer exactly the header's request";
    // In these fields 0 means that the installer's handler is not in place while the child runs,
    // and 1 that it is. The division, break and critical error vectors must be given back before
    // the child starts.
    EXPECT_EQ(fields["parent_int00"], "0");
    EXPECT_EQ(fields["parent_int1b"], "0");
    EXPECT_EQ(fields["parent_int24"], "0");
    EXPECT_EQ(fields["parent_int08"], "1") << "the music's timer stays hooked for the child";
    EXPECT_FALSE(r.dumps[0].shows("MEMINFO ON STANDARD OUTPUT")) << r.dumps[0].text();
    EXPECT_TRUE(r.dumps[0].shows("Installation Complete!")) << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);

    uint32_t keyfeed = dosbox::requested_paragraphs(dosbox::programs_dir() / "KEYFEED.EXE");
    // These figures go into the test report and are not checked. They show how the memory is
    // shared out between the key feeder, the installer and the extractor.
    RecordProperty("installer_paragraphs", std::to_string(requested));
    RecordProperty("free_for_extractor_paragraphs", fields["free"]);
    RecordProperty("key_feeder_paragraphs", std::to_string(keyfeed));
}

TEST_F(DosboxTest, ATailOver126CharactersIsRefused) {
    // Tails of the template: A + archive + B + destination "D", A and B 124 characters
    // together: archive "X" gives 126, "ABCDEFGH.TAR" 137.
    std::string a = "-a " + std::string(57, 'a');
    std::string b = " -b " + std::string(59, 'b') + " ";
    // a has 3 + 57 = 60 characters and b has 4 + 59 + 1 = 64. DOS keeps the tail in 128 bytes
    // together with a length byte and a closing carriage return, which leaves 126. The archive X
    // lands exactly on that limit, so changing either string moves the test off the boundary.
    ASSERT_EQ(a.size() + b.size(), 124u);
    Folder folder;
    folder.add_demo_release();
    folder.write("install.dat", dosbox::install_script("meminfo " + a + "%f" + b + "%d",
                                                       {"X", "ABCDEFGH.TAR"}, "Demo", "run"));
    Options options;
    options.keys = keys({enter, key('3')}, "D", {enter, dump});
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    auto report = folder.read("MEMINFO.TXT");
    ASSERT_TRUE(report) << screen_message(r);
    auto lines = lines_of(*report);
    // Two archives are listed, but the report has one line: the first child ran, and the second
    // was refused before it started.
    ASSERT_EQ(lines.size(), 1u) << "only the 126-character tail ran: " << *report;
    auto fields = meminfo_fields(lines[0]);
    EXPECT_EQ(fields["tail"], "126");
    EXPECT_EQ(fields["text"], a + "X" + b + "D");
    EXPECT_TRUE(r.dumps[0].shows("too long")) << r.dumps[0].text();
    EXPECT_TRUE(r.dumps[0].shows("ABCDEFGH.TAR")) << r.dumps[0].text();
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);
}

TEST_F(DosboxTest, TheExtractorsExitCodeIsSeen) {
    Folder folder;
    folder.add_demo_release();
    // One archive that exists and one that does not, in this order: the first proves that the
    // extractor works, so the failure can be laid to the second.
    std::string script =
        dosbox::install_script("xtr -e %f -o %d", {"DEMO1.TAR", "MISSING.TAR"}, "Demo", "run");
    folder.write("install.dat", script);
    Options options;
    options.keys = keys({enter, key('3')}, "DEST", {enter, dump});
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_TRUE(folder.exists("DEST/readme.txt")) << "the first archive was unpacked";
    EXPECT_TRUE(r.dumps[0].shows("MISSING.TAR")) << r.dumps[0].text();
    EXPECT_FALSE(r.dumps[0].shows("Installation Complete!")) << r.dumps[0].text();
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);
    expect_same_as_hosted(r, options.keys, {}, true, {{"install.dat", script}});
}

// ---------------------------------------------------------------------------------------------
// The release in C:\REL, its parent C:\ beside it: what a run may leave there is the
// destination and the harness's own files (keys, batch, exit codes, dumps, logs).
tree_snapshot::Tree release_and_parent(const Folder& folder) {
    tree_snapshot::Tree tree = tree_snapshot::take(folder.path());
    // These names are compared with whole paths relative to the folder, so they match entries at
    // its top. A file of the same name inside REL would stay in the tree and be reported.
    static const char* const harness[] = {"KEYS.BIN",    "RUN.BAT",    "dosbox.conf",
                                          "dosbox.log",  "INSTALL.RC", "VECCHK.RC",
                                          "VECTORS.BIN", "VECCHK.TXT", "HERE.TXT"};
    for (auto it = tree.begin(); it != tree.end();) {
        const std::string& name = it->first;
        // The dumps are matched by prefix, which covers any number of them.
        bool drop = name.rfind("DUMP", 0) == 0;
        for (const char* h : harness) drop = drop || strcasecmp(h, name.c_str()) == 0;
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = drop ? tree.erase(it) : std::next(it);
    }
    return tree;
}

void expect_only_destination_new(const Folder& folder, const tree_snapshot::Tree& before,
                                 const std::string& destination, bool filled) {
    // The caller's tree must come from the same function, taken after all setup and just before
    // the run. Otherwise the test's own files would count as changes.
    tree_snapshot::Tree after = release_and_parent(folder);
    if (filled) {
        // The extractor's files are the destination's business; only it may be new.
        for (auto it = after.begin(); it != after.end();)
            it = it->first.rfind(destination + "/", 0) == 0 ? after.erase(it) : std::next(it);
        // Making a directory changes the modification time of its parent, so a newly made
        // destination excuses that one change to REL. This holds for a destination directly inside
        // REL. One that existed before is left in the tree and compared.
        if (!before.count(destination) && after.count(destination)) {
            after.erase(destination);
            after["REL"].mtime_ns = before.at("REL").mtime_ns;
        }
    }
    EXPECT_TRUE(tree_snapshot::forget_made_directory(after, before, folder.path(), destination))
        << destination << " was written into";
    EXPECT_TRUE(after == before) << "outside the destination:\n"
                                 << tree_snapshot::describe(before, after);
}

// The input field as the panel draws it: 41 cells of light shade.
bool field_is_clear(const Dump& d) {
    // The field covers columns 17 to 57 of row 16, and \xB0 is the light shade character of the
    // PC's code page. One leftover letter makes the comparison fail.
    return d.row_text(16).substr(17, 41) == std::string(41, '\xB0');
}

TEST_F(DosboxTest, DestinationsTheTailWouldSplitAreAskedForAgain) {
    Folder folder;
    folder.add_demo_release({}, "REL");
    fs::copy_file(folder.path() / "XTR.EXE", folder.path() / "REL/XTR.EXE");
    // This file stands in the parent folder, where "X -O .." points, so anything written over it
    // would show in the comparison of the trees.
    folder.write("BESIDE.TXT", "next to the release\r\n");
    Options options;
    options.prelude = {"cd \\REL"};
    // Placed unquoted in the extractor's tail, this answer would read as the destination X
    // followed by a second -O with "..".
    options.keys = keys({enter, key('3')}, "X -O ..", {enter, dump});
    for (char c : std::string("MY GAME")) options.keys.push_back(key(c));
    options.keys.insert(options.keys.end(), {enter, dump});
    for (char c : std::string("DEST")) options.keys.push_back(key(c));
    options.keys.insert(options.keys.end(), {enter, dump});
    const tree_snapshot::Tree before = release_and_parent(folder);
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 3u) << screen_message(r);
    // After a refusal the field must be empty and the cursor at its start. Otherwise the next
    // answer would be added to the old one, and DEST would not be the folder that is finally made.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(r.dumps[i].shows("Destination Directory: No blank or quote!"))
            << r.dumps[i].text();
        EXPECT_TRUE(field_is_clear(r.dumps[i])) << r.dumps[i].text();
        EXPECT_EQ(r.dumps[i].cursor_row, 16);
        EXPECT_EQ(r.dumps[i].cursor_column, 17);
    }
    EXPECT_TRUE(r.dumps[2].shows("Installation Complete!")) << r.dumps[2].text();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.vecchk_code, 0);
    EXPECT_TRUE(folder.exists("REL/DEST/readme.txt"));
    expect_only_destination_new(folder, before, "REL/DEST", true);
    // The hosted build takes both: its extractor gets the destination as one argument.
}

class DosboxExtractorNameTest : public DosboxTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(DosboxExtractorNameTest, ExtractorOutsideTheReleaseIsRefused) {
    // C:\XTR.EXE is there, beside the release: the name may not reach it.
    const std::string name = GetParam();
    Folder folder;
    folder.add_demo_release({"install.dat"}, "REL");
    folder.write("REL/install.dat",
                 dosbox::install_script(name + " -e %f -o %d", {"DEMO1.TAR"}, "Demo", "run"));
    Options options;
    options.prelude = {"cd \\REL"};
    options.keys = keys({enter, key('3')}, "DEST", {enter, dump});
    const tree_snapshot::Tree before = release_and_parent(folder);
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    // The message is 52 characters long and is expected at the very start of the top row.
    EXPECT_EQ(r.dumps[0].row_text(0).substr(0, 52),
              "The extractor command in install.dat cannot be used.")
        << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.vecchk_code, 0);
    // With false, files found inside the destination are not excused, so this also checks that
    // nothing was unpacked there.
    expect_only_destination_new(folder, before, "REL/DEST", false);
}

// From C:\REL, all three names lead to C:\XTR.EXE: by a step up, from the root, and with the drive
// spelled out. They contain characters a test name may not have, so the index names the cases.
INSTANTIATE_TEST_SUITE_P(Dosbox, DosboxExtractorNameTest,
                         ::testing::Values("..\\XTR", "\\XTR", "C:\\XTR"),
                         [](const auto& info) { return std::to_string(info.index); });

// The extractor may lie in a folder of the release or on another drive.
TEST_F(DosboxTest, ExtractorInAFolderOfTheReleaseOrOnADriveRuns) {
    for (const std::string name : {"TOOLS\\XTR", "D:XTR"}) {
        // Both names go through one test, so the trace tells which one failed. A fatal assertion
        // ends the whole test, and the second name is then not tried.
        SCOPED_TRACE(name);
        Folder folder;
        folder.add_demo_release({"install.dat"}, "REL");
        folder.write("REL/install.dat",
                     dosbox::install_script(name + " -e %f -o %d", {"DEMO1.TAR", "DEMO2.TAR"},
                                            "Demo", "RUN"));
        TempFolder other{"mvk-dosbox-d"};
        Options options;
        // The copies must be made before the removal below, since both are taken from the XTR.EXE
        // in the root.
        if (name[0] == 'D') {
            options.drive_d = other.string();
            fs::copy_file(folder.path() / "XTR.EXE", other / "XTR.EXE");
        } else {
            fs::create_directory(folder.path() / "REL/TOOLS");
            fs::copy_file(folder.path() / "XTR.EXE", folder.path() / "REL/TOOLS/XTR.EXE");
        }
        fs::remove(folder.path() / "XTR.EXE");  // only the named one can run
        options.prelude = {"cd \\REL"};
        options.keys = keys({enter, key('3')}, "DEST", {enter, dump});
        Result r = folder.run(options);
        ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
        EXPECT_TRUE(r.dumps[0].shows("Installation Complete!")) << r.dumps[0].text();
        // install.dat's start command, as stored.
        EXPECT_TRUE(r.dumps[0].shows("Type 'RUN' To Start Demo ...")) << r.dumps[0].text();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(folder.exists("REL/DEST/readme.txt"));
        EXPECT_TRUE(folder.exists("REL/DEST/data/banner.txt"));
    }
}

// One way for the program to end: the script that leads there, the release files left out to cause
// it, and the exit code it must give. Each script needs exactly one dump, placed after the end.
struct EndCase {
    const char* name;
    std::vector<uint16_t> keys;
    std::vector<std::string> except;
    int exit_code;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class DosboxEndTest : public DosboxTest, public ::testing::WithParamInterface<EndCase> {};

// Whatever way the program ends, the user is left a cursor of lines 6 to 7.
TEST_P(DosboxEndTest, EveryEndShowsTheCursor) {
    Folder folder;
    folder.add_demo_release(GetParam().except);
    Options options;
    options.keys = GetParam().keys;
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.dumps[0].cursor_start, 6);
    EXPECT_EQ(r.dumps[0].cursor_end, 7);
    EXPECT_EQ(r.vecchk_code, 0);
}

// The cases cover a break while waiting, a break while typing, an error the installer reports
// itself, and a runtime error. Each leaves the program by a different path, and each path has to
// restore the cursor.
INSTANTIATE_TEST_SUITE_P(
    Dosbox, DosboxEndTest,
    ::testing::Values(
        EndCase{"break_at_the_title", {ctrl_break, dump}, {}, 255},
        EndCase{"break_at_the_prompt", keys({enter, key('3')}, "DE", {ctrl_break, dump}), {}, 255},
        EndCase{"missing_install_dat",
                keys({enter, key('3')}, "DEST", {enter, dump}),
                {"install.dat"},
                1},
        EndCase{"runtime_error", {enter, key('1'), dump}, {"mvk.nfo"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DosboxTest, RuntimeErrorOnAnotherDriveLeavesTheUserOnTheStartingDrive) {
    Folder folder;
    folder.add_demo_release();
    TempFolder other{"mvk-dosbox-d"};
    Options options;
    options.drive_d = other.string();
    // D: becomes current on the way to the missing folder; making the destination fails.
    options.keys = keys({enter, key('3')}, "D:NONE\\DEST", {enter, dump});
    // This command runs after the installer and names no drive, so the file lands on whichever
    // drive is current by then. Its presence in the folder of C: is the proof that the starting
    // drive was restored.
    options.after = {"echo here>HERE.TXT"};
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << screen_message(r);
    EXPECT_TRUE(r.dumps[0].shows("Runtime error 003 at ")) << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.dumps[0].cursor_start, 6);
    EXPECT_EQ(r.dumps[0].cursor_end, 7);
    EXPECT_TRUE(folder.exists("HERE.TXT")) << "back on C:";
    // This covers both sides: the failed installation left nothing behind, and HERE.TXT was not
    // written here.
    EXPECT_TRUE(fs::is_empty(other.path())) << "nothing on D:";
    EXPECT_EQ(r.vecchk_code, 0);
}

}  // namespace
