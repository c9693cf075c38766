// The installation run through the whole program, in temporary release directories, with a
// test extractor that records how it was called.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "install/install.h"
#include "install_fixture.h"
#include "machine/host/headless.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "tests/support/shell.h"

using namespace install_test;

namespace {

// Runs the installer end to end on the headless machine and judges it by the text screen, the
// files left in a temporary release directory and the log that the test extractor writes there. In
// the Installation fixture, release() lays down script and extractor, install() feeds the
// keystrokes and runs the program, calls() parses the log, and expect_complete() or
// expect_failed() checks screen and exit code. The log outlives a run, so tests that install
// repeatedly and compare calls remove xtr.log in between. DestinationCheck asks
// destination_refusal() directly, and the closing test counts sound card writes.
std::string trimmed_row(const headless::Result& r, int row) {
    std::string s = r.row_text(row);
    // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string screen_text(const headless::Result& r) {
    std::string all;
    for (int row = 0; row < 25; ++row) all += r.row_text(row) + "\n";
    return all;
}

// Title, menu item 3, the destination typed, Enter.
std::vector<uint16_t> keys_to_install_into(const std::string& destination) {
    // The first Enter leaves the title and '3' picks the menu item. An empty destination adds no
    // keys, which leaves two plain key presses before the last Enter.
    std::vector<uint16_t> keys = {headless::key_enter, headless::key_for('3')};
    headless::add_text(keys, destination);
    keys.push_back(headless::key_enter);
    return keys;
}

// The run alone, then a file created by a relative name: it lands in the current directory.
void install_then_mark() {
    init_console();
    run_installation();
    uint16_t handle = 0;
    // The handle is valid only when dos_create returned 0, so it is closed only then. A failed
    // create shows up as a missing MARK.TXT in the test.
    if (dos_create("MARK.TXT", 0, &handle) == 0) dos_close(handle);
    end_program(0);
}

class Installation : public ::testing::Test {
   protected:
    // A release with the test extractor and the given script.
    void release(const Record& script) {
        dir.write("install.dat", script.str());
        dir.write("xtr.exe", test_extractor, true);
    }
    headless::Result install(const std::string& destination) {
        headless::Options options;
        options.directory = dir.path().string();
        options.keys = keys_to_install_into(destination);
        headless::Result r = headless::run(run_installer, options);
        // A starved run is one that still waited for a key after the list was used up. The screen
        // goes into the failure text because it shows which prompt was waiting.
        EXPECT_FALSE(r.starved) << screen_text(r);
        return r;
    }
    // The extractor's calls: one entry per run, its current directory then its arguments.
    std::vector<std::vector<std::string>> calls() const {
        // Walks the log line by line and gathers one call until its "end" line. A call whose "end"
        // never came is dropped, so an extractor cut off halfway is not counted.
        std::vector<std::vector<std::string>> out;
        std::string log = dir.read("xtr.log");
        std::vector<std::string> call;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            // A last line without a newline gives npos: the substr above then takes the rest of
            // the log, and moving to log.size() ends the loop.
            at = end == std::string::npos ? log.size() : end + 1;
            if (line == "end") {
                out.push_back(call);
                call.clear();
            } else if (line.rfind("cwd=", 0) == 0) {
                call.push_back(line.substr(4));
            } else if (line.rfind("arg=[", 0) == 0) {
                // Strips the five characters of "arg=[" and the closing bracket, six in all.
                // "arg=[-e]" has 8 characters, so 2 are kept, "-e"; "arg=[]" gives an empty
                // argument, which still counts as one.
                call.push_back(line.substr(5, line.size() - 6));
            }
        }
        return out;
    }
    // The farewell names the hosted build's own start command, run in the destination.
    void expect_complete(const headless::Result& r) {
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(trimmed_row(r, 0), "Thank you for using QUORBELIX v1.0\xE1!");
        EXPECT_EQ(trimmed_row(r, 1), "Installation Complete!");
        // A long destination pushes the command past column 80 onto row 3, so both rows are
        // joined. Trimming can lose a blank at the seam, which is why only the start and the end
        // of the text are compared.
        const std::string line = trimmed_row(r, 2) + trimmed_row(r, 3);
        EXPECT_EQ(line.rfind("Type '", 0), 0u) << line;
        const std::string end = "./quorbx' To Start Demo ...";
        // The size test comes first because line.size() - end.size() is unsigned and would wrap on
        // a shorter line, making substr throw.
        EXPECT_TRUE(line.size() > end.size() && line.substr(line.size() - end.size()) == end)
            << line;
    }
    void expect_failed(const headless::Result& r, const std::string& reason_and_archive) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(trimmed_row(r, 1), "Installation failed!") << screen_text(r);
        EXPECT_EQ(trimmed_row(r, 2), reason_and_archive);
        // A failed run must not also show the farewell's start command.
        EXPECT_EQ(screen_text(r).find("Type '"), std::string::npos);
    }
    TempFolder dir;
};

