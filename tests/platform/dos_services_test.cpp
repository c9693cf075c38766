// Text files, record files and directories through the platform calls, on real files in a
// temporary directory.
#include "platform/dos_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/machine.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test runs with its own temporary folder as the machine's directory, so names given without
// a path are looked for there. The test framework builds a new fixture object for each test and
// calls SetUp after the members exist, so dir is already valid when the machine is reset.
class DosServices : public ::testing::Test {
   protected:
    void SetUp() override {
        headless::Options options;
        options.directory = dir.string();
        headless::reset(options);
    }
    // Binary mode keeps CR, LF and 0x1A exactly as given. The stream is a temporary, so it is
    // flushed and closed at the end of the statement, before a test opens the file.
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Must stay declared before dir: members are initialised in order of declaration, and dir
    // takes its value from temp.path().
    TempFolder temp{"mvk-dos"};
    fs::path dir = temp.path();
};

// All lines of a file as read_text_line gives them, with at most `limit` lines.
std::vector<std::string> read_lines(const char* name, uint8_t capacity = 255, int limit = 50) {
    TextFile file{};
    EXPECT_EQ(open_text_read(file, name), 0);
    std::vector<std::string> lines;
    uint16_t code;
    char text[255];
    // text_eof comes first in the condition so that code is set before any check reads it, even
    // when the limit ends the loop. The limit keeps the loop finite should the end never be
    // reported.
    while (!text_eof(file, &code) && static_cast<int>(lines.size()) < limit) {
        EXPECT_EQ(code, 0);
        uint8_t length;
        EXPECT_EQ(read_text_line(file, text, capacity, &length), 0);
        // Built from the length and not from a terminator, so a zero byte inside a line stays in
        // the result.
        lines.emplace_back(text, length);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(close_text(file), 0);
    return lines;
}

using Lines = std::vector<std::string>;

// Each case writes its bytes to a file and compares every line read. In "a\rb\r\r\nc" the first CR
// ends "a", the second ends "b", the CR LF pair ends an empty line, and "c" is closed by the end
// of the file. The case with a zero byte passes its length, 5, because a plain literal would stop
// at the zero.
TEST_F(DosServices, TextLineRules) {
    struct Case {
        const char* what;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty file", "", {}},
        {"CR LF lines, last without an end", "one\r\ntwo\r\nthree", {"one", "two", "three"}},
        {"last line end ends the file", "one\r\n", {"one"}},
        {"LF alone is text", "a\nb\r\nc", {"a\nb", "c"}},
        {"CR alone ends a line", "a\rb\r\r\nc", {"a", "b", "", "c"}},
        {"LF after CR LF starts the next line", "a\r\n\nb", {"a", "\nb"}},
        {"0x1A ends the text",
         "a\r\nb\x1A"
         "c\r\nd",
         {"a", "b"}},
        {"0x1A at a line start", "a\r\n\x1A\r\nb", {"a"}},
        {"0x1A first",
         "\x1A"
         "abc",
         {}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"zero bytes are text", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("t.txt", c.bytes);
        EXPECT_EQ(read_lines("t.txt"), c.lines);
    }
}

TEST_F(DosServices, LongLinesAreCutAndPassedOver) {
    // Lines around and far beyond the buffer and the capacity, line ends across buffer edges.
    std::string bytes;
    Lines expected;
    // The last length is above 65535, so a count of passed-over characters kept in 16 bits would
    // wrap: 70000 would look like 4464.
    for (size_t n : {79u, 80u, 81u, 127u, 128u, 129u, 300u, 70000u}) {
        // The letter follows from the length, so neighbouring lengths differ: 79 gives 'b' and 80
        // gives 'c'. A line returned in place of its neighbour, or a leftover piece of a long
        // line, shows up in the comparison.
        std::string line(n, 'a' + n % 26);
        bytes += line + "\r\n";
        // A capacity of 80 leaves the line of 79 whole and cuts the longer ones; the rest of a cut
        // line must not come back as a line of its own.
        expected.push_back(line.substr(0, 80));
    }
    bytes += "end";
    expected.push_back("end");
    put("long.txt", bytes);
    EXPECT_EQ(read_lines("long.txt", 80), expected);

    // skip_text_line passes over a whole long line too.
    TextFile file{};
    ASSERT_EQ(open_text_read(file, "long.txt"), 0);
    // One skip for each of the eight lengths above, which leaves "end" as the next line.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(skip_text_line(file), 0);
    char text[10];
    uint8_t length;
    EXPECT_EQ(read_text_line(file, text, 10, &length), 0);
    EXPECT_EQ(std::string(text, length), "end");
    uint16_t code;
    EXPECT_TRUE(text_eof(file, &code));
    // At the end: the empty string and no error, as often as asked.
    EXPECT_EQ(read_text_line(file, text, 10, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(skip_text_line(file), 0);
    EXPECT_EQ(close_text(file), 0);
}

TEST_F(DosServices, LineEndsAndTextEndAtTheEdgesOfAReadBlock) {
    // A file of filler lines in which a CR LF, a lone CR or a 0x1A falls just before, on or
    // just after the edge between the first two read blocks.
    const size_t edge = text_read_block;
    struct Case {
        const char* what;
        size_t at;
        std::string mark;
    } cases[] = {
        {"CR last in the block, LF first in the next", edge - 1, "\r\n"},
        {"CR LF first in the next block", edge, "\r\n"},
        {"lone CR last in the block", edge - 1, "\rx"},
        {"0x1A last in the block", edge - 1, "\x1A\r\n"},
        {"0x1A first in the next block", edge, "\x1A\r\n"},
        {"0x1A second in the next block", edge + 1, "\x1A\r\n"},
    };
    // Filler lines take 39 bytes each, 37 letters and CR LF, and go on at least 200 bytes past the
    // edge so that text follows the mark. The letter comes from the size so far and alternates
    // between 'a' and 'n', so neighbouring lines can be told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        while (bytes.size() < edge + 200)
            bytes += std::string(37, 'a' + bytes.size() % 26) + "\r\n";
        // Replaces as many bytes as the mark has, so the file size and the offsets after it do not
        // move. The mark may also overwrite part of a filler's line end, which is why the expected
        // lines are worked out from the finished bytes.
        bytes.replace(c.at, c.mark.size(), c.mark);
        // What the lines must be, split by the rules.
        Lines expected;
        // Without a 0x1A, find gives npos and substr then takes the whole text.
        std::string text = bytes.substr(0, bytes.find('\x1A'));
        for (size_t start = 0; start < text.size();) {
            size_t cr = text.find('\r', start);
            // A last line without a CR runs to the end of the text; start then becomes size + 1
            // and the loop ends.
            if (cr == std::string::npos) cr = text.size();
            expected.push_back(text.substr(start, std::min<size_t>(cr - start, 80)));
            start = cr + 1;
            // Only one LF directly after the CR belongs to the line end. For "x\r\ny" the CR is at
            // 1, start becomes 2, and the LF moves it to 3, where "y" begins.
            if (start < text.size() && text[start] == '\n') ++start;
        }
        put("edge.txt", bytes);
        // The limit is raised from the default 50 so that it does not cut off a file of many short
        // filler lines.
        EXPECT_EQ(read_lines("edge.txt", 80, 100000), expected);
    }
}

TEST_F(DosServices, BinaryFileAndHugeLineEnd) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(200000, 0);
    for (char& b : bytes) b = static_cast<char>(random() % 256);
    put("bin.dat", bytes);
    Lines lines = read_lines("bin.dat", 80, 1000000);
    size_t stop = bytes.find('\x1A');
    // Only CRs before the first 0x1A count, because that byte ends the text.
    size_t crs = std::count(bytes.begin(), bytes.begin() + stop, '\r');
    // There is one line per CR, plus one more when characters stand between the last line end and
    // the end of the text. The two bounds allow either case.
    EXPECT_GE(lines.size(), crs);
    EXPECT_LE(lines.size(), crs + 1);

    put("huge.txt", std::string(300000, 'x'));
    // The file has no line end at all, so the reader must pass over the 299920 characters beyond
    // the capacity and still report a single line.
    EXPECT_EQ(read_lines("huge.txt", 80), Lines{std::string(80, 'x')});
}

TEST_F(DosServices, OpeningAgainStartsAtTheFirstLine) {
    put("t.txt", "one\r\ntwo\r\n");
    TextFile file{};
    ASSERT_EQ(open_text_read(file, "t.txt"), 0);
    EXPECT_EQ(skip_text_line(file), 0);
    // Opens the same TextFile again without closing it. The position after the skip must be
    // forgotten, or the read would give "two". The upper-case name must find the lower-case file.
    ASSERT_EQ(open_text_read(file, "T.TXT"), 0);
    ShortString<80> line;
    EXPECT_EQ(read_text_line(file, line), 0);
    EXPECT_EQ(std::string(line.text, line.length), "one");
    EXPECT_EQ(close_text(file), 0);
}

TEST_F(DosServices, FileResultCodes) {
    TextFile text{};
    EXPECT_EQ(open_text_read(text, "missing.txt"), 2);
    // A missing directory in the path gives 3, where a missing file in an existing directory gives
    // 2.
    EXPECT_EQ(open_text_read(text, "nodir\\missing.txt"), 3);
    uint8_t length;
    char buffer[4];
    EXPECT_EQ(read_text_line(text, buffer, 4, &length), 103);  // never opened

    // Sizes around one record of 1420 bytes: exact, one byte short, nothing, and 3000 bytes, which
    // is two records and a part.
    put("script.dat", std::string(1420, 's'));
    put("short.dat", std::string(1419, 's'));
    put("empty.dat", "");
    put("long.dat", std::string(1420, 's') + std::string(1580, 't'));
    std::vector<uint8_t> record(1420);
    for (const char* name : {"script.dat", "long.dat"}) {
        RecordFile file{};
        ASSERT_EQ(open_record_file(file, name, 1420), 0) << name;
        EXPECT_EQ(read_record(file, record.data()), 0);
        // The last byte of the record shows that it was filled to its end; in long.dat the 't'
        // bytes begin one position later, at 1420.
        EXPECT_EQ(record[1419], 's');
        EXPECT_EQ(close_record_file(file), 0);
    }
    for (const char* name : {"short.dat", "empty.dat"}) {
        RecordFile file{};
        ASSERT_EQ(open_record_file(file, name, 1420), 0) << name;
        // Opening does not check the size. The short file fails only when a whole record is asked
        // for, and then with 100.
        EXPECT_EQ(read_record(file, record.data()), 100) << name;
        EXPECT_EQ(close_record_file(file), 0);
    }
    RecordFile file{};
    EXPECT_EQ(open_record_file(file, "missing.dat", 1420), 2);
    EXPECT_EQ(open_record_file_read_only(file, "missing.dat", 1420), 2);

    // A read-only file opens for reading only.
    fs::permissions(dir / "script.dat", fs::perms::owner_read);
    EXPECT_EQ(open_record_file(file, "script.dat", 1420), 5);
    ASSERT_EQ(open_record_file_read_only(file, "SCRIPT.DAT", 1420), 0);
    EXPECT_EQ(read_record(file, record.data()), 0);
    EXPECT_EQ(close_record_file(file), 0);
}

std::string current_dir() {
    ShortString<255> path;
    EXPECT_EQ(get_current_dir(path), 0);
    return std::string(path.text, path.length);
}

// The path goes over as pointer and length, so its end is set by the count and an empty string is
// a valid call.
uint16_t cd(const std::string& path) {
    return change_dir(path.data(), static_cast<uint16_t>(path.size()));
}
uint16_t md(const std::string& path) {
    return make_dir(path.data(), static_cast<uint16_t>(path.size()));
}

TEST_F(DosServices, Directories) {
    std::string start = current_dir();
    // Stops the test here if the path is shorter than a drive, colon and backslash, since the
    // substr calls below take those parts.
    ASSERT_GE(start.size(), 3u);
    EXPECT_EQ(start.substr(1, 2), ":\\");
    std::string drive = start.substr(0, 2);
    // A root directory already ends in a backslash; adding another would spoil the comparisons
    // with the path of sub.
    std::string below = start.back() == '\\' ? start : start + "\\";

    EXPECT_EQ(cd(""), 0);  // nothing happens
    EXPECT_EQ(current_dir(), start);
    EXPECT_EQ(cd("sub"), 3);
    EXPECT_EQ(md("sub"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(md("sub"), 5);   // exists
    EXPECT_EQ(md("a\\b"), 3);  // parent missing
    put("file", "x");
    // A plain file holding the name gives the same code as an existing directory.
    EXPECT_EQ(md("file"), 5);
    EXPECT_EQ(cd("file"), 3);

    EXPECT_EQ(cd("sub"), 0);
    // Compared without regard to case, so the test does not depend on how the directory's name is
    // spelled in the answer.
    EXPECT_TRUE(strcasecmp(current_dir().c_str(), (below + "sub").c_str()) == 0) << current_dir();
    EXPECT_EQ(cd(drive), 0);  // a drive alone only makes it current
    EXPECT_TRUE(strcasecmp(current_dir().c_str(), (below + "sub").c_str()) == 0);
    EXPECT_EQ(cd(start), 0);  // back by the full path with its drive
    EXPECT_EQ(current_dir(), start);
    // No backslash follows the colon, so sub is taken from that drive's current directory. This
    // works only because the step before went back to start.
    EXPECT_EQ(cd(drive + "sub"), 0);  // drive and a relative path
    EXPECT_TRUE(strcasecmp(current_dir().c_str(), (below + "sub").c_str()) == 0);
    EXPECT_EQ(cd(".."), 0);
    EXPECT_EQ(current_dir(), start);

    for (const char* bad : {"Q:", "q:\\x", "Q:sub"}) {
        EXPECT_EQ(cd(bad), 15) << bad;
        EXPECT_EQ(current_dir(), start) << bad;
    }
}

TEST_F(DosServices, RunProgramTakesThePathWholeCutsTheTailAndGivesTheExitCode) {
    // The program is a shell script that writes each argument in brackets on its own line, which
    // shows how the tail was split, and then ends with code 3.
    put("rec.exe", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > args.txt\nexit 3\n");
    fs::permissions(dir / "rec.exe", fs::perms::owner_all);
    // A path of exactly 79 characters runs; the tail counts only its first 126.
    std::string path;
    while (path.size() + 7 < 79) path += ".\\";
    // The loop stops at 72 characters, 36 times ".\", and the seven of "rec.exe" make 79.
    path = path.substr(0, 79 - 7) + "rec.exe";
    ASSERT_EQ(path.size(), 79u);
    // The part before the x run is 18 characters long, so the whole tail has 218. With 126
    // counted, 108 of the x characters are left for the last argument.
    std::string tail = " one  \"two three\" " + std::string(200, 'x');
    // Both fields start at 99, so a field that run_program did not fill would fail the checks
    // below.
    ChildExit exit{99, 99};
    EXPECT_EQ(run_program(path.data(), static_cast<uint16_t>(path.size()), tail.data(),
                          static_cast<uint16_t>(tail.size()), &exit),
              0);
    EXPECT_EQ(exit.code, 3);
    EXPECT_EQ(exit.how, child_ended_normally);
    std::ifstream args(dir / "args.txt");
    std::string recorded((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded, "[one]\n[two three]\n[" + std::string(126 - 18, 'x') + "]\n");
    // Removed so that the check after the next loop can tell whether either refused path started
    // the script after all.
    fs::remove(dir / "args.txt");

    // Cut at 79, or at a zero byte, these would start rec.exe: they start nothing.
    const std::string longer = ".\\" + path, early_end = std::string("rec.exe\0.txt", 12);
    // The first path has 81 characters. The second has 12 with a zero byte after "rec.exe", kept
    // because the string is built with its length.
    for (const std::string& p : {longer, early_end}) {
        exit = ChildExit{99, 99};
        EXPECT_EQ(run_program(p.data(), static_cast<uint16_t>(p.size()), "", 0, &exit), 3);
        EXPECT_EQ(exit.code, 0);
    }
    EXPECT_FALSE(fs::exists(dir / "args.txt"));

    exit = ChildExit{99, 99};
    // A plain name that does not exist gives 2, unlike the 3 for the refused paths above. The exit
    // record is still filled in, with code 0 and a normal end.
    EXPECT_EQ(run_program("none.exe", 8, "", 0, &exit), 2);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.how, child_ended_normally);
}

}  // namespace
