// The installation script record and the split of its command template.
#include <gtest/gtest.h>

#include <string>

#include "app/program_state.h"
#include "install/install.h"
#include "install_fixture.h"
#include "machine/host/headless.h"
#include "platform/console.h"
#include "platform/dos_services.h"

using namespace install_test;

namespace {

// Takes exactly `length` characters, so leftover bytes after a text stay out of the comparison and
// a zero byte inside it does not cut it.
std::string text_of(const ShortString<255>& s) {
    return std::string(s.text, s.length);
}
std::string text_of(const ShortString<12>& s) {
    return std::string(s.text, s.length);
}

// Loads install.dat from dir into program_state, in this process.
const InstallScript& load_from(const TempFolder& dir) {
    headless::Options options;
    options.directory = dir.path().string();
    headless::reset(options);
    load_install_script();
    // This refers to the one global record, which the next load overwrites; a test that compares
    // two loads has to copy the first.
    return program_state.install_script;
}

// Ends with exit code 0 if the load comes back, so a script wrongly accepted cannot be mistaken
// for the run-time error stop.
void load_and_end() {
    init_console();
    load_install_script();
    end_program(0);
}

TEST(InstallScript, FieldsAtTheirOffsetsAndCountLittleEndian) {
    TempFolder dir;
    Record r = release_record({"DISK1.ZIP", "DISK2.ZIP", "DISK3.ZIP"});
    // The fiftieth name goes to offset 258 + 13 * 49 = 895 and its 13 bytes end right before the
    // program name at 908. The count stays 3, so this also shows that slots beyond the count are
    // still loaded.
    r.archive(50, "LAST.ZIP").program_name("The Program").start_command("cd \\DEMO");
    dir.write("install.dat", r.str());

    const InstallScript& s = load_from(dir);
    EXPECT_EQ(archive_count(s), 3);
    EXPECT_EQ(text_of(s.command_template), "xtr -e %f -o %d");
    EXPECT_EQ(text_of(s.archive_names[0]), "DISK1.ZIP");
    EXPECT_EQ(text_of(s.archive_names[2]), "DISK3.ZIP");
    EXPECT_EQ(text_of(s.archive_names[49]), "LAST.ZIP");
    EXPECT_EQ(text_of(s.program_name), "The Program");
    EXPECT_EQ(text_of(s.start_command), "cd \\DEMO");
}

TEST(InstallScript, StoredCountsAsTheInstallerUsesThem) {
    // The stored word is taken as signed and only then capped at 50. 0x0100 is 256 and gives 50,
    // where swapped bytes would give 1; 0x8000 is negative, so the cap leaves it at -32768.
    struct Case {
        uint16_t stored;
        int16_t used;
    } cases[] = {{0x0000, 0},  {0x0001, 1},  {0x0032, 50},     {0x0033, 50},
                 {0x0100, 50}, {0x7FFF, 50}, {0x8000, -32768}, {0xFFFF, -1}};
    for (const Case& c : cases) {
        TempFolder dir;
        dir.write("install.dat", release_record({}).count(c.stored).str());
        EXPECT_EQ(archive_count(load_from(dir)), c.used) << "stored " << c.stored;
    }
}

TEST(InstallScript, LongerFileReadsLikeItsFirstRecordAndBytesAfterTextsDoNotMatter) {
    TempFolder dir;
    Record r = release_record({"A.ZIP"});
    dir.write("install.dat", r.str());
    // A copy, not a reference, because the second load below writes over the same record.
    const InstallScript plain = load_from(dir);

    // Same fields, but every byte past each text's length and past the record is garbage.
    std::string noisy = r.str();
    // Keeps the length byte and the text and overwrites the rest of the field: "A.ZIP" uses 5 of
    // 12 characters, so the 7 bytes after it become garbage. The cast keeps lengths above 127 from
    // turning negative where char is signed.
    auto fill = [&](size_t offset, size_t capacity) {
        size_t used = static_cast<uint8_t>(noisy[offset]);
        for (size_t i = used; i < capacity; ++i) noisy[offset + 1 + i] = '\xA5';
    };
    fill(2, 255);
    // Here k counts from 0, unlike in `Record::archive`. The unused names have length 0, so all 12
    // of their characters are filled.
    for (int k = 0; k < 50; ++k) fill(258 + 13 * k, 12);
    fill(908, 255);
    fill(1164, 255);
    noisy += std::string(3000 - 1420, '\x5A');
    dir.write("install.dat", noisy);
    const InstallScript& long_one = load_from(dir);

    EXPECT_EQ(archive_count(long_one), archive_count(plain));
    EXPECT_EQ(text_of(long_one.command_template), text_of(plain.command_template));
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(text_of(long_one.archive_names[k]), text_of(plain.archive_names[k]));
    EXPECT_EQ(text_of(long_one.program_name), text_of(plain.program_name));
    EXPECT_EQ(text_of(long_one.start_command), text_of(plain.start_command));
}

TEST(InstallScript, NameLengthByteOverTwelveReadsTwelve) {
    TempFolder dir;
    Record r = release_record({"ABCDEFGH.ZIP", "NEXT.ZIP"});
    // Offset 258 is the length byte of the first name. The name fills its 12 characters, so a
    // length cut to 12 gives it back whole, and the second name at 271 shows that nothing ran
    // over.
    r.bytes[258] = 200;
    dir.write("install.dat", r.str());
    const InstallScript& s = load_from(dir);
    EXPECT_EQ(text_of(s.archive_names[0]), "ABCDEFGH.ZIP");
    EXPECT_EQ(text_of(s.archive_names[1]), "NEXT.ZIP");
}

TEST(InstallScript, ShortFileStopsWithRuntimeError100) {
    // 1419 is one byte less than a record, the longest file that must still be refused.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1419}}) {
        TempFolder dir;
        dir.write("install.dat", release_record({"A.ZIP"}).str().substr(0, size));
        headless::Options options;
        options.directory = dir.path().string();
        // The load does not return here, so it goes through `headless::run`, which hands back the
        // exit code and output for the checks.
        headless::Result result = headless::run(load_and_end, options);
        EXPECT_EQ(result.exit_code, 100) << size << " bytes";
        EXPECT_NE(result.stdout_bytes.find("Runtime error 100"), std::string::npos);
    }
}

