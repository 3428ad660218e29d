// The scanner alone on text in memory, and the file list on a directory of
// 299 small files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/dofiles.h"
#include "scan/scan.h"

namespace {

// About 16 MB of old-style C, a head in every 500 bytes or so (as in the
// generated corpus of bench/run), a long line now and then.
std::string source() {
    const std::string unit =
        "/*\n * copy - copy a string\n */\nchar *\ncopy(to, from)\nregister char *to, *from;\n"
        "{\n\tchar *s = to;\n\n\twhile ((*to++ = *from++) != '\\0')\n\t\t;\n\treturn s;\n}\n\n"
        "static int count(fp, c) FILE *fp; int c; {\n\tint n = 0;\n\n\tfor (;;) {\n"
        "\t\tif (getc(fp) == c)\n\t\t\tn++;\n\t\telse if (n > 10 && feof(fp))\n"
        "\t\t\tbreak;\n\t\tflush(fp, n);\n\t\tn = limit(n, c) + 1;\n\t}\n"
        "\t/* report what was found, and where */\n\tfprintf(stderr, \"%d\\n\", n);\n"
        "\tfprintf(stdout, \"%s: %d of %d\\n\", name, n, c);\n\treturn n;\n}\n"
        "#define MAX(a, b) ((a) > (b) ? (a) : (b))\n";
    std::string text;
    for (int i = 0; text.size() < (16 << 20); ++i) {
        text += unit;
        if (i % 50 == 0) text += "static char banner[] = \"" + std::string(3000, 'x') + "\";\n";
    }
    return text;
}

void scan(benchmark::State& state) {
    static const std::string text = source();
    int src = memfd_create("bench-src", MFD_CLOEXEC);
    if (src < 0 || write(src, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(src);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    os::stream sink(null);
    std::vector<char> buf(os::output_buffer_size);
    os::output out(sink, buf);
    auto reader = std::make_unique<textreader>();
    for (auto _ : state) {
        scanner s{.full = static_cast<int>(state.range(0)), .out = out};
        scanfile(s, *reader, path.c_str());
        benchmark::DoNotOptimize(s.nsubs);
    }
    out.flush();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    close(null);
    close(src);
}
BENCHMARK(scan)->Arg(0)->Arg(1)->ArgNames({"full"});

void listing(benchmark::State& state) {
    char tmpl[] = "/tmp/cheads-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    const std::string dir = tmpl;
    for (int i = 0; i < 299; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%03d.c", i);
        std::FILE* f = std::fopen((dir + name).c_str(), "w");
        std::fputs("int\nmain(argc, argv)\nint argc;\nchar **argv;\n{\n\treturn 0;\n}\n", f);
        std::fclose(f);
    }
    const std::string pattern = dir + "/*.c";
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    os::stream sink(null);
    for (auto _ : state) benchmark::DoNotOptimize(dofiles({1, 1}, sink, pattern.c_str()));
    close(null);
    std::filesystem::remove_all(dir);
}
BENCHMARK(listing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
