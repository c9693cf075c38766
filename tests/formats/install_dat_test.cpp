// The rules of install.dat, judged once in formats/: the installer, mkinstall and mkrelease
// must come to the same verdict on every template of one table.
#include "formats/install_dat.h"

#include <gtest/gtest.h>

#include <string>

#include "app/program_state.h"
#include "install/install.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace {

using Name = ExtractorNameFault;
using Fault = TemplateFault;
using Shape = TemplateShape;

// One row serves four tests: the splitter, the installer, mkinstall and mkrelease are each held to
// it, so a changed rule needs changing here once. The name verdict stands apart from the fault: an
// empty program name is Name::empty with Fault::none. The shape is compared only where the fault
// is none, which is why the faulty rows leave it as {}.
struct TemplateCase {
    std::string command;
    Fault fault;
    Name name;
    Shape shape;
};

// Has to stand before template_cases, which copies it while it is being built; objects of one
// source file are initialized in the order they are defined. One more character makes 80 with the
// extension, and that row expects too_long.
const std::string longest_name(75, 'n');  // with ".exe", the 79 characters DOS takes

// In the accepted rows %f comes before %d, each at most once, and %d ends the text. A lone percent
// sign is plain text between the two ("%f 50% %d") but misplaced ahead of the first ("5% %f %d").
// A template without any blank, such as "xtr", counts as having an empty program name. Only a path
// component that is exactly ".." leaves the release, so "x..y" passes. Rows with a NUL inside give
// their length, as the literal alone would end there.
const TemplateCase template_cases[] = {
    {"xtr -e %f -o %d", Fault::none, Name::none, Shape::file_and_destination},
    {"xtr %f%d", Fault::none, Name::none, Shape::file_and_destination},
    {"xtr -e %f 50% %d", Fault::none, Name::none, Shape::file_and_destination},
    {".xtr -e %f -o %d", Fault::none, Name::none, Shape::file_and_destination},
    {longest_name + " %f %d", Fault::none, Name::none, Shape::file_and_destination},
    {"xtr -e %f -o", Fault::none, Name::none, Shape::file_only},
    {"xtr -o %d", Fault::none, Name::none, Shape::destination_only},
    {"xtr -e %F -o %D", Fault::none, Name::none, Shape::no_placeholder},
    {"xtr", Fault::none, Name::empty, Shape::no_placeholder},
    {" -e %f -o %d", Fault::none, Name::empty, Shape::file_and_destination},
    {"", Fault::none, Name::empty, Shape::no_placeholder},
    // A folder of the release, on either machine; a drive, for DOS.
    {"tools/xtr -e %f -o %d", Fault::none, Name::none, Shape::file_and_destination},
    {"TOOLS\\BIN\\XTR -e %f -o %d", Fault::none, Name::none, Shape::file_and_destination},
    {"./tools/x..y -e %f -o %d", Fault::none, Name::none, Shape::file_and_destination},
    {"D:XTR -e %f -o %d", Fault::none, Name::none, Shape::file_and_destination},
    {"C:\\TOOLS\\XTR -x %f %d", Fault::extractor_name, Name::leaves_release, {}},
    {"/bin/sh -x %f %d", Fault::extractor_name, Name::leaves_release, {}},
    {"../xtr -e %f -o %d", Fault::extractor_name, Name::leaves_release, {}},
    {"tools/../../xtr -e %f -o %d", Fault::extractor_name, Name::leaves_release, {}},
    {"D:..\\XTR -e %f -o %d", Fault::extractor_name, Name::leaves_release, {}},
    {std::string("xtr\0sh -e %f -o %d", 19), Fault::extractor_name, Name::holds_control, {}},
    {"x\ty -e %f -o %d", Fault::extractor_name, Name::holds_control, {}},
    {"x\x7Fy -e %f -o %d", Fault::extractor_name, Name::holds_control, {}},
    // A control byte among the arguments would cut the host's command line there.
    {std::string("xtr -e %f\0 -o %d", 17), Fault::holds_control, Name::none, {}},
    {"xtr -e %f\r -o %d", Fault::holds_control, Name::none, {}},
    {"xtr -e\t%f -o %d", Fault::holds_control, Name::none, {}},
    {"xtr -e %f -o\x7F%d", Fault::holds_control, Name::none, {}},
    {longest_name + "x %f %d", Fault::extractor_name, Name::too_long, {}},
    {"xtr %d %f", Fault::misplaced_placeholder, Name::none, {}},
    {"xtr 5% %f %d", Fault::misplaced_placeholder, Name::none, {}},
    {"xtr %f %f %d", Fault::misplaced_placeholder, Name::none, {}},
    {"xtr -e %f -o %d -q", Fault::misplaced_placeholder, Name::none, {}},
    {"xtr 5% %d", Fault::misplaced_placeholder, Name::none, {}},
};

