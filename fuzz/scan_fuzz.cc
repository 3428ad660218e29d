// Arbitrary bytes as a source file. The first byte picks the mode; the rest
// is the file. Beyond not crashing, what is written must be what the scan
// rules allow.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.h"
#include "scan/kernels.h"
#include "scan/reader.h"
#include "scan/scan.h"
#include "scanbytes.h"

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

    listed s = scanbytes(bytes, full);
    listed byline = linebyline(bytes, full);
    check(byline.out == s.out && byline.nsubs == s.nsubs, "same listing as a line at a time");
    for (const kernel& k : kernels()) {
        listed chunked = scanbytes(bytes, full, k);
        check(chunked.out == s.out && chunked.nsubs == s.nsubs, "same listing with every kernel");
    }
    check(s.out.find('\r') == std::string::npos, "no carriage return is written");
    check(s.out.empty() || s.out.back() == '\n', "the listing ends with an end of line");

    // Carriage returns and what follows a Ctrl-Z change nothing.
    listed plain = scanbytes(nocr, full);
    check(plain.out == s.out && plain.nsubs == s.nsubs, "same listing without CR and Ctrl-Z");

    if (full == 0) {
        long long lines = 0;
        for (std::size_t at = 0; at < s.out.size(); ++lines) {
            std::size_t nl = s.out.find('\n', at);
            std::string line = s.out.substr(at, nl - at);
            check(nocr.find(line) != std::string::npos, "a head is a piece of the input");
            check(headtest(line.c_str()) == reject::none, "a head passes the tests");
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
