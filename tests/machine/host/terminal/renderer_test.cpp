// The notice of a terminal too small, at every size: nothing of it is cut or runs past the
// terminal's edge, and from 20 columns on it is the whole notice.
#include "machine/host/terminal/renderer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using terminal::too_small_notice;

TEST(Renderer, TooSmallNoticeFitsEveryTerminal) {
    const std::regex place("\x1b\\[([0-9]+);1H");
    for (int columns = 1; columns <= 100; ++columns) {
        for (int rows = 1; rows <= 30; ++rows) {
            SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
            std::string notice = too_small_notice(columns, rows, true);
            ASSERT_EQ(notice.rfind("\x1b[0m\x1b[2J", 0), 0u);
            ASSERT_EQ(notice.substr(notice.size() - 6), "\x1b[?25l");
            notice = notice.substr(8, notice.size() - 14);
            // Each line placed on its row, the rows one after another from the top.
            std::vector<std::string> lines;
            std::smatch m;
            std::string rest = notice;
            while (std::regex_search(rest, m, place)) {
                ASSERT_EQ(m.position(0), 0) << rest;
                ASSERT_EQ(std::stoi(m[1]), static_cast<int>(lines.size()) + 1);
                rest = m.suffix();
                size_t next = rest.find('\x1b');
                lines.push_back(rest.substr(0, next));
                rest = next == std::string::npos ? "" : rest.substr(next);
            }
            ASSERT_EQ(rest, "");
            ASSERT_GE(lines.size(), 1u);
            EXPECT_LE(static_cast<int>(lines.size()), rows);
            std::string text;
            for (const std::string& line : lines) {
                EXPECT_LE(static_cast<int>(line.size()), columns) << line;
                EXPECT_NE(line.back(), ' ');
                text += (text.empty() ? "" : " ") + line;
            }
            const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
            if (columns >= 20 && rows >= 7) {
                EXPECT_EQ(text, "The installer needs a terminal of at least 80 x 25. This one is " +
                                    size + ": please make it larger.");
            } else if (columns >= 5) {
                EXPECT_NE(text.find("80"), std::string::npos) << text;
                EXPECT_NE(text.find("25"), std::string::npos) << text;
            }
        }
    }
}

}  // namespace
