#include <cstdio>
#include <cstring>

#include "support/process.h"

int main(int argc, char** argv) {
    // A write to a closed pipe fails with an I/O error instead of ending the process.
    support::process::ignore_sigpipe();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("solvane 0.0.0");
        return 0;
    }
    std::fputs("Usage: solvane <COMMAND>\n", stderr);
    return 2;
}
