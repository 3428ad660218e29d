#include "scan/reader.h"

#include <algorithm>
#include <cstring>

#include "os/os.h"

namespace {

constexpr char ctrl_z = 26;

// Reads the next block into src, replacing what it held. Returns false at
// the end of the file.
bool refill(textreader& src) {
    // A block of nothing but carriage returns delivers nothing: read on.
    while (!src.ended) {
        long got = os::read_block(src.fd, src.buf, sizeof src.buf);
        if (got <= 0) {
            src.ended = true;
            break;
        }
        char* end = src.buf + got;
        if (char* z = static_cast<char*>(std::memchr(src.buf, ctrl_z, end - src.buf))) {
            end = z;
            src.ended = true;
        }
        if (std::memchr(src.buf, '\r', end - src.buf) != nullptr)
            end = std::remove(src.buf, end, '\r');
        src.pos = 0;
        src.len = static_cast<std::size_t>(end - src.buf);
        src.hasnul = std::memchr(src.buf, '\0', src.len) != nullptr;
        if (src.len > 0) return true;
    }
    return false;
}

}  // namespace

std::size_t nextline(textreader& src, char* line, std::size_t n) {
    std::size_t stored = 0;
    while (stored + 1 < n) {
        if (src.pos == src.len && !refill(src)) break;
        std::size_t want = std::min(n - 1 - stored, src.len - src.pos);
        const char* from = src.buf + src.pos;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', want));
        std::size_t take = nl ? static_cast<std::size_t>(nl - from) + 1 : want;
        std::memcpy(line + stored, from, take);
        stored += take;
        src.pos += take;
        if (nl) break;
    }
    line[stored] = '\0';
    return stored;
}
