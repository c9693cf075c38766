// The extractor's command line as XTR.EXE and the web machine's extractor split it.
#include "formats/extractor_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each command tail goes into split_extractor_command as a writable buffer, and the tests compare
// its verdict and the two pieces it points out. The split helper turns those pointers into owned
// strings while the buffer still lives, so nothing points into it afterwards. In the accepted
// tails -e with an archive comes first, and -o counts only when a destination follows it.
struct Split {
    bool ok;
    std::string archive, destination;
    bool has_destination;
};

Split split(std::string tail) {
    char* archive = nullptr;
    char* destination = nullptr;
    // Both pointers start out null, so a destination that was never found shows as has_destination
    // false, not as an empty text.
    Split s{split_extractor_command(tail.data(), &archive, &destination), "", "", false};
    if (s.ok) {
        s.archive = archive;
        s.has_destination = destination != nullptr;
        if (destination) s.destination = destination;
    }
    return s;
}

TEST(ExtractorCommand, TakesArchiveAndDestination) {
    Split s = split(" -e DEMO1.TAR -o C:\\GAMES\\QB");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.archive, "DEMO1.TAR");
    EXPECT_EQ(s.destination, "C:\\GAMES\\QB");
    s = split("\t-E a.tar\t-O  d ");
    ASSERT_TRUE(s.ok) << "options in either case, tabs and runs of blanks between";
    EXPECT_EQ(s.archive, "a.tar");
    EXPECT_EQ(s.destination, "d");
    for (const char* tail : {"-e a.tar", "-e a.tar -o", "-e a.tar -o   "}) {
        s = split(tail);
        ASSERT_TRUE(s.ok) << tail;
        EXPECT_EQ(s.archive, "a.tar");
        EXPECT_FALSE(s.has_destination) << tail;
    }
}

TEST(ExtractorCommand, RefusesOtherShapes) {
    for (const char* tail :
         {"", "   ", "-e", "a.tar", "-o d -e a.tar", "-e a.tar d", "-e a.tar -x d",
          "-e a.tar -o d extra", "-ee a.tar", "- a.tar", "-e a.tar -od"})
        EXPECT_FALSE(split(tail).ok) << "'" << tail << "'";
}

}  // namespace
