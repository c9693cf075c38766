// The text viewer over real files in a temporary directory, on the headless machine: each
// case runs the viewer on a key script and looks at the screen it leaves when the keys run out.
#include "viewer/viewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "machine/host/headless.h"
#include "platform/console.h"
#include "screen/crunched.h"
#include "screen/images.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const char* viewed_name = "view.txt";

// The menu as the viewer finds it, then the viewer.
void menu_then_viewer() {
    init_console();
    program_state.menu_choice = 2;
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
    view_text_file(viewed_name);
}

void menu_only() {
    init_console();
    program_state.menu_choice = 2;
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
}

std::string numbered_line(int n) {
    return "line " + std::to_string(n) + " of the file";
}

// n numbered lines with CR LF, then 1Ah.
std::string numbered_file(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += numbered_line(i) + "\r\n";
    return s + "\x1A";
}

// Keys: u d U D for Up, Down, PgUp, PgDn; E for Esc; F for F1; Z for the extended key whose
// scan code is 27; any other character as typed.
std::vector<uint16_t> keys_of(const std::string& script) {
    std::vector<uint16_t> keys;
    for (char c : script) {
        switch (c) {
            case 'u':
                keys.push_back(headless::key_up);
                break;
            case 'd':
                keys.push_back(headless::key_down);
                break;
            case 'U':
                keys.push_back(headless::key_page_up);
                break;
            case 'D':
                keys.push_back(headless::key_page_down);
                break;
            case 'E':
                keys.push_back(headless::key_esc);
                break;
            case 'F':
                keys.push_back(headless::key_f1);
                break;
            case 'Z':
                keys.push_back(0x1B00);
                break;
            default:
                keys.push_back(headless::key_for(c));
                break;
        }
    }
    return keys;
}

class Viewer : public testing::Test {
   protected:
    void write_file(const std::string& bytes) const {
        std::ofstream(dir / viewed_name, std::ios::binary) << bytes;
    }

    headless::Result run(void (*program)(), const std::string& script) const {
        headless::Options options;
        options.directory = dir.string();
        options.keys = keys_of(script);
        return headless::run(program, options);
    }

    // The viewer after the keys, still running.
    headless::Result view(const std::string& script) const {
        headless::Result r = run(menu_then_viewer, script);
        EXPECT_TRUE(r.starved) << "the viewer ended on \"" << script << "\"";
        return r;
    }

    TempFolder temp{"mvk-viewer"};
    fs::path dir = temp.path();
};

// The page rows (screen rows 1 to 23) as text, trailing blanks cut.
std::vector<std::string> page_of(const headless::Result& r) {
    std::vector<std::string> rows;
    for (int row = 1; row <= 23; ++row) {
        std::string s = r.row_text(row);
        s.erase(s.find_last_not_of(' ') + 1);
        rows.push_back(s);
    }
    return rows;
}

// The page for top_line `top` of a file of numbered lines: slot i shows line s + i - 1, s
// being top or 1 when top is below 1.
std::vector<std::string> numbered_page(int top, int line_count) {
    int s = top < 1 ? 1 : top;
    std::vector<std::string> rows;
    for (int i = 0; i < 23; ++i) rows.push_back(s + i <= line_count ? numbered_line(s + i) : "");
    return rows;
}

std::string describe(const std::vector<std::string>& page) {
    std::string s;
    for (size_t i = 0; i < page.size(); ++i) s += std::to_string(i + 1) + ": " + page[i] + "\n";
    return s;
}

void expect_page(const headless::Result& r, const std::vector<std::string>& expected) {
    auto page = page_of(r);
    EXPECT_EQ(page, expected) << "shown:\n"
                              << describe(page) << "expected:\n"
                              << describe(expected);
}

