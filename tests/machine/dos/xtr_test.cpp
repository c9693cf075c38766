// XTR.EXE in dosbox: one run of a table of command lines, each with its exit code, then the
// files it wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "machine/host/headless.h"
#include "tests/machine/dos/dosbox_run.h"

namespace fs = std::filesystem;

namespace {

// One ustar entry: header and data padded to whole blocks.
std::string ustar_entry(const std::string& name, const std::string& data, char type = '0') {
    // Fields not set below stay NUL. The name has the first 100 bytes; a longer one would be
    // overwritten by the mode at 100.
    std::string header(512, '\0');
    header.replace(0, name.size(), name);
    auto octal = [&](size_t at, size_t width, unsigned long value) {
        char field[16];
        // Writes width - 1 digits and leaves the field's last byte as the NUL already there: 3000
        // bytes of data in the width of 12 become 00000005670.
        snprintf(field, sizeof field, "%0*lo", static_cast<int>(width - 1), value);
        header.replace(at, width - 1, field);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, data.size());
    octal(136, 12, 0);
    header[156] = type;
    // The explicit length keeps the NUL that ends the magic, which a plain literal would lose.
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum counts its own eight bytes as spaces, so they are blanked before the sum is
    // taken, and every other field must be set by then.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char field[8];
    snprintf(field, sizeof field, "%06o", sum);
    // Six digits and a NUL replace seven of the blanks; the eighth stays a space, as the format
    // has it.
    header.replace(148, 7, std::string(field, 6) + '\0');
    // The outer modulo keeps empty or block-sized data from gaining a whole block: 3000 bytes get
    // 72 of padding, 512 get none.
    std::string padded = data + std::string((512 - data.size() % 512) % 512, '\0');
    return header + padded;
}

std::string end_of_archive() {
    // Two blocks of zeros end a tar archive.
    return std::string(1024, '\0');
}

TEST(DosXtr, UnpacksUstarArchivesAndFailsClearly) {
    dosbox::Folder folder;
    std::string big(3000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    folder.write("GOOD.TAR", ustar_entry("SUB/", "", '5') + ustar_entry("SUB/DEEP/BIG.TXT", big) +
                                 ustar_entry("TOP.TXT", "top\r\n") + end_of_archive());
    folder.write("EVIL.TAR", ustar_entry("../EVIL.TXT", "outside") + end_of_archive());
    folder.write("ROOT.TAR", ustar_entry("/ROOT.TXT", "root") + end_of_archive());
    std::string cut = ustar_entry("CUT.TXT", big);
    // One header block and two data blocks: only 1024 of the 3000 bytes the header promises are
    // there.
    folder.write("CUT.TAR", cut.substr(0, 1536));
    folder.write("JUNK.TAR", std::string(2048, 'j'));
    // The folder exists beforehand, so ..\EVIL.TXT under it would be a path DOS can resolve,
    // landing beside the archives where the check below looks.
    fs::create_directory(folder.path() / "OUTS");
    // Names DOS cuts to 8.3: two that become one name, either way round with a name that is
    // already short, in folders, and cut names that stay apart.
    auto tar = [](std::initializer_list<std::pair<const char*, const char*>> members) {
        std::string t;
        for (const auto& [name, data] : members) t += ustar_entry(name, data);
        return t + end_of_archive();
    };
    // Both names become LANDSCAP.DAT, and the extractor is expected to exit with 5 instead of
    // writing the second over the first.
    folder.write("CUT1.TAR", tar({{"landscape1.dat", "one"}, {"landscape2.dat", "two"}}));
    folder.write("CUT2.TAR", tar({{"LANDSCAP.DAT", "short"}, {"landscape1.dat", "long"}}));
    folder.write("CUT3.TAR", tar({{"landscape1.dat", "long"}, {"landscap.dat", "short"}}));
    folder.write("CUT4.TAR", tar({{"levelpack1/a.txt", "1"}, {"levelpack2/a.txt", "2"}}));
    // Two files share the cut folder LEVELPAC without clashing, and SAME.TXT comes twice in
    // different case, which is a plain overwrite since neither name is cut.
    folder.write("APART.TAR", tar({{"longname1.text", "long"},
                                   {"levelpack1/a.txt", "a"},
                                   {"levelpack1/b.txt", "b"},
                                   {"SAME.TXT", "first"},
                                   {"same.txt", "second"}}));

    struct Case {
        std::string command;
        int code;
    };
    const std::vector<Case> cases = {
        {"XTR", 1},
        {"XTR -x GOOD.TAR -o OUT1", 1},
        {"XTR -e NOPE.TAR -o OUT2", 2},
        {"XTR -e JUNK.TAR -o OUT3", 3},
        {"XTR -e CUT.TAR -o OUT4", 3},
        {"XTR -e EVIL.TAR -o OUTS", 3},
        {"XTR -e ROOT.TAR -o OUT5", 3},
        {"XTR -e GOOD.TAR -o GOOD", 0},      // creates the destination
        {"XTR -e GOOD.TAR -o C:\\GOOD", 0},  // again, over what is there
        {"XTR -e GOOD.TAR -o", 0},           // an empty destination: the current directory
        {"XTR -e GOOD.TAR -o > XTROUT.TXT", 0},
        {"XTR -e CUT1.TAR -o CUT1", 5},
        {"XTR -e CUT2.TAR -o CUT2", 5},
        {"XTR -e CUT3.TAR -o CUT3", 5},
        {"XTR -e CUT4.TAR -o CUT4", 5},
        {"XTR -e APART.TAR -o APART", 0},
    };
    dosbox::Options options;
    // All commands share one dosbox session and folder, so order counts: the second unpacking into
    // GOOD meets the files of the first.
    for (const auto& c : cases) options.commands.push_back(c.command);
    dosbox::Result r = folder.run(options);
    // Stops here if a command left no code, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(r.command_codes.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(r.command_codes[i], cases[i].code) << cases[i].command << "\n" << r.log;
    }

    // The empty root stands for the runs with a bare -o, which unpack into the folder dosbox
    // started in.
    for (const char* root : {"GOOD/", ""}) {
        EXPECT_EQ(folder.read(std::string(root) + "SUB/DEEP/BIG.TXT"), big) << root;
        EXPECT_EQ(folder.read(std::string(root) + "TOP.TXT"), "top\r\n") << root;
    }
    EXPECT_FALSE(folder.exists("EVIL.TXT"));
    EXPECT_FALSE(folder.exists("OUTS/EVIL.TXT"));
    EXPECT_FALSE(folder.exists("ROOT.TXT"));
    // What was unpacked first stays as it was.
    EXPECT_EQ(folder.read("CUT1/LANDSCAP.DAT"), "one");
    EXPECT_EQ(folder.read("CUT2/LANDSCAP.DAT"), "short");
    EXPECT_EQ(folder.read("CUT3/LANDSCAP.DAT"), "long");
    EXPECT_EQ(folder.read("CUT4/LEVELPAC/A.TXT"), "1");
    EXPECT_EQ(folder.read("APART/LONGNAME.TEX"), "long");
    EXPECT_EQ(folder.read("APART/LEVELPAC/B.TXT"), "b");
    EXPECT_EQ(folder.read("APART/SAME.TXT"), "second")
        << "a name DOS keeps whole is unpacked again";
    auto listing = folder.read("XTROUT.TXT");
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->find("TOP.TXT"), std::string::npos) << *listing;
}