// Takes the string's own size, not strlen, so that rows with a NUL inside reach the code under
// test whole. The texts here are far below the 65535 that the narrower type holds.
uint16_t length_of(const std::string& s) {
    return static_cast<uint16_t>(s.size());
}

// A ShortString carries its length, so the text is taken by that count and no terminator is looked
// for.
std::string text_of(const ShortString<255>& s) {
    return std::string(s.text, s.length);
}

TEST(InstallDat, TemplateVerdicts) {
    for (const TemplateCase& c : template_cases) {
        SCOPED_TRACE(c.command);
        const CommandTemplate split =
            split_command_template(c.command.data(), length_of(c.command));
        EXPECT_EQ(split.fault, c.fault);
        EXPECT_EQ(split.name_fault, c.name);
        if (c.fault == Fault::none) {
            EXPECT_EQ(split.shape, c.shape);
        }
    }
}

// Offsets into the 16 characters: the program is 0 to 2, and the blank at 3 only separates, so it
// belongs to no part. The second blank, at 4, is kept and opens before_file, which runs up to %f
// at 8. after_file starts behind %f at 10 and runs up to %d at 14.
TEST(InstallDat, SplitParts) {
    const CommandTemplate split = split_command_template("xtr  -e %f -o %d", 16);
    ASSERT_EQ(split.fault, Fault::none);
    EXPECT_EQ(split.program.start, 0);
    EXPECT_EQ(split.program.length, 3);
    EXPECT_EQ(split.before_file.start, 4);
    EXPECT_EQ(split.before_file.length, 4);  // " -e "
    EXPECT_EQ(split.after_file.start, 10);
    EXPECT_EQ(split.after_file.length, 4);  // " -o "
}

// The installer runs what the rules let it run, and copies the parts into its state.
TEST(InstallDat, InstallerFollowsTheTable) {
    for (const TemplateCase& c : template_cases) {
        SCOPED_TRACE(c.command);
        // parse_command_template takes no argument and reads the script in program_state, which
        // all rows share, so the template has to be stored there before each call.
        short_string_set(program_state.install_script.command_template, c.command.data(),
                         length_of(c.command));
        // The installer refuses faults only. Rows with an empty name or a missing placeholder
        // still parse here, although the tools that make a release turn them down.
        EXPECT_EQ(parse_command_template(), c.fault == Fault::none);
    }
    // The last row of the table is a faulty one, so a good template has to be stored again before
    // the copied parts can be checked. The blank after "xtr" is dropped as the separator, while
    // the one before -o stays.
    short_string_set(program_state.install_script.command_template, "xtr -e %f -o %d");
    ASSERT_TRUE(parse_command_template());
    EXPECT_EQ(text_of(program_state.extractor_name), "xtr");
    EXPECT_EQ(text_of(program_state.args_before_file), "-e ");
    EXPECT_EQ(text_of(program_state.args_after_file), " -o ");
}

// Stricter than the installer's rule: a template is fit for a release only if it also names a
// program and passes both file and destination. "xtr -e %f -o" has no fault, yet it does not ship.
bool ships(const TemplateCase& c) {
    return c.fault == Fault::none && c.name == Name::none && c.shape == Shape::file_and_destination;
}

// std::system returns a wait status, not the exit code itself. A run ended by a signal gives -1,
// which matches neither the 0 nor the 1 that the caller expects.
int exit_code(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallDat, MkinstallFollowsTheTable) {
    TempFolder dir("mvk-formats");
    for (const TemplateCase& c : template_cases) {
        if (c.command.find('\0') != std::string::npos) continue;  // no argument holds one
        SCOPED_TRACE(c.command);
        // The template holds blanks, backslashes and percent signs, so it is quoted to arrive as a
        // single argument, unchanged by the shell.
        const int code = exit_code(std::string(MKINSTALL_PATH) + " create -o " +
                                   shell_quoted((dir / "install.dat").string()) + " -t " +
                                   shell_quoted(c.command) + " -p P -s S A.TAR 2>/dev/null");
        // Refusal must be exactly 1. A crash, or the shell's 127 for a program it cannot find,
        // then fails the test and does not pass for a refusal.
        EXPECT_EQ(code, ships(c) ? 0 : 1);
    }
}

