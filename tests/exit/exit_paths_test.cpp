// Every way out of the real mvkinstall, run in a real terminal (a private tmux server): each
// must leave the terminal as it found it (cursor shown, alternate screen left, colours reset,
// the same stty modes), the process gone, the expected exit status, and the last screen's
// text readable in the pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

#ifndef MVKINSTALL_PATH
#error "MVKINSTALL_PATH must name the mvkinstall binary"
#endif

namespace {

using namespace std::chrono_literals;

// A file that can't be opened gives an empty string, which atoi turns into 0; the pid check in the
// test relies on that.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before tmux
// or the shell looks for them.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// One run of mvkinstall in its own tmux server, 80x25.
class Pane {
   public:
    // The process id and the low 16 bits of the object's address go into the socket name, to keep
    // test processes running side by side on servers of their own. The configuration replaces the
    // user's, and with the status line off all 25 rows belong to the program.
    explicit Pane(const std::string& work) : work_(work) {
        socket_ = "mvk-exit-" + std::to_string(getpid()) + "-" +
                  std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFF);
        write_file(work_ + "/tmux.conf", "set -g status off\nset -g history-limit 100\n");
    }
    // Runs on a failed ASSERT too, which returns from the test early; otherwise the script's final
    // sleep would hold the server for up to ten minutes.
    ~Pane() { tmux("kill-server"); }

    // args reaches the shell as it stands, so callers quote what needs it. Errors are discarded
    // and show up as empty or unexpected output, which the polling callers simply try again.
    std::string tmux(const std::string& args) const {
        return output_of("tmux -L " + socket_ + " -f " + shell_quoted(work_ + "/tmux.conf") + " " +
                         args + " 2>/dev/null");
    }
    // Quoted twice because two shells read it: the inner quotes are for the one tmux starts in the
    // pane, the outer for the one that runs tmux.
    void start(const std::string& script) {
        tmux("new-session -d -s mvk -x 80 -y 25 " + shell_quoted("sh " + shell_quoted(script)));
    }
    std::string screen() const { return tmux("capture-pane -p -t mvk"); }
    std::string screen_with_attributes() const { return tmux("capture-pane -p -e -t mvk"); }
    // A format such as #{alternate_on} must be quoted, as the shell would take a leading # for a
    // comment. The line end is cut off so that the answer compares equal to "1" or "0".
    std::string format(const std::string& f) const {
        std::string s = tmux("display-message -p -t mvk " + shell_quoted(f));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    void keys(const std::string& k) const { tmux("send-keys -t mvk " + k); }
    // With -l tmux sends the characters themselves and doesn't look them up as key names such as
    // Enter.
    void literal(const std::string& text) const {
        tmux("send-keys -t mvk -l " + shell_quoted(text));
    }

    // Polls every 25 ms and asks once more after the deadline, so a condition that came true
    // during the last sleep still counts.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 20000ms) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(25ms);
        }
        return pred();
    }

   private:
    std::string work_;
    std::string socket_;
};

enum class Do { wait_alternate, wait_text, keys, literal, signal };
// text is what to wait for or to send, and null for wait_alternate and signal; signal_number
// matters to signal alone.
struct Step {
    Do what;
    const char* text;
    int signal_number;
};

