#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("solvane 0.0.0");
        return 0;
    }
    std::fputs("Usage: solvane <COMMAND>\n", stderr);
    return 2;
}
