// The program's start on Windows: the argument vector as the C runtime
// splits the command line, in its wide form, converted to UTF-8 so that a
// pattern with any letters reaches the run as typed.
#include <windows.h>

#include <string>
#include <vector>

#include "driver/run.h"

// The runtime would expand wildcards in the arguments before wmain; the
// pattern is the program's to expand.
extern "C" int _dowildcard;
int _dowildcard = 0;

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
        a.resize(a.size() - 1);
        args.push_back(std::move(a));
    }
    std::vector<const char*> ptrs;
    for (const std::string& a : args) ptrs.push_back(a.c_str());
    ptrs.push_back(nullptr);
    return runcheads(argc, ptrs.data(), 1, 2);
}
