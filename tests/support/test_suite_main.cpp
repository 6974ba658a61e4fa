// The shared executable of one test folder: `<program> <test> [Qt Test options]` runs one test
// class in this process as its own program would, `<program> --list` names them all.

#include "test_suite.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const auto& all = pictally::test_suite::entries();
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& [name, entry] : all) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    const auto found = argc >= 2 ? all.find(argv[1]) : all.end();
    if (found == all.end()) {
        std::fprintf(stderr, "usage: %s <test> [Qt Test options]; %s --list names the tests\n", argv[0],
                     argv[0]);
        return 2;
    }
    // The test sees the program's own name and the options after its name, as if it ran alone.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return found->second(static_cast<int>(args.size()) - 1, args.data());
}