TEST_F(Viewer, OpensOnTheFirstPageWithTheStatusTextAndLeavesHeaderAndFooterAlone) {
    write_file(numbered_file(100));
    headless::Result menu = run(menu_only, "");
    headless::Result r = view("");
    expect_page(r, numbered_page(1, 100));
    for (int row = 1; row <= 23; ++row)
        for (int column = 0; column < 80; ++column)
            ASSERT_EQ(r.attr(column, row), 0x03) << column << "," << row;
    const std::string status = "Use \x1E, \x1F, pgup, pgdn to scroll    ";
    EXPECT_EQ(r.row_text(24).substr(2, 34), status);
    for (int column = 0; column < 80; ++column) {
        bool in_status = column >= 2 && column <= 35;
        EXPECT_EQ(r.attr(column, 24), in_status ? 0x3F : menu.attr(column, 24)) << column;
        if (!in_status) {
            EXPECT_EQ(r.ch(column, 24), menu.ch(column, 24)) << column;
        }
        EXPECT_EQ(r.ch(column, 0), menu.ch(column, 0)) << column;
        EXPECT_EQ(r.attr(column, 0), menu.attr(column, 0)) << column;
    }
}

// top_line after each key script, seen through the page it shows.
struct Move {
    int lines;
    const char* script;
    int top_line;
};

TEST_F(Viewer, MovesTopLineByTheKeyRules) {
    const Move moves[] = {
        // Empty and short files: nothing to scroll; PgDn takes top_line below 1 and PgUp
        // brings it back, the page staying the same.
        {0, "ud", 1},
        {0, "D", -22},
        {0, "DU", 1},
        {10, "ud", 1},
        {10, "D", -12},
        {10, "DdU", 1},
        // A full page: no key changes anything.
        {23, "udUD", 1},
        // One line more than a page.
        {24, "d", 2},
        {24, "dd", 2},
        {24, "du", 1},
        {24, "D", 2},
        {24, "DU", 1},
        // Up to three empty rows after a step of 24, then back to the last full page.
        {44, "D", 25},
        {44, "DD", 22},
        {44, "DDd", 22},
        // top_line exactly line_count - 42: a step would leave rows empty, so PgDn goes to the
        // last full page instead; reached at the start, by steps and by single lines.
        {43, "D", 21},
        {67, "DD", 45},
        {48, "dddddD", 26},
        {100, "D", 25},
        {100, "DD", 49},
        {100, "DDD", 73},
        {100, "DDDD", 78},
        {100, "DDDDD", 78},
        {100, "DDDDU", 54},
        {100, "DDDDUU", 30},
        {100, "DDDDUUU", 6},
        {100, "DDDDUUUU", 1},
        {100, "DDDDUUUUU", 1},
        // PgUp from 24 goes to 1, from 25 by a step.
        {100, "ddddddddddddddddddddddd", 24},
        {100, "dddddddddddddddddddddddU", 1},
        {100, "ddddddddddddddddddddddddU", 1},
        {100, "dddddddddddddddddddddddUd", 2},
        {100, "DdU", 2},
        // Down at the last full page stops; Up at the first line stops.
        {100, "DDDDd", 78},
        {100, "DDDDud", 78},
        {100, "u", 1},
        // Plain keys and other extended keys change nothing.
        {100, "Dax1 \rF", 25},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.lines) + " lines, keys \"" + m.script + "\"");
        write_file(numbered_file(m.lines));
        expect_page(view(m.script), numbered_page(m.top_line, m.lines));
    }
}

// The key rules as a model, for random key sequences.
int model_top_line(const std::string& script, int count) {
    int top = 1;
    for (char c : script) {
        if (c == 'u' && top > 1) --top;
        if (c == 'd' && top + 22 < count) ++top;
        if (c == 'U') top = top > 24 ? top - 24 : 1;
        if (c == 'D') top = count - 42 > top ? top + 24 : count - 22;
    }
    return top;
}

