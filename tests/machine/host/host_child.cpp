// A child program for the exec tests. Prints each argument as [arg] on a line; options as
// arguments: "exit=N" ends with code N, "err=TEXT" writes TEXT to stderr, "sleep=MS" sleeps,
// "crash" dies of SIGSEGV-like abort, "fds" prints every open descriptor above 2 as {N}.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        std::printf("[%s]\n", argv[i]);
        if (std::strncmp(argv[i], "exit=", 5) == 0) code = std::atoi(argv[i] + 5);
        if (std::strncmp(argv[i], "err=", 4) == 0) std::fprintf(stderr, "%s", argv[i] + 4);
        if (std::strncmp(argv[i], "sleep=", 6) == 0) usleep(std::atoi(argv[i] + 6) * 1000);
        if (std::strcmp(argv[i], "fds") == 0) {
            DIR* d = opendir("/proc/self/fd");
            while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
                int fd = std::atoi(e->d_name);
                if (fd > 2 && fd != dirfd(d)) std::printf("{%d}", fd);
            }
            if (d != nullptr) closedir(d);
            std::printf("\n");
        }
        if (std::strcmp(argv[i], "crash") == 0) {
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
    }
    return code;
}
