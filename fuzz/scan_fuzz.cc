// Arbitrary bytes as a source file. The first byte picks the mode; the rest
// is the file. Beyond not crashing, what is written must be what the scan
// rules allow.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "scan/scan.h"

namespace {

constexpr char ctrl_z = 26;

int memfd(const char* name) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

struct scanned {
    std::string out;
    long long nsubs;
};

enum class way { scanfile, byline, bytewise };

// Scans bytes with scanfile, a line at a time through examine, or with the
// byte-by-byte word classifier.
scanned scan(const std::string& bytes, int full, way how = way::scanfile) {
    static const int src = memfd("src");
    static const int dst = memfd("dst");
    static const std::string path = "/proc/self/fd/" + std::to_string(src);
    if (ftruncate(src, 0) != 0 || ftruncate(dst, 0) != 0) std::abort();
    if (pwrite(src, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    lseek(dst, 0, SEEK_SET);
    scanned s{"", 0};
    {
        static char buf[os::output_buffer_size];
        os::stream target(dst);
        os::output out(target, buf);
        scanner r{.full = full, .out = out};
        if (how == way::scanfile) {
            auto src = std::make_unique<textreader>();
            scanfile(r, *src, path.c_str());
        } else {
            int fd = open(path.c_str(), O_RDONLY);
            auto src = std::make_unique<textreader>(fd);
            char line[line_size];
            if (how == way::bytewise) {
                scanlines(r, *src, false);
            } else {
                while (nextline(*src, line, line_size) != 0) examine(r, *src, line);
            }
            close(fd);
        }
        if (!out.flush()) std::abort();
        s.nsubs = r.nsubs;
    }
    s.out.resize(static_cast<std::size_t>(lseek(dst, 0, SEEK_END)));
    if (pread(dst, s.out.data(), s.out.size(), 0) != static_cast<ssize_t>(s.out.size()))
        std::abort();
    return s;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Bit 0 of the first byte picks the mode; bit 1 puts the rest of the input
    // near the end of the first block, the other bits say how near.
    const int full = data[0] & 1;
    std::string bytes;
    if (data[0] & 2) {
        bytes.assign(read_block_size - 256 + (data[0] >> 2) * 4, ';');
        for (std::size_t at = 40; at < bytes.size(); at += 41) bytes[at] = '\n';
        bytes.back() = '\n';
    }
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The text as the reader delivers it: up to Ctrl-Z, no carriage returns.
    std::string text = bytes.substr(0, bytes.find(ctrl_z));
    std::string nocr;
    for (char c : text)
        if (c != '\r') nocr += c;

    scanned s = scan(bytes, full);
    scanned byline = scan(bytes, full, way::byline);
    check(byline.out == s.out && byline.nsubs == s.nsubs, "same listing as a line at a time");
    scanned bytewise = scan(bytes, full, way::bytewise);
    check(bytewise.out == s.out && bytewise.nsubs == s.nsubs, "same listing byte by byte");
    check(s.out.find('\r') == std::string::npos, "no carriage return is written");
    check(s.out.empty() || s.out.back() == '\n', "the listing ends with an end of line");

    // Carriage returns and what follows a Ctrl-Z change nothing.
    scanned plain = scan(nocr, full);
    check(plain.out == s.out && plain.nsubs == s.nsubs, "same listing without CR and Ctrl-Z");

    if (full == 0) {
        long long lines = 0;
        for (std::size_t at = 0; at < s.out.size(); ++lines) {
            std::size_t nl = s.out.find('\n', at);
            std::string line = s.out.substr(at, nl - at);
            check(nocr.find(line) != std::string::npos, "a head is a piece of the input");
            check(headtest(line.c_str()) == 0, "a head passes the tests");
            at = nl + 1;
        }
        check(lines == s.nsubs, "one output line per head");
    } else if (nocr.find('\0') == std::string::npos) {
        for (std::size_t at = 0; at < s.out.size();) {
            std::size_t nl = s.out.find('\n', at);
            check(nocr.find(s.out.substr(at, nl - at)) != std::string::npos,
                  "a listed line is a piece of the input");
            at = nl + 1;
        }
    }
    return 0;
}
