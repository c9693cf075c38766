#include "machine/host/unattended.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "machine/host/dos_process.h"
#include "machine/host/host_machine.h"

namespace {

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

// The signals are taken here, where the machine's own calls may be made, not in a handler.
void* take_signals(void*) {
    const sigset_t set = ending_signals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGINT) {
            host_raise_break();
        } else {
            // Pending first, so the extractor's end is already read as broken off.
            host_set_break_pending();
            host_end_running_child();
        }
    }
    return nullptr;
}

}  // namespace

void unattended_signals_start() {
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, take_signals, nullptr) == 0) pthread_detach(thread);
}
