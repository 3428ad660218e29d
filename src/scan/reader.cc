#include "scan/reader.h"

#include <algorithm>
#include <cstring>

#include "os/os.h"

namespace {

constexpr char ctrl_z = 26;

bool refill(textreader& src) {
    if (src.ended) return false;
    long got = os::read_block(src.fd, src.buf, sizeof src.buf);
    if (got <= 0) {
        src.ended = true;
        return false;
    }
    src.pos = 0;
    src.len = static_cast<std::size_t>(got);
    return true;
}

// The first byte in [from, from + n) that the text rules treat specially.
const char* special(const char* from, std::size_t n) {
    const char* end = from + n;
    for (const char* p = from; p < end; ++p)
        if (*p == '\n' || *p == '\r' || *p == ctrl_z) return p;
    return end;
}

}  // namespace

std::size_t nextline(textreader& src, char* line, std::size_t n) {
    std::size_t stored = 0;
    while (stored + 1 < n) {
        if (src.pos == src.len && !refill(src)) break;
        std::size_t want = std::min(n - 1 - stored, src.len - src.pos);
        const char* from = src.buf + src.pos;
        const char* stop = special(from, want);
        std::size_t plain = static_cast<std::size_t>(stop - from);
        std::memcpy(line + stored, from, plain);
        stored += plain;
        src.pos += plain;
        if (plain == want) continue;
        ++src.pos;
        if (*stop == '\n') {
            line[stored++] = '\n';
            break;
        }
        if (*stop == ctrl_z) {
            src.ended = true;
            src.pos = src.len;
            break;
        }
    }
    line[stored] = '\0';
    return stored;
}
