#pragma once

// The test programs of one folder are linked into one executable that runs the test named by
// its first argument (tests/CMakeLists.txt). Every test source's QTEST_MAIN registers its
// entry point here under the source's file name without its folder and extension.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace pictally::test_suite {

using Entry = int (*)(int argc, char** argv);

inline std::map<std::string, Entry>& entries() {
    static std::map<std::string, Entry> all;
    return all;
}

struct Registration {
    Registration(const char* file, Entry entry) {
        std::string name(file);
        if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
            name.erase(0, slash + 1);
        }
        name.erase(name.find('.'));
        if (!entries().emplace(name, entry).second) {
            std::fprintf(stderr, "two test sources are called %s\n", name.c_str());
            std::abort();
        }
    }
};

} // namespace pictally::test_suite