// Every split the template rules give, and the shapes the installer refuses.
TEST(CommandTemplate, SplitsAndRefusals) {
    // With "x ", "%f" and "%d" around them, these make 2 + 120 + 2 + 129 + 2 = 255 characters, the
    // most a template can hold.
    const std::string long_before(120, 'a'), long_after(129, 'b');
    const std::string longest_name(75, 'n');  // with ".exe", the 79 characters DOS takes
    // The name ends at the first blank, which belongs to neither part: "xtr -e %f -o %d" gives
    // "xtr", "-e " and " -o ". Without "%f" both parts are empty, even if "-o" was there. A stray
    // percent sign passes between the placeholders but is refused before "%f", and so is text
    // after the "%d" that ends the command.
    struct Case {
        std::string command;
        bool usable;
        std::string name, before, after;
    } cases[] = {
        {"xtr -e %f -o %d", true, "xtr", "-e ", " -o "},
        {"xtr", true, "", "", ""},  // no blank: all remainder, no placeholder
        {"xtr%f%d", true, "", "xtr", ""},
        {" -e %f -o %d", true, "", "-e ", " -o "},
        {"xtr  %f %d", true, "xtr", " ", " "},
        {"xtr %f%d", true, "xtr", "", ""},
        {"xtr -e %f -o", true, "xtr", "-e ", ""},
        {"xtr -o %d", true, "xtr", "", ""},
        {"xtr -e %F -o %D", true, "xtr", "", ""},
        {"xtr -e %f 50% %d", true, "xtr", "-e ", " 50% "},
        {"xtr -e %f %d %d", true, "xtr", "-e ", " %d "},
        {"xtr 100%", true, "xtr", "", ""},
        {"x " + long_before + "%f" + long_after + "%d", true, "x", long_before, long_after},
        {longest_name + " %f %d", true, longest_name, "", " "},
        // The extractor is the release's own, in its folder or one below, never cut; a drive
        // is for DOS.
        {"tools/xtr -e %f -o %d", true, "tools/xtr", "-e ", " -o "},
        {"C:xtr -e %f -o %d", true, "C:xtr", "-e ", " -o "},
        {"C:\\TOOLS\\XTR -x %f %d", false, "", "", ""},
        {"..\\xtr -e %f -o %d", false, "", "", ""},
        {"../xtr -e %f -o %d", false, "", "", ""},
        {std::string(72, '/') + "sh -e %f -o %d", false, "", "", ""},
        {longest_name + "x %f %d", false, "", "", ""},
        {std::string("xtr\0sh -e %f -o %d", 19), false, "", "", ""},
        {"x\ty -e %f -o %d", false, "", "", ""},
        {"xtr %d %f", false, "", "", ""},
        {"xtr -e %f -o %d -q", false, "", "", ""},
        {"xtr 5% %f %d", false, "", "", ""},
        {"xtr %f %f %d", false, "", "", ""},
        {"xtr 5% %d", false, "", "", ""},
        {"xtr -e %f -o %d%", false, "", "", ""},
        {"xtr %f -o %d x", false, "", "", ""},
        {"xtr -o %d x", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Stops the test if a case outgrows the field, since the split would then be checked on
        // something other than the template listed.
        ASSERT_LE(c.command.size(), 255u);
        // Sets the field directly, so no file is needed. The size is passed along, which lets the
        // case with a zero byte in the name reach the parser whole.
        short_string_set(program_state.install_script.command_template, c.command.data(),
                         static_cast<uint16_t>(c.command.size()));
        EXPECT_EQ(parse_command_template(), c.usable);
        // For a refused template only the result counts; the empty texts in its row are fillers
        // and are not compared.
        if (!c.usable) continue;
        EXPECT_EQ(text_of(program_state.extractor_name), c.name);
        EXPECT_EQ(text_of(program_state.args_before_file), c.before);
        EXPECT_EQ(text_of(program_state.args_after_file), c.after);
    }
}

}  // namespace