// Drives the installer itself with typed keys, to show that the extractor's refusal of a clashing
// name reaches the user as a failed installation.
TEST(DosXtr, TwoLongNamesCutToOneFailTheInstallation) {
    dosbox::Folder folder;
    folder.add_demo_release();
    folder.write("LAND.TAR", ustar_entry("landscape1.dat", "first") +
                                 ustar_entry("landscape2.dat", "second") + end_of_archive());
    // LAND.TAR comes first, so the failure falls before DEMO1.TAR has its turn.
    folder.write("install.dat", dosbox::install_script("xtr -e %f -o %d", {"LAND.TAR", "DEMO1.TAR"},
                                                       "Demo", "run"));
    dosbox::Options options;
    options.keys = {keystroke_enter, headless::key_for('3')};
    headless::add_text(options.keys, "DEST");
    // The dump comes after the Enter that confirms DEST, so the one screen captured is that of the
    // failure.
    options.keys.insert(options.keys.end(), {keystroke_enter, dosbox::dump});
    dosbox::Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << r.log;
    EXPECT_TRUE(r.dumps[0].shows("Installation failed!")) << r.dumps[0].text();
    EXPECT_TRUE(r.dumps[0].shows("The extractor failed on LAND.TAR")) << r.dumps[0].text();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(folder.read("DEST/LANDSCAP.DAT"), "first");
    EXPECT_FALSE(folder.exists("DEST/readme.txt")) << "the installation stopped there";
}

}  // namespace
