// A whole installation run on an arbitrary install.dat of 0 to 3000 bytes: loading the
// script, splitting the command template and building each extractor command. Every command
// must be the release's own extractor (the whole program name + ".exe", no path, drive or
// cut) and the joined tail, in archive order, at most 50; only the first 1420 bytes of the
// file may count.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "install/install.h"
#include "machine/hardware.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

const char destination[] = "C:\\GAMES\\THE-RELEASE-INSTALLED-WITH-A-LONGER-NAME";

std::string text(const ShortString<255>& s) {
    return std::string(s.text, s.length);
}
std::string text(const ShortString<12>& s) {
    return std::string(s.text, s.length);
}

void body() {
    init_console();
    run_installation();
}

struct Outcome {
    bool returned;
    int code;
    std::vector<fuzz::ExecCall> calls;
};

Outcome install_with(const std::string& script) {
    fuzz::reset();
    fuzz::add_file("INSTALL.DAT", script);
    for (const char* c = destination; *c; ++c) fuzz::push_key(static_cast<uint8_t>(*c));
    fuzz::push_key(keystroke_enter);
    memset(&program_state, 0, sizeof program_state);
    Outcome o;
    o.code = 0;
    o.returned = fuzz::run(body, &o.code);
    o.calls = fuzz::exec_calls();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 3000) return 0;
    const std::string script(reinterpret_cast<const char*>(data), size);
    Outcome o = install_with(script);

    if (size < install_script_size) {
        // A short script is a run-time error stop with code 100, before any extractor.
        if (o.returned || o.code != 100 || !o.calls.empty()) abort();
        return 0;
    }
    if (!o.returned) {
        // The only other way out: a template the command cannot be built from.
        if (o.code != install_failed_exit_code || !o.calls.empty()) abort();
    } else {
        const InstallScript& s = program_state.install_script;
        if (text(program_state.destination_dir) != destination) abort();
        if (o.calls.size() > max_archives) abort();
        if (archive_count(s) < 1 && !o.calls.empty()) abort();
        // Nothing but the release's own extractor ever starts: the whole name + ".exe", in
        // the current directory, with no byte that would end or redirect the name.
        const std::string name = text(program_state.extractor_name);
        const std::string path = name + ".exe";
        if (!o.calls.empty()) {
            if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) abort();
            if (path.size() > max_program_path) abort();
        }
        for (size_t k = 0; k < o.calls.size(); ++k) {
            if (o.calls[k].path != path) abort();
            std::string tail = text(program_state.args_before_file) + text(s.archive_names[k]) +
                               text(program_state.args_after_file) + destination;
            if (o.calls[k].tail != tail) abort();
        }
        // Every archive ran, unless a run failed; the failure is named in the farewell.
        int16_t count = archive_count(s);
        size_t expected = count < 1 ? 0 : static_cast<size_t>(count);
        if (o.calls.size() != expected && !program_state.install_failed) abort();
        if (program_state.install_failed && program_state.install_done) abort();
    }

    // What follows the first record is ignored.
    if (size > install_script_size) {
        Outcome first = install_with(script.substr(0, install_script_size));
        if (first.returned != o.returned || first.code != o.code ||
            first.calls.size() != o.calls.size())
            abort();
        for (size_t k = 0; k < o.calls.size(); ++k)
            if (first.calls[k].path != o.calls[k].path || first.calls[k].tail != o.calls[k].tail)
                abort();
    }
    return 0;
}
