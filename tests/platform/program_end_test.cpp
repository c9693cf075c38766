// The ways a program ends: end_program, the run-time error stop and Ctrl-Break, each in a
// child process on a fresh headless machine.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "machine/host/headless.h"
#include "machine/host/host_machine.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/dos_services.h"

namespace {

// Writes through the DOS standard output handle, so the text lands in stdout_bytes, which the
// tests compare. Text from write_text goes to the screen and does not appear there.
void say(const char* text) {
    uint16_t done;
    dos_write(stdout_handle, text, text_length(text), &done);
}

void first_action() {
    say("first;");
}
void second_action() {
    say("second;");
}
void third_action() {
    say("third;");
}

// Registered in the order of their names, so a correct run prints them reversed, as
// "third;second;first;".
void register_three() {
    register_exit_action(first_action);
    register_exit_action(second_action);
    register_exit_action(third_action);
}

// The program is a plain function pointer, so the lambdas given here cannot capture anything; keys
// reach it through the options.
headless::Result run(void (*program)(), std::vector<uint16_t> keys = {}) {
    headless::Options options;
    options.keys = std::move(keys);
    return headless::run(program, options);
}

TEST(EndProgram, RunsTheExitActionsLatestFirstAndExitsWithTheCode) {
    auto r = run([] {
        init_console();
        register_three();
        end_program(7);
    });
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.stdout_bytes, "third;second;first;");
}

TEST(EndProgram, AnActionThatEndsTheProgramDoesNotRunAgain) {
    auto r = run([] {
        register_exit_action(first_action);
        register_exit_action([] {
            say("ending;");
            // This call comes from inside an action that end_program(3) started. The action must
            // already count as done, or it would start itself again without end. The actions still
            // left then run, and code 9 replaces 3.
            end_program(9);
        });
        end_program(3);
    });
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_EQ(r.stdout_bytes, "ending;first;");
}

TEST(RuntimeErrorStop, ReportsAfterTheExitActions) {
    struct Case {
        void (*program)();
        int code;
    } cases[] = {
        {[] {
             register_three();
             // A zero result must return without effect; only the next call, with 2, stops the
             // program.
             check_io(0);
             check_io(2);
         },
         2},
        {[] {
             register_three();
             runtime_error_stop(100);
         },
         100},
        {[] {
             register_three();
             check_io(152);
         },
         152},
    };
    for (const Case& c : cases) {
        auto r = run(c.program);
        EXPECT_EQ(r.exit_code, c.code);
        char digits[4];
        // The report shows the code with at least three digits, so 2 is expected as "002". Four
        // bytes hold three digits and the terminator.
        snprintf(digits, sizeof digits, "%03d", c.code);
        // The address may differ from build to build, so the pattern accepts any two groups of
        // four upper-case hex digits. regex_match compares the whole output, so nothing may come
        // before or after the report.
        std::regex report(std::string("third;second;first;Runtime error ") + digits +
                          " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
        EXPECT_TRUE(std::regex_match(r.stdout_bytes, report)) << r.stdout_bytes;
    }
}

TEST(CtrlBreak, AtAKeyReadEndsWith255AfterCaretC) {
    auto r = run(
        [] {
            init_console();
            register_three();
            write_text("ab");
            // The loop has no exit of its own, so the break key must end the program from inside
            // read_key.
            for (;;) read_key();
        },
        {headless::key_for('x'), headless::key_break, headless::key_for('y')});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_FALSE(r.starved);
    EXPECT_EQ(r.stdout_bytes, "third;second;first;");
    // The 'x' read before the break leaves no mark between "ab" and "^C", since read_key does not
    // echo.
    EXPECT_EQ(r.row_text(0).substr(0, 5), "ab^C ");
    // The exit actions' output, through DOS, follows on the next line.
    EXPECT_EQ(r.row_text(1).substr(0, 6), "third;");
}

TEST(CtrlBreak, AtAWriteEndsBeforeTheTextAndEmptiesTheKeyBuffer) {
    auto r = run([] {
        init_console();
        // Registered before the other three, so it runs last and reports the key buffer as the
        // break left it.
        register_exit_action([] { say(bios_key_available() ? "keys left;" : "no keys;"); });
        register_three();
        write_text("ab");
        host_push_key(headless::key_for('q'));
        host_push_key(headless::key_for('r'));
        // Raised with two keys already waiting, so "no keys;" proves that they were thrown away.
        // The next write notices the break before it puts "cd" on the screen.
        host_raise_break();
        write_text("cd");
        say("not reached");
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_bytes, "third;second;first;no keys;");
    EXPECT_EQ(r.row_text(0).substr(0, 5), "ab^C ");
}

TEST(CtrlBreak, DuringALineReadDropsTheLine) {
    auto r = run(
        [] {
            init_console();
            ShortString<20> line;
            // The echoed "hi" stays on the screen, but read_line does not return, so the Enter
            // queued after the break cannot complete the line.
            read_line(line);
            say("not reached");
        },
        {headless::key_for('h'), headless::key_for('i'), headless::key_break, headless::key_enter});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.stdout_bytes, "");
    EXPECT_EQ(r.row_text(0).substr(0, 5), "hi^C ");
}

}  // namespace