TEST_F(Installation, RelativeDestinationIsCreatedAndEveryArchiveExtractedInOrder) {
    release(release_record({"ONE.TAR", "TWO.TAR"}));
    headless::Result r = install("inst");
    expect_complete(r);
    const std::string start = dir.path().string();
    // The extractor's current directory is the release folder for each archive, although the
    // installer itself ends up in the destination. A relative "inst" and a bare archive name would
    // both point elsewhere if it were started from the destination.
    const std::vector<std::vector<std::string>> expected = {{start, "-e", "ONE.TAR", "-o", "inst"},
                                                            {start, "-e", "TWO.TAR", "-o", "inst"}};
    EXPECT_EQ(calls(), expected);
    EXPECT_TRUE(dir.exists("inst/ONE.TAR.out"));
    EXPECT_TRUE(dir.exists("inst/TWO.TAR.out"));
    // The extractor's standard output went to the null device, not to the screen.
    EXPECT_EQ(screen_text(r).find("STDOUT-OF-EXTRACTOR"), std::string::npos);
    // Checked in both places, because console output can land on the screen or in the captured
    // bytes.
    EXPECT_EQ(r.stdout_bytes.find("STDOUT-OF-EXTRACTOR"), std::string::npos);
    // Its standard error is not silenced: it reaches the console.
    EXPECT_NE(r.stderr_bytes.find("STDERR-OF-EXTRACTOR"), std::string::npos);
}

TEST_F(Installation, AbsoluteAndExistingDestinations) {
    TempFolder elsewhere;
    release(release_record({"ONE.TAR"}));
    const std::string absolute = (elsewhere / "target").string();
    expect_complete(install(absolute));
    EXPECT_TRUE(fs::exists(absolute + "/ONE.TAR.out"));

    fs::remove(dir / "xtr.log");
    fs::create_directory(dir / "there");
    dir.write("there/keep.txt", "mine");
    expect_complete(install("there"));
    // An existing destination is used as it is: files already in it survive the installation.
    EXPECT_EQ(dir.read("there/keep.txt"), "mine");
    EXPECT_TRUE(dir.exists("there/ONE.TAR.out"));
}

TEST_F(Installation, EmptyDestinationCreatesNothingAndEndsTheTailWithTheArguments) {
    release(release_record({"ONE.TAR"}));
    expect_complete(install(""));
    // With nothing typed the tail ends after "-o" and no empty argument follows, so the extractor
    // sees three arguments. Its output then lands in its current directory, the release folder.
    const std::vector<std::vector<std::string>> expected = {
        {dir.path().string(), "-e", "ONE.TAR", "-o"}};
    EXPECT_EQ(calls(), expected);
    EXPECT_TRUE(dir.exists("ONE.TAR.out"));
}

