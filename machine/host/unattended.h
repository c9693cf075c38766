// The host machine without a screen, for an unattended installation (mvkinstall --install):
// the console is the process's standard streams (HostConfig::console_on_std_streams) and the
// signals that end a terminal program end the installation as Ctrl-Break does.
#pragma once

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread it starts from
// now on, and starts the thread that takes them: SIGINT is Ctrl-Break (a running extractor's
// group gets it); SIGTERM and SIGHUP make the break pending and end the extractor's group
// (SIGTERM, SIGKILL after a grace). Call before host_machine_init.
void unattended_signals_start();
