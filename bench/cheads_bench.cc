// The scanner alone on text in memory, each kernel and the line-at-a-time
// loop, in both modes, on generated old-style C and, when CHEADS_BENCH_C
// names a file, on that C; each with LF and with CRLF line ends; each
// kernel also with no read at all. Then the file list on a directory of 299
// small files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/dofiles.h"
#include "files/search.h"
#include "scan/kernels.h"
#include "scan/scan.h"

namespace {

// About 16 MB of old-style C, a head in every 500 bytes or so, a long line
// now and then.
std::string generated() {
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

std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A listing that goes nowhere, through a buffer of the usual size.
struct nowhere {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    output::stream sink{fd};
    std::vector<char> buf = std::vector<char>(output::buffer_size);
    output::buffer out{sink, buf};
    nowhere() = default;
    nowhere(const nowhere&) = delete;
    nowhere& operator=(const nowhere&) = delete;
    ~nowhere() {
        out.flush();
        close(fd);
    }
};

// Times scanning text with block (a kernel's scan), or a line at a time
// through examine when block is null.
void scan(benchmark::State& state, const std::string* text, blockscan block, int full) {
    int src = memfd_create("bench-src", MFD_CLOEXEC);
    if (src < 0 || write(src, text->data(), text->size()) != static_cast<ssize_t>(text->size()))
        std::abort();
    nowhere to;
    auto reader = std::make_unique<textreader>();
    char line[line_size];
    for (auto _ : state) {
        scanner s{.full = full, .out = to.out};
        lseek(src, 0, SEEK_SET);
        reader->begin(src);
        if (block != nullptr) {
            scanlines(s, *reader, block);
        } else {
            while (nextline(*reader, line, line_size) != 0) examine(s, *reader, line);
        }
        benchmark::DoNotOptimize(s.nsubs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
    close(src);
}

// Times scanning text with block as if each block of it had just been read:
// copied into the reader, padded, and scanned, with no system call, so that
// the chunk loop and the lines it reaches are timed alone. The lines that
// run over a block's end are not read on, as nothing is left to read.
void held(benchmark::State& state, const std::string* text, blockscan block, int full) {
    nowhere to;
    auto reader = std::make_unique<textreader>();
    char line[line_size];
    for (auto _ : state) {
        scanner s{.full = full, .out = to.out};
        for (std::size_t at = 0; at < text->size(); at += read_block_size) {
            const std::size_t n = std::min(read_block_size, text->size() - at);
            reader->begin(-1);
            reader->ended = true;
            std::memcpy(reader->buf, text->data() + at, n);
            std::memset(reader->buf + n, chunk_pad, block_pad);
            reader->len = n;
            while (reader->pos < reader->len && block(s, *reader, line)) {
            }
        }
        benchmark::DoNotOptimize(s.nsubs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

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
    output::stream sink(null);
    leftout self;
    for (auto _ : state) benchmark::DoNotOptimize(dofiles({1, 1}, sink, pattern.c_str(), self));
    close(null);
    std::filesystem::remove_all(dir);
}
BENCHMARK(listing)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    struct named {
        std::string name, text;
    };
    std::vector<named> texts;
    texts.push_back({"generated", generated()});
    if (const char* path = std::getenv("CHEADS_BENCH_C")) {
        std::ifstream in(path, std::ios::binary);
        texts.push_back({"c", std::string(std::istreambuf_iterator<char>(in), {})});
    }
    for (std::size_t i = 0, n = texts.size(); i < n; ++i)
        texts.push_back({texts[i].name + "-crlf", crlf(texts[i].text)});
    for (const named& t : texts) {
        for (int full : {0, 1}) {
            const std::string mode = full ? "/full" : "/plain";
            for (const kernel& k : kernels()) {
                benchmark::RegisterBenchmark((t.name + mode + "/" + k.name).c_str(), scan, &t.text,
                                             k.scan, full);
                benchmark::RegisterBenchmark((t.name + mode + "/held/" + k.name).c_str(), held,
                                             &t.text, k.scan, full);
            }
            benchmark::RegisterBenchmark((t.name + mode + "/lines").c_str(), scan, &t.text, nullptr,
                                         full);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