TEST_F(Installation, CurrentDirectoryAtTheEndIsTheDestination) {
    release(release_record({"ONE.TAR"}));
    headless::Options options;
    options.directory = dir.path().string();
    // install_then_mark calls run_installation without title or menu, so the keys are just the
    // destination and Enter. The two leading keys of keys_to_install_into would be taken as part
    // of the answer.
    headless::add_text(options.keys, "dest");
    options.keys.push_back(headless::key_enter);
    headless::Result r = headless::run(install_then_mark, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(dir.exists("dest/ONE.TAR.out"));
    EXPECT_TRUE(dir.exists("dest/MARK.TXT"));
    EXPECT_FALSE(dir.exists("MARK.TXT"));
}

TEST_F(Installation, UnusableDestinationStopsBeforeAnyExtraction) {
    release(release_record({"ONE.TAR"}));
    dir.write("plainfile", "x");
    struct Case {
        std::string destination;
        // These are the DOS error codes 3, path not found, and 5, access denied. "missing/sub"
        // fails because its parent does not exist, "plainfile" because a file already has that
        // name. The code is both the exit code and the end of the message, as in "Runtime error
        // 003".
        int code;
    } cases[] = {{"missing/sub", 3}, {"plainfile", 5}};
    for (const Case& c : cases) {
        headless::Result r = install(c.destination);
        EXPECT_EQ(r.exit_code, c.code) << c.destination;
        EXPECT_NE(r.stdout_bytes.find("Runtime error 00" + std::to_string(c.code)),
                  std::string::npos);
        EXPECT_FALSE(dir.exists("xtr.log")) << c.destination;
    }
    // Only the last part of a destination is made; a missing parent is not created on the way.
    EXPECT_FALSE(dir.exists("missing"));
}

TEST_F(Installation, MissingScriptBlinksRedTopLeftAndKeepsTheDestination) {
    dir.write("xtr.exe", test_extractor, true);
    headless::Result r = install("made");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(trimmed_row(r, 0), "Where the HELL is install.dat?!");
    // 0x84 is the blink bit 0x80 plus red, 4, on black. The message has 31 characters, so columns
    // 0 and 30 are its first and last cells.
    EXPECT_EQ(r.attr(0, 0), 0x84);
    EXPECT_EQ(r.attr(30, 0), 0x84);
    for (int row = 1; row < 25; ++row) EXPECT_EQ(trimmed_row(r, row), "") << row;
    // The destination is made before the script is opened, so it stays behind when the script
    // turns out to be missing.
    EXPECT_TRUE(dir.exists("made"));
    EXPECT_FALSE(dir.exists("xtr.log"));
}

TEST_F(Installation, ReadOnlyScriptInstalls) {
    release(release_record({"ONE.TAR"}));
    // With mode 0444 an ordinary user can open the script for reading only, so an open that also
    // asked for write access would fail here.
    chmod((dir / "install.dat").c_str(), 0444);
    expect_complete(install("inst"));
    EXPECT_TRUE(dir.exists("inst/ONE.TAR.out"));
}

TEST_F(Installation, CountsBelowOneExtractNothingAndAboveFiftyAreCut) {
    struct Case {
        uint16_t stored;
        // The stored count is read as a signed 16-bit number: 0xFFFF is -1 and 0x8000 is -32768,
        // so neither runs anything, and neither does 0. The script has 50 slots, numbered from 1,
        // so 51 is cut to 50. A count that extracts nothing still ends as a complete installation.
        size_t runs;
    } cases[] = {{0x0000, 0}, {0xFFFF, 0}, {0x8000, 0}, {51, 50}};
    for (const Case& c : cases) {
        Record script = release_record({});
        for (int k = 1; k <= 50; ++k) script.archive(k, "N" + std::to_string(k) + ".TAR");
        release(script.count(c.stored));
        // On the first pass there is no log yet; fs::remove then returns false and does not throw.
        // Without the removal, calls from an earlier pass would be counted again.
        fs::remove(dir / "xtr.log");
        expect_complete(install("inst"));
        EXPECT_EQ(calls().size(), c.runs) << "stored " << c.stored;
    }
    // The fiftieth name was used, so the cut drops what lies beyond the last slot and not the slot
    // itself.
    EXPECT_TRUE(dir.exists("inst/N50.TAR.out"));
}

TEST_F(Installation, AnExtractorThatCannotStartIsNamedForWhy) {
    dir.write("install.dat", release_record({"ONE.TAR", "TWO.TAR"}).str());
    // There is no xtr.exe at all in the first run, then one without execute permission. The screen
    // names ONE.TAR both times, since the run ends at the first archive and never tries TWO.TAR.
    expect_failed(install("inst"), "The extractor program was not found for ONE.TAR");
    dir.write("xtr.exe", test_extractor, false);  // not executable
    expect_failed(install("inst"), "Access to the extractor program was denied for ONE.TAR");
    EXPECT_FALSE(dir.exists("xtr.log"));
}

TEST_F(Installation, FailingExtractorStopsAtThatArchive) {
    release(release_record({"ONE.TAR", "BAD.TAR", "THREE.TAR"}));
    expect_failed(install("inst"), "The extractor failed on BAD.TAR");
    // BAD.TAR was started and logged before it failed, hence two calls. What ONE.TAR had already
    // unpacked is left in place, and THREE.TAR is never started.
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(dir.exists("inst/ONE.TAR.out"));
    EXPECT_FALSE(dir.exists("inst/THREE.TAR.out"));
}

TEST_F(Installation, CommandTailOverTheDosLimitFailsWithoutRunning) {
    release(release_record({"ONE.TAR"}));
    // "-e ONE.TAR -o " is 14 characters; 112 more fit, 113 do not.
    const std::string fits(112, 'd'), too_long(113, 'e');
    expect_complete(install(fits));
    EXPECT_TRUE(dir.exists(fits + "/ONE.TAR.out"));
    fs::remove(dir / "xtr.log");
    expect_failed(install(too_long), "The extractor's command line is too long for ONE.TAR");
    EXPECT_FALSE(dir.exists("xtr.log"));
}

TEST_F(Installation, UnusableTemplateIsRefusedBeforeAnyExtraction) {
    // Here the destination stands before the archive. The templates that the other tests expect to
    // work have %f first and %d after it.
    release(release_record({"ONE.TAR"}).command_template("xtr -o %d -e %f"));
    headless::Result r = install("inst");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(trimmed_row(r, 0), "The extractor command in install.dat cannot be used.");
    EXPECT_FALSE(dir.exists("xtr.log"));
}

// An extractor that asks for ASK*.TAR and otherwise runs a long child of its own.
const char* asking_extractor =
    "#!/bin/sh\n"
    "echo \"$2\" >> runs.txt\n"
    "case $2 in ASK*) read answer; echo \"[$answer]\" > answer.txt; exit 0;; esac\n"
    "sh -c 'echo $$ > long.pid; exec sleep 30'\n";

TEST_F(Installation, TheExtractorReadsWhatIsTypedAsALineOfHostText) {
    dir.write("install.dat", release_record({"ASK.TAR"}).str());
    dir.write("xtr.exe", asking_extractor, true);
    headless::Options options;
    options.directory = dir.path().string();
    options.keys = keys_to_install_into("inst");
    // These keys follow the destination's Enter and wait in the queue until the extractor reads.
    // "yez", backspace and 's' must arrive as "yes", so the line is edited before it is handed
    // over.
    headless::add_text(options.keys, "yez");
    options.keys.push_back(keystroke_backspace);
    options.keys.push_back(headless::key_for('s'));
    options.keys.push_back(0x0082);  // typed by code: CP437 e acute
    options.keys.push_back(headless::key_enter);
    headless::Result r = headless::run(run_installer, options);
    expect_complete(r);
    // The single code page 437 byte 0x82 arrives as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(dir.read("answer.txt"), "[yes\xC3\xA9]\n");
}

TEST_F(Installation, CtrlBreakDuringExtractionBreaksTheRunOff) {
    dir.write("install.dat", release_record({"ONE.TAR", "TWO.TAR"}).str());
    dir.write("xtr.exe", asking_extractor, true);
    headless::Options options;
    options.directory = dir.path().string();
    options.keys = keys_to_install_into("inst");
    // Queued right after the destination's Enter, so it is met while the extractor is at work.
    // ONE.TAR does not match ASK*, so that extractor would otherwise sleep for 30 seconds.
    options.keys.push_back(headless::key_break);
    headless::Result r = headless::run(run_installer, options);
    EXPECT_EQ(r.exit_code, break_exit_code);
    EXPECT_EQ(trimmed_row(r, 1), "Installation broken off!") << screen_text(r);
    EXPECT_EQ(trimmed_row(r, 2), "Ctrl-Break stopped the extractor on ONE.TAR");
    // The break may come before the extractor got far; it never gets to the next archive.
    EXPECT_EQ(dir.read("runs.txt").find("TWO.TAR"), std::string::npos);
}

TEST_F(Installation, ArchiveNamesAndDestinationCannotRunCommands) {
    release(release_record({"A;touch X"}));
    // If a shell read these texts, ';' and $(...) would start touch and create X, Y or Z. ${IFS}
    // would expand to a blank there, so the destination can name a complete command without
    // containing a blank itself. Here it must stay as typed.
    headless::Result r = install("d$(touch${IFS}Y);touch${IFS}Z");
    expect_complete(r);
    EXPECT_FALSE(dir.exists("X"));
    EXPECT_FALSE(dir.exists("Y"));
    EXPECT_FALSE(dir.exists("Z"));
    const std::vector<std::vector<std::string>> expected = {
        {dir.path().string(), "-e", "A;touch X", "-o", "d$(touch${IFS}Y);touch${IFS}Z"}};
    EXPECT_EQ(calls(), expected);
}

// On the host the archive's name and the destination reach the extractor whole, blanks,
// quotes and backslashes included, wherever the template puts them.
TEST_F(Installation, SubstitutedPartsReachTheExtractorWhole) {
    // args lists what the extractor must see after its current directory. Quotes in the template
    // group words and vanish: "in %f" with the archive A B gives the one argument in A B. Text
    // touching a placeholder joins it, so -o%d becomes -oMy Games. Quotes and backslashes in the
    // archive's own name are kept, and a backslash at its end must not swallow the template's
    // closing quote.
    struct Case {
        std::string command_template, archive;
        std::vector<std::string> args;
    } cases[] = {
        {"xtr -e %f -o %d", "ONE.TAR", {"-e", "ONE.TAR", "-o", "My Games"}},
        {"xtr -e \"%f\" -o %d", "TWO 2.TAR", {"-e", "TWO 2.TAR", "-o", "My Games"}},
        {"xtr -e %f -o%d", "ONE.TAR", {"-e", "ONE.TAR", "-oMy Games"}},
        {"xtr %f%d", "ONE.TAR", {"ONE.TARMy Games"}},
        {"xtr -x \"in %f\" -o %d", "A B", {"-x", "in A B", "-o", "My Games"}},
        {"xtr -e %f -o %d", "a\"b\\\"c", {"-e", "a\"b\\\"c", "-o", "My Games"}},
        {"xtr -e %f -o %d", "end\\\\", {"-e", "end\\\\", "-o", "My Games"}},
        {"xtr -e \"%f\" -o %d", "end\\", {"-e", "end\\", "-o", "My Games"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_template + " with " + c.archive);
        fs::remove(dir / "xtr.log");
        release(release_record({c.archive}).command_template(c.command_template));
        expect_complete(install("My Games"));
        std::vector<std::string> expected = c.args;
        // calls() puts the current directory first in each entry, so the expected list needs it
        // too.
        expected.insert(expected.begin(), dir.path().string());
        EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{expected});
        EXPECT_TRUE(fs::is_directory(dir / "My Games"));
    }
}

// The destination reaches the extractor as one argument, exactly the directory made; on the
// host the text goes to the extractor unchanged, so a DOS form would name another place.
TEST(DestinationCheck, RefusesWhatTheTailWouldSplitOrTheHostReadOtherwise) {
    const char* const split = "No double quote!";
    const char* const dos_form = "Use / not C: or \\";
    // A null refusal means the text is accepted. Blanks are allowed, even one alone, and so are
    // 255 characters, the most a ShortString<255> holds. A tab or a carriage return gets the same
    // message as a double quote; a drive letter or a backslash gets the other one.
    struct Case {
        std::string typed;
        const char* refusal;
    } cases[] = {
        {"", nullptr},
        {"inst", nullptr},
        {"../x", nullptr},
        {"/abs/path", nullptr},
        {"\x84\x94\x81\xE1-Spiel", nullptr},  // code page 437 letters
        {std::string(255, 'n'), nullptr},
        {"x -o ..", nullptr},
        {"My Game", nullptr},
        {" ", nullptr},
        {"a\"b c\"d", split},
        {"tab\there", split},
        {"cr\rhere", split},
        {"C:\\DEMO", dos_form},
        {"c:", dos_form},
        {"..\\..\\bs", dos_form},
        {"sub\\", dos_form},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ShortString<255> d;
        short_string_set(d, c.typed.data(), static_cast<uint16_t>(c.typed.size()));
        // Shows that nothing was cut on the way in, so the check judges the whole text.
        EXPECT_EQ(d.length, c.typed.size());
        const char* got = destination_refusal(d);
        // EXPECT_STREQ takes two null pointers as equal and a null against a string as different,
        // so accepted cases need no branch.
        EXPECT_STREQ(got, c.refusal);
        // The message fits the free cells after "Destination Directory:".
        if (got != nullptr) {
            // The panel is 45 columns wide. Borders, the blank before the prompt, its 22
            // characters and the blank after it take 26, which leaves 19; a limit of 18 keeps one
            // blank before the border. The two messages have 16 and 17 characters.
            EXPECT_LE(std::string(got).size(), 18u);
        }
    }
}

TEST_F(Installation, RefusedDestinationIsClearedAndAskedForAgain) {
    release(release_record({"ONE.TAR"}));
    // Long enough to wrap past the panel onto the row of its bottom border.
    const std::string refused = "My \"Game\"" + std::string(80, 'q');
    headless::Options options;
    options.directory = dir.path().string();
    options.keys = keys_to_install_into(refused);
    headless::Result asked = headless::run(run_installer, options);
    EXPECT_TRUE(asked.starved) << "waits at the prompt again";
    EXPECT_EQ(asked.row_text(15).substr(15, 45),
              "\xB3 Destination Directory: No double quote!   \xB3");
    EXPECT_EQ(asked.attr(40, 15), 0x3F);
    // The input field is 41 cells of the shade character 0xB0, so clearing means filling it again,
    // not writing blanks.
    EXPECT_EQ(asked.row_text(16).substr(17, 41), std::string(41, '\xB0')) << "typed text cleared";
    EXPECT_EQ(asked.row_text(17).substr(15, 45), "\xC0" + std::string(43, '\xC4') + "\xD9");
    for (int row = 16; row < 25; ++row)
        EXPECT_EQ(asked.row_text(row).find('q'), std::string::npos) << "wrapped echo on " << row;
    // The cursor is back on the first cell of the field, ready for a new answer.
    EXPECT_EQ(asked.cursor_row, 16);
    EXPECT_EQ(asked.cursor_column, 17);
    EXPECT_TRUE(asked.cursor_visible);
    EXPECT_FALSE(dir.exists("My Game"));
    // "My" would appear if the text had been split at its blank, "My Game" if the quotes had
    // merely been dropped.
    EXPECT_FALSE(dir.exists("My"));

    // Then a usable one, echoed in the menu's attribute: that one is made and used.
    options.keys.push_back(headless::key_for('x'));
    options.keys.push_back(headless::key_enter);
    headless::Result r = headless::run(run_installer, options);
    expect_complete(r);
    const std::vector<std::vector<std::string>> expected = {
        {dir.path().string(), "-e", "ONE.TAR", "-o", "x"}};
    EXPECT_EQ(calls(), expected);
}

TEST_F(Installation, UsableDestinationsReachTheExtractorAsMade) {
    TempFolder elsewhere;
    release(release_record({"ONE.TAR"}));
    const std::string absolute = (elsewhere / "abs").string();
    // Typed in code page 437, made and handed on in the host's UTF-8.
    struct Case {
        // typed is what goes in at the keyboard, host what the extractor and the file system must
        // see. The bytes 84 94 81 E1 are four letters in code page 437 and become eight bytes in
        // UTF-8. The first case makes a sibling of the release folder and borrows its name to
        // avoid meeting another test's folder.
        std::string typed, host;
    } cases[] = {
        {"../" + dir.path().filename().string() + "-x",
         "../" + dir.path().filename().string() + "-x"},
        {absolute, absolute},
        {"x -o ..", "x -o .."},
        {"\x84\x94\x81\xE1", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
        {"Caf\x82", "Caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        fs::remove(dir / "xtr.log");
        expect_complete(install(c.typed));
        const std::vector<std::vector<std::string>> expected = {
            {dir.path().string(), "-e", "ONE.TAR", "-o", c.host}};
        EXPECT_EQ(calls(), expected);
        const fs::path made = c.host[0] == '/' ? fs::path(c.host) : dir.path() / c.host;
        EXPECT_TRUE(fs::exists(made / "ONE.TAR.out"));
        // Two of these destinations lie outside the release folder, so each one is removed here by
        // its own path.
        fs::remove_all(made);
    }
}

TEST_F(Installation, DestinationTypedInAnotherCaseReachesTheExtractorAsTheFolderIsSpelt) {
    release(release_record({"ONE.TAR"}));
    fs::create_directory(dir / "game");
    expect_complete(install("GAME/sub"));
    // "GAME" matches the existing folder and takes its spelling; "sub" does not exist yet and
    // keeps the spelling typed.
    const std::vector<std::vector<std::string>> expected = {
        {dir.path().string(), "-e", "ONE.TAR", "-o", "game/sub"}};
    EXPECT_EQ(calls(), expected);
    EXPECT_TRUE(dir.exists("game/sub/ONE.TAR.out"));
}

// The shell that started the installer is still in the release folder: the farewell's
// command goes into the destination first, quoted as the shell needs, and works there.
TEST_F(Installation, FarewellCommandWorksFromTheReleaseFolder) {
    TempFolder elsewhere;
    const std::string absolute = (elsewhere / "abs dir").string();
    struct Case {
        // Plain names go in bare. A blank or a leading ~ needs single quotes, and a quote inside
        // them is written '\''. A leading dash gets ./ in front, since cd would read -x as an
        // option. With no destination there is no cd at all.
        std::string typed, command;
    } cases[] = {
        {"inst", "cd inst && ./quorbx"},
        {"My Games", "cd 'My Games' && ./quorbx"},
        {"it's", "cd 'it'\\''s' && ./quorbx"},
        {"-x", "cd ./-x && ./quorbx"},
        {"~x", "cd '~x' && ./quorbx"},
        {"Caf\x82", "cd Caf\x82 && ./quorbx"},
        {"a/b.c,d:e@f%g+h_i", "cd a/b.c,d:e@f%g+h_i && ./quorbx"},
        {absolute, "cd '" + absolute + "' && ./quorbx"},
        {"", "./quorbx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        release(release_record({"ONE.TAR"}));
        // Only the last part of a destination is created, so the parent "a" has to exist
        // beforehand.
        if (c.typed == "a/b.c,d:e@f%g+h_i") fs::create_directory(dir / "a");
        headless::Result r = install(c.typed);
        ASSERT_EQ(r.exit_code, 0);
        // Only row 2 is read, so the sentence must fit 80 columns. Around a quoted path it takes
        // 42 characters, which leaves 38 for the absolute path; a longer temporary directory would
        // make that case fail.
        EXPECT_EQ(trimmed_row(r, 2), "Type '" + c.command + "' To Start Demo ...");
        // The program it names, where the extractor would have put it; run from here.
        std::string made = c.typed == "Caf\x82" ? "Caf\xC3\xA9" : c.typed;
        const fs::path where = made.empty()     ? dir.path()
                               : made[0] == '/' ? fs::path(made)
                                                : dir / made;
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(where / "quorbx") << "#!/bin/sh\necho started in \"$(pwd)\"\n";
        fs::permissions(where / "quorbx", fs::perms::owner_all);
        std::string utf8 = c.command;
        // The screen shows the name in code page 437, but the host's shell needs the folder's
        // UTF-8 name.
        if (c.typed == "Caf\x82") utf8 = "cd Caf\xC3\xA9 && ./quorbx";
        const std::string out =
            output_of("cd " + shell_quoted(dir.path().string()) + " && " + utf8 + " 2>&1");
        EXPECT_EQ(out, "started in " + fs::canonical(where).string() + "\n");
        // For the empty destination, where is the release folder itself, which has to stay until
        // the fixture is done with it.
        if (!made.empty()) fs::remove_all(where);
        fs::remove(dir / "xtr.log");
        // Works only after the folder inside "a" is gone, because fs::remove throws on a directory
        // that is not empty. In the other cases there is no "a" and nothing happens.
        fs::remove(dir / "a");
    }
}

TEST_F(Installation, ReleaseFolderPathTooLongIsSaidBeforeAnythingIsMade) {
    // The folder's path is longer than a path string's 255 characters can hold.
    const fs::path deep = dir.path() / std::string(240, 'd');
    fs::create_directory(deep);
    std::ofstream(deep / "install.dat", std::ios::binary) << release_record({"ONE.TAR"}).str();
    headless::Options options;
    options.directory = deep.string();
    options.keys = keys_to_install_into("inst");
    headless::Result r = headless::run(run_installer, options);
    EXPECT_EQ(r.exit_code, 1);
    // Only the first row of the message is compared; the sentence goes on below it.
    EXPECT_EQ(trimmed_row(r, 0),
              "The path of this folder is too long to install from, or holds a character");
    // The case must end in a message of the installer's own, not in a runtime error such as an
    // unusable destination gives.
    EXPECT_EQ(r.stdout_bytes.find("Runtime error"), std::string::npos);
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_FALSE(fs::exists(deep / "inst"));
}

TEST_F(Installation, ReleaseFolderOf200CharactersInstalls) {
    std::string name;
    while (dir.path().string().size() + 1 + name.size() < 200) name += 'p';
    const fs::path deep = dir.path() / name;
    // Stops the test if the temporary path was already too long for padding to end at exactly 200.
    ASSERT_EQ(deep.string().size(), 200u);
    fs::create_directory(deep);
    std::ofstream(deep / "install.dat", std::ios::binary) << release_record({"ONE.TAR"}).str();
    std::ofstream(deep / "xtr.exe") << test_extractor;
    fs::permissions(deep / "xtr.exe", fs::perms::owner_all);
    headless::Options options;
    options.directory = deep.string();
    options.keys = keys_to_install_into("inst");
    expect_complete(headless::run(run_installer, options));
    EXPECT_TRUE(fs::exists(deep / "inst/ONE.TAR.out"));
}

TEST_F(Installation, ExtractorOutsideTheReleaseOrControlBytesAreRefusedBeforeAnyExtraction) {
    // Cut at 79 characters the first would drop ".exe" and start /bin/sh. A control byte
    // would cut the host's command line and unpack into the release folder.
    struct Case {
        // sub/.. leads back to the release folder and the second .. out of it, so looking at the
        // start of the path alone would miss that case. The strings holding a zero byte are built
        // with an explicit length, because a std::string made from the bare literal would end at
        // the zero.
        std::string command_template, archive;
    } cases[] = {
        {std::string(72, '/') + "sh -e %f -o %d", "ONE.TAR"},
        {"../xtr -e %f -o %d", "ONE.TAR"},
        {"sub/../../xtr -e %f -o %d", "ONE.TAR"},
        {std::string("xtr -e %f\0 -o %d", 17), "ONE.TAR"},
        {"xtr -e %f\r -o %d", "ONE.TAR"},
        {"xtr -e %f -o %d", "ONE.TAR\r"},
        {"xtr -e %f -o %d", std::string("ONE\0TAR", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_template + " with " + c.archive);
        release(release_record({c.archive}).command_template(c.command_template));
        headless::Result r = install("inst");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(trimmed_row(r, 0), "The extractor command in install.dat cannot be used.");
        // The refusal comes before any archive is handled. Whether the destination folder itself
        // was made is not checked here.
        EXPECT_FALSE(dir.exists("xtr.log"));
        EXPECT_FALSE(dir.exists("inst/ONE.TAR.out"));
    }
}

TEST_F(Installation, ExtractorInAFolderOfTheReleaseRuns) {
    release(release_record({"ONE.TAR"}).command_template("Tools/xtr -e %f -o %d"));
    fs::create_directory(dir / "Tools");
    // The template says Tools/xtr and the file is Tools/xtr.exe, so the extension is added to a
    // name with a folder too. The extractor still runs with the release folder as its current
    // directory, not Tools.
    fs::rename(dir / "xtr.exe", dir / "Tools/xtr.exe");
    expect_complete(install("inst"));
    const std::vector<std::vector<std::string>> expected = {
        {dir.path().string(), "-e", "ONE.TAR", "-o", "inst"}};
    EXPECT_EQ(calls(), expected);
}

}  // namespace

namespace {

// Writes to the sound card over a whole run whose extractor takes `seconds`.
size_t card_writes_with_extractor_taking(const char* seconds) {
    TempFolder dir;
    dir.write("install.dat", release_record({"ONE.TAR"}).str());
    dir.write("xtr.exe", std::string("#!/bin/sh\nsleep ") + seconds + "\n", true);
    headless::Options options;
    options.directory = dir.path().string();
    options.record_ports = true;
    // The destination is left empty. This extractor ignores its arguments and keeps no log, so the
    // time it takes is what differs between two runs.
    options.keys = {headless::key_enter, headless::key_for('3'), headless::key_enter};
    headless::Result r = headless::run(run_installer, options);
    EXPECT_EQ(r.exit_code, 0);
    size_t writes = 0;
    // Both ports count: setting one register takes a write to the index port and one to the data
    // port, so it adds two. The list depends on record_ports being set above.
    for (const headless::PortAccess& p : r.ports)
        writes += p.is_write && (p.port == opl_index_port || p.port == opl_data_port);
    return writes;
}

TEST(InstallationMusic, KeepsPlayingWhileTheExtractorRuns) {
    // Half a second of extractor is some 25 timer ticks of music: far more card writes than
    // the run without it, unless the child's interrupt vectors took the timer away.
    const size_t quick = card_writes_with_extractor_taking("0");
    const size_t slow = card_writes_with_extractor_taking("0.5");
    // The quick run stands for the music played outside the extraction. Over some 25 ticks, a
    // margin of 50 asks for a little more than two writes a tick.
    EXPECT_GT(slow, quick + 50) << quick << " vs " << slow;
}

}  // namespace