// mkrelease judges the template before it builds anything; a missing credits file keeps every
// run from building, so only the template's own refusal tells.
TEST(InstallDat, MkreleaseFollowsTheTable) {
    TempFolder dir("mvk-formats");
    for (const TemplateCase& c : template_cases) {
        if (c.command.find('\0') != std::string::npos || c.command.find('\t') != std::string::npos)
            continue;  // release.conf lines are trimmed of blanks and tabs
        // Trimming would take the leading blank away as well, and the row would then test a
        // different template from the one it names.
        if (c.command.empty() || c.command[0] == ' ') continue;
        SCOPED_TRACE(c.command);
        dir.write("release.conf", "credits = none.txt\ntemplate = " + c.command + "\n");
        // The order of the redirections matters: stderr first joins the captured output, then
        // stdout alone is thrown away. The other way round both would be lost and err would be
        // empty.
        const std::string err =
            output_of(std::string(MKRELEASE_PATH) + " --build " +
                      shell_quoted((dir / "build").string()) + " " + shell_quoted(dir.string()) +
                      " " + shell_quoted((dir / "out").string()) + " 2>&1 >/dev/null");
        // Shows that the run got as far as judging release.conf. Without this check, a program
        // that failed to start would print no "template:" either and would count as having
        // accepted the row.
        EXPECT_NE(err.find("credits"), std::string::npos) << err;
        EXPECT_EQ(err.find("template:") == std::string::npos, ships(c)) << err;
    }
}

// The limit is the 12 characters of an 8.3 name: ABCDEFGH.ZIP just fits and ABCDEFGHI.ZIP, with
// 13, does not. Blanks and quotes are refused because they would split the name on a command line.
TEST(InstallDat, ArchiveNames) {
    const struct {
        std::string name;
        ArchiveNameFault fault;
    } cases[] = {
        {"DEMO1.TAR", ArchiveNameFault::none},
        {"ABCDEFGH.ZIP", ArchiveNameFault::none},
        {"", ArchiveNameFault::empty},
        {"ABCDEFGHI.ZIP", ArchiveNameFault::too_long},
        {"A B.TAR", ArchiveNameFault::splits},
        {"A\"B.TAR", ArchiveNameFault::splits},
        {"A\x7F.TAR", ArchiveNameFault::holds_control},
        {"A\nB.TAR", ArchiveNameFault::holds_control},
        {"DEMO1.TAR\r", ArchiveNameFault::holds_control},
        {std::string("A\0B", 3), ArchiveNameFault::holds_control},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archive_name_fault(c.name.data(), length_of(c.name)), c.fault);
    }
}

// The two halves are measured separately. ABCDEFGHI.Z has only 11 characters in all, yet its stem
// of nine is one too many. A name without a dot is a stem alone.
TEST(InstallDat, DosNames) {
    const struct {
        std::string name;
        DosNameFault fault;
    } cases[] = {
        {"DEMO1.TAR", DosNameFault::none},        {"XTR.EXE", DosNameFault::none},
        {"README", DosNameFault::none},           {"ABCDEFGH.ZIP", DosNameFault::none},
        {".TAR", DosNameFault::empty_stem},       {"", DosNameFault::empty_stem},
        {"ABCDEFGHI.Z", DosNameFault::long_stem}, {"A.TARX", DosNameFault::long_extension},
        {"A.B.C", DosNameFault::two_dots},        {"A B.TAR", DosNameFault::holds_blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dos_name_fault(c.name.data(), length_of(c.name)), c.fault);
    }
}

// Each folder and file name along the path is cut by itself. The results fit an extension that
// starts at the first dot: "tar.gz" is cut to TAR, while "b.c" has just three characters and
// stays. Upper case alone does not count as a cut. Two names can end up the same, as both
// landscape files do, so a caller cannot take the results to be distinct.
TEST(InstallDat, LongNamesCutAsDosStoresThem) {
    const struct {
        std::string name, dos;
        bool cut;
    } cases[] = {
        {"readme.txt", "README.TXT", false},
        {"landscape1.dat", "LANDSCAP.DAT", true},
        {"landscape2.dat", "LANDSCAP.DAT", true},
        {"data/levels/level10.json", "DATA/LEVELS/LEVEL10.JSO", true},
        {"archive.tar.gz", "ARCHIVE.TAR", true},
        {"a.b.c", "A.B.C", false},
        {"verylongfolder\\x", "VERYLONG\\X", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        uint16_t length = 0;
        EXPECT_EQ(cut_to_dos_name(c.name.data(), length_of(c.name), out, sizeof out, &length),
                  c.cut);
        EXPECT_EQ(std::string(out, length), c.dos);
    }
}

// The count is stored low byte first and read as signed: 33h 00h is 51 and gets lowered to 50,
// while FFh FFh is -1 and stays as it is. A name length of 200 comes down to the 12 characters of
// an 8.3 name.
TEST(InstallDat, BoundingKeepsReadsInsideTheRecord) {
    InstallScript script{};
    script.archive_count_bytes[0] = 0x33;  // 51
    script.archive_names[7].length = 200;
    bound_install_script(script);
    EXPECT_EQ(archive_count(script), 50);
    EXPECT_EQ(script.archive_names[7].length, 12);
    script.archive_count_bytes[0] = 0xFF;
    script.archive_count_bytes[1] = 0xFF;
    bound_install_script(script);
    EXPECT_EQ(archive_count(script), -1);  // below 1 extracts nothing; nothing to bound
}

}  // namespace