struct ExitRow {
    const char* name;
    bool has_nfo;
    std::vector<Step> steps;
    int status;             // as the shell sees it: 128 + n for a signal
    const char* last_text;  // must stay readable in the pane afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ExitRow's namespace;
// without it a failure would print the row as raw bytes.
void PrintTo(const ExitRow& row, std::ostream* os) {
    *os << row.name;
}

// Enter is sent only once the alternate screen is up, and the wait for item 3 holds back the row's
// own steps until the menu is drawn.
const Step to_menu[] = {
    {Do::wait_alternate, nullptr, 0},
    {Do::keys, "Enter", 0},
    {Do::wait_text, "3. Full Installation", 0},
};

std::vector<Step> at_menu(std::initializer_list<Step> rest) {
    std::vector<Step> steps(std::begin(to_menu), std::end(to_menu));
    steps.insert(steps.end(), rest);
    return steps;
}

std::vector<ExitRow> rows() {
    // Signals must still end the process as signals: SIGTERM is 15, so the shell reports 143.
    // Ctrl-C is different: 255 is the program's own exit code, where death by SIGINT would give
    // 130. The runtime error comes from leaving out mvk.nfo, which item 1 opens.
    return {
        {"normal_end", true, at_menu({{Do::keys, "Escape", 0}}), 0,
         "Thank you for using QUORBELIX v1.0\xc3\x9f!"},
        {"missing_install_dat", true,
         at_menu({{Do::keys, "3", 0},
                  {Do::wait_text, "Destination", 0},
                  {Do::literal, "dest", 0},
                  {Do::keys, "Enter", 0}}),
         1, "Where the HELL is install.dat?!"},
        {"runtime_error_stop", false, at_menu({{Do::keys, "1", 0}}), 2, "Runtime error 002 at"},
        {"ctrl_c", true, at_menu({{Do::keys, "C-c", 0}}), 255, "^C"},
        {"sigterm", true, at_menu({{Do::signal, nullptr, SIGTERM}}), 128 + SIGTERM,
         "3. Full Installation"},
        {"sighup", true, at_menu({{Do::signal, nullptr, SIGHUP}}), 128 + SIGHUP,
         "3. Full Installation"},
        {"sigsegv", true, at_menu({{Do::signal, nullptr, SIGSEGV}}), 128 + SIGSEGV,
         "3. Full Installation"},
    };
}

// The SGR sequences on the line of `marker` before it: anything but a reset means colours or
// attributes were left set.
std::string attributes_before(const std::string& screen, const std::string& marker) {
    size_t at = screen.find(marker);
    // Not empty, so a missing marker fails the comparison with "" in the test.
    if (at == std::string::npos) return "marker missing";
    size_t line = screen.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    std::string left;
    for (size_t i = line; i < at; ++i) {
        if (screen[i] != '\x1b' || i + 1 >= at || screen[i + 1] != '[') continue;
        size_t end = screen.find('m', i);
        // A sequence that ends beyond the marker isn't part of what was in force before it.
        if (end == std::string::npos || end > at) break;
        std::string params = screen.substr(i + 2, end - i - 2);
        std::stringstream ps(params);
        std::string p;
        // 39 and 49 select the default foreground and background and count as clean. ESC[1;31m
        // adds "1;31;", while ESC[39;49m adds nothing.
        while (std::getline(ps, p, ';'))
            if (p != "" && p != "0" && p != "39" && p != "49") left += p + ";";
        if (params.empty()) left.clear();
        i = end;
    }
    return left;
}

class ExitPaths : public ::testing::TestWithParam<ExitRow> {};

TEST_P(ExitPaths, LeavesTheTerminalAsItWas) {
    if (output_of("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    const ExitRow& row = GetParam();

    TempFolder folder("mvk-exit");
    const std::string work = folder.string();
    const std::string release = work + "/release";
    // The program runs in release, apart from the pid, status and stty files the script keeps in
    // work.
    ASSERT_EQ(mkdir(release.c_str(), 0755), 0);
    if (row.has_nfo) write_file(release + "/mvk.nfo", "The release.\r\n");
    write_file(release + "/mvk-rel.lst", "A list.\r\n");

    // The shell in the pane keeps the terminal's modes before and after, the exit status, and
    // writes a marker after the program, whose colours show what the program left behind.
    const std::string script = work + "/run.sh";
    // exec keeps the process id, so the pid file names mvkinstall itself and signals reach it, not
    // a shell around it. The status is renamed into place last: once it exists, stty.after is
    // complete and the marker printed. No core file is wanted from the SIGSEGV row, and the sleep
    // keeps the pane open for capture.
    std::string run = R"(ulimit -c 0
export SDL_AUDIODRIVER=dummy
cd RELEASE
stty -g > WORK/stty.before
sh -c 'echo $$ > WORK/pid; exec BINARY'
echo $? > WORK/status.tmp
stty -g > WORK/stty.after
printf '__END__'
mv WORK/status.tmp WORK/status
exec sleep 600
)";
    for (auto [name, value] :
         {std::pair<std::string, std::string>{"RELEASE", shell_quoted(release)},
          {"WORK", work},
          {"BINARY", shell_quoted(MVKINSTALL_PATH)}}) {
        // Replaces until the name is gone, so a value must not contain its own placeholder, or the
        // loop would never end.
        for (size_t at; (at = run.find(name)) != std::string::npos;)
            run.replace(at, name.size(), value);
    }
    write_file(script, run);

    // Declared after folder and so destroyed before it: the server is gone by the time the
    // folder's destructor runs.
    Pane pane(work);
    pane.start(script);
    for (const Step& step : row.steps) {
        switch (step.what) {
            case Do::wait_alternate:
                ASSERT_TRUE(pane.wait_for([&] { return pane.format("#{alternate_on}") == "1"; }))
                    << "never entered the alternate screen:\n"
                    << pane.screen();
                // The program reads keys once its terminal is in raw mode, a moment later.
                std::this_thread::sleep_for(300ms);
                break;
            case Do::wait_text:
                ASSERT_TRUE(pane.wait_for([&] {
                    return pane.screen().find(step.text) != std::string::npos;
                })) << "never showed \""
                    << step.text << "\":\n"
                    << pane.screen();
                break;
            case Do::keys:
                pane.keys(step.text);
                break;
            case Do::literal:
                pane.literal(step.text);
                break;
            case Do::signal: {
                pid_t pid = atoi(read_file(work + "/pid").c_str());
                // A pid of 0 would make kill signal the test's own process group.
                ASSERT_GT(pid, 0);
                ASSERT_EQ(kill(pid, step.signal_number), 0);
                break;
            }
        }
    }

    ASSERT_TRUE(pane.wait_for([&] { return exists(work + "/status"); }))
        << "the program did not end:\n"
        << pane.screen();
    EXPECT_EQ(atoi(read_file(work + "/status").c_str()), row.status);

    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH is the one
    // acceptable error, since EPERM would mean that some process still has this id.
    pid_t pid = atoi(read_file(work + "/pid").c_str());
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " still there";
    EXPECT_FALSE(exists("/proc/" + std::to_string(pid) + "/task")) << "threads left";

    EXPECT_EQ(read_file(work + "/stty.after"), read_file(work + "/stty.before"));
    // The file and the pane are updated independently, so tmux may not have drawn the marker yet
    // when status appears.
    ASSERT_TRUE(pane.wait_for([&] { return pane.screen().find("__END__") != std::string::npos; }));
    EXPECT_EQ(pane.format("#{alternate_on}"), "0");
    EXPECT_EQ(pane.format("#{cursor_flag}"), "1");
    // The marker is printed without a reset or line break before it, so it takes on whatever
    // colours the program left set.
    EXPECT_EQ(attributes_before(pane.screen_with_attributes(), "__END__"), "");
    const std::string last = pane.screen();
    EXPECT_NE(last.find(row.last_text), std::string::npos)
        << "\"" << row.last_text << "\" not readable in:\n"
        << last;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires each to be
// unique, which binds the name field of every row.
INSTANTIATE_TEST_SUITE_P(EveryWayOut, ExitPaths, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