TEST_F(Viewer, ShowsLineTopLinePlusSlotMinusOneAfterAnyKeys) {
    std::mt19937 random(32767);
    const char keys[] = "uudddUDDa";
    for (int lines : {23, 30, 61, 150}) {
        write_file(numbered_file(lines));
        for (int trial = 0; trial < 6; ++trial) {
            std::string script;
            int length = 5 + static_cast<int>(random() % 40);
            for (int i = 0; i < length; ++i) script += keys[random() % (sizeof keys - 1)];
            SCOPED_TRACE(std::to_string(lines) + " lines, keys \"" + script + "\"");
            expect_page(view(script), numbered_page(model_top_line(script, lines), lines));
        }
    }
}

TEST_F(Viewer, ShowsEightyColumnLinesInTheirOwnRowAndCutsLongerOnes) {
    // Lines of 80 characters at lines 3 and 10 and in slot 23, a longer one at line 5: every
    // line stays in its own row and nothing is pushed out at the top.
    std::string file;
    for (int i = 1; i <= 30; ++i) {
        std::string line = numbered_line(i);
        if (i == 3 || i == 10 || i == 23) line = std::string(80, static_cast<char>('A' + i % 26));
        if (i == 5) line = std::string(80, 'L') + "BBBBB";
        file += line + "\r\n";
    }
    write_file(file);
    auto expected_from = [](int top) {
        std::vector<std::string> page;
        for (int i = top; i < top + 23; ++i) {
            std::string line = numbered_line(i);
            if (i == 3 || i == 10 || i == 23)
                line = std::string(80, static_cast<char>('A' + i % 26));
            if (i == 5) line = std::string(80, 'L');
            page.push_back(line);
        }
        return page;
    };
    headless::Result first = view("");
    expect_page(first, expected_from(1));
    // The last cell of slot 23 does not reach the status row below it.
    EXPECT_EQ(first.row_text(24).substr(2, 34), "Use \x1E, \x1F, pgup, pgdn to scroll    ");
    expect_page(view("d"), expected_from(2));
    expect_page(view("du"), expected_from(1));
    expect_page(view("D"), expected_from(8));
}

TEST_F(Viewer, TakesALoneLineFeedAsPartOfTheLine) {
    // "ab", LF, "cd": the LF moves the cursor down one row in the same column; the extra row
    // scrolls the first one out while the page is drawn.
    std::string file = "ab\ncd\r\n";
    for (int i = 2; i <= 30; ++i) file += numbered_line(i) + "\r\n";
    write_file(file);
    std::vector<std::string> expected = {"  cd"};
    for (int i = 2; i <= 23; ++i) expected.push_back(numbered_line(i));
    expect_page(view(""), expected);

    // Lines ending in LF alone make one line: there is nothing to scroll down to.
    file.clear();
    for (int i = 1; i <= 40; ++i) file += "x\n";
    write_file(file);
    EXPECT_EQ(page_of(view("d")), page_of(view("")));
}

// Only a line that filled its row goes without its line end: one that ends in column 1 for
// another reason (backspaces, a LF of its own) gets it as every line does.
TEST_F(Viewer, LineEndIsSkippedOnlyWhenTheLineFilledItsRow) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> top;  // the first rows of the page
    } cases[] = {
        {"backspaced to column 1", "L1\r\nAB\b\b\r\nL3\r\n", {"L1", "AB", "L3", ""}},
        // The LF line takes two rows, so the page scrolls by one while it is drawn.
        {"an empty line after a LF-only line", "L1\r\n\n\r\n\r\nL4\r\n", {"", "", "", "L4", ""}},
        {"79 characters and a backspace",
         "L1\r\n" + std::string(79, 'w') + "\b\r\nL3\r\n",
         {"L1", std::string(79, 'w'), "L3", ""}},
        {"80 characters",
         "L1\r\n" + std::string(80, 'f') + "\r\nL3\r\n",
         {"L1", std::string(80, 'f'), "L3", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.file);
        std::vector<std::string> page = page_of(view(""));
        page.resize(c.top.size());
        EXPECT_EQ(page, c.top) << describe(page);
    }
}

TEST_F(Viewer, EndsTheFileAt1Ah) {
    std::string file;
    for (int i = 1; i <= 20; ++i) file += numbered_line(i) + "\r\n";
    file += "\x1A";
    for (int i = 21; i <= 40; ++i) file += numbered_line(i) + "\r\n";
    write_file(file);
    for (const char* script : {"", "d", "D", "DU"}) {
        SCOPED_TRACE(script);
        expect_page(view(script), numbered_page(1, 20));
    }
}

TEST_F(Viewer, LeavesOnEscOrScanCode27WithTheMenuDrawnAgain) {
    write_file(numbered_file(100));
    headless::Result menu = run(menu_only, "");
    for (const char* script : {"E", "DDdE", "Z", "aDZ"}) {
        SCOPED_TRACE(script);
        headless::Result r = run(menu_then_viewer, script);
        EXPECT_FALSE(r.starved);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.video, menu.video);
    }
}

TEST_F(Viewer, EndsTheProgramWithRuntimeError2ForAMissingFile) {
    headless::Result menu = run(menu_only, "");
    headless::Result r = run(menu_then_viewer, "E");
    EXPECT_FALSE(r.starved);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stdout_bytes.rfind("Runtime error 002 at ", 0), 0u) << r.stdout_bytes;
    // The file is opened before anything is drawn: the menu is still on screen, with the
    // report written where the console's cursor stood.
    int report_rows = 0;
    for (int row = 0; row < 25; ++row) {
        if (r.row_text(row).find("Runtime error 002") != std::string::npos) {
            ++report_rows;
            continue;
        }
        EXPECT_EQ(r.row_text(row), menu.row_text(row)) << row;
    }
    EXPECT_EQ(report_rows, 1);
}

// A text file that is a FIFO is no file: the program stops with "access denied" at once
// instead of waiting for a writer that never comes.
TEST(ViewerFiles, FifoForEitherTextFileStopsWithRuntimeError5) {
    for (const char item : {'1', '2'}) {
        SCOPED_TRACE(item);
        TempFolder temp{"mvk-viewer"};
        ASSERT_EQ(mkfifo((temp / "mvk.nfo").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo((temp / "MVK-REL.LST").c_str(), 0644), 0);
        headless::Options options;
        options.directory = temp.string();
        options.keys = {headless::key_enter, headless::key_for(item)};
        headless::Result r = headless::run(run_installer, options);
        EXPECT_FALSE(r.starved);
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(r.stdout_bytes.rfind("Runtime error 005 at ", 0), 0u) << r.stdout_bytes;
        EXPECT_TRUE(r.cursor_visible) << "every end gives the cursor back";
    }
}

TEST(ViewerLimits, ShowsTheFirst32767LinesOfALongerFile) {
    TempFolder dir("mvk-viewer-limit");
    {
        std::ofstream out(dir / "long.txt", std::ios::binary);
        for (int i = 1; i <= 32800; ++i) out << i << "\r\n";
    }
    headless::Options options;
    options.directory = dir.string();
    options.keys = {headless::key_down, headless::key_page_down, headless::key_esc};
    headless::reset(options);
    init_console();
    ViewerPage page{};
    open_viewer(page, "long.txt");
    EXPECT_EQ(page.line_count, 32767);
    // At the last full page Down does nothing; a page jump from just before it stops there,
    // and nothing past line 32,767 shows.
    page.top_line = 32745;
    page.last_key = 0;
    run_viewer_keys(page);
    EXPECT_EQ(page.top_line, 32745);
    page.top_line = 32724;
    reload_page(page);
    headless::push_key(headless::key_page_down);
    headless::push_key(headless::key_esc);
    run_viewer_keys(page);
    EXPECT_EQ(page.top_line, 32748);
    EXPECT_EQ(std::string(page.page_lines[19].text, page.page_lines[19].length), "32767");
    for (int slot = 21; slot <= 23; ++slot) EXPECT_EQ(page.page_lines[slot - 1].length, 0);
    close_text(page.file);
}

}  // namespace
