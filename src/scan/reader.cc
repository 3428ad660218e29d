/*
 * Hands out a text line by line from a block buffer, dropping carriage returns and ending the text
 * at the first Ctrl-Z. nextline loops over takepiece, which copies out of the current block, and
 * calls refill whenever that block runs out. All state lives in the textreader, where bytes before
 * clear are known to hold no Ctrl-Z.
 */
#include "scan/reader.h"

#include <algorithm>
#include <cstring>

#include "os/bytes.h"
#include "os/os.h"

namespace {

// Ends the block's text, and so the file, at pos, where a Ctrl-Z stands.
void cutat(textreader& src, std::size_t pos) {
    src.len = src.clear = pos;
    src.ended = true;
    // At the end refill sets base from next, so the final offset is that of the Ctrl-Z, not of the
    // block's end.
    src.next = src.base + pos;
    std::memset(src.buf + pos, chunk_pad, block_pad);
}

// The next block of a text held whole.
long takeheld(textreader& src) {
    const std::size_t n = std::min<std::uint64_t>(src.block, src.held.size() - src.next);
    std::memcpy(src.buf, src.held.data() + src.next, n);
    return static_cast<long>(n);
}

}  // namespace

bool refill(textreader& src) {
    if (!src.ended) {
        long got = src.fd < 0 ? takeheld(src) : os::read_block(src.fd, src.buf, src.block);
        if (got > 0) {
            src.base = src.next;
            src.next += static_cast<std::uint64_t>(got);
            src.pos = src.clear = 0;
            src.len = static_cast<std::size_t>(got);
            std::memset(src.buf + src.len, chunk_pad, block_pad);
            return true;
        }
        // Zero and negative counts both land here, so a failed read ends the text like a real end.
        src.ended = true;
    }
    // What is read past the end is read at the end.
    src.base = src.next;
    src.pos = src.len = src.clear = 0;
    return false;
}

// May shorten src.len, so a length read before the call is stale.
void lookover(textreader& src, std::size_t upto) {
    upto = std::min(upto, src.len);
    if (upto <= src.clear) return;
    if (const char* z = os::findbyte(src.buf + src.clear, ctrl_z, upto - src.clear))
        cutat(src, static_cast<std::size_t>(z - src.buf));
    else
        src.clear = upto;
}

pieceend takepiece(textreader& src, char* line, std::size_t& stored, std::size_t n) {
    while (stored + 1 < n) {
        settle(src, src.pos + (n - 1 - stored));
        if (src.pos == src.len) return pieceend::block;
        const char* from = src.buf + src.pos;
        std::size_t want = std::min(n - 1 - stored, src.len - src.pos);
        auto nl = os::findbyte(from, '\n', want);
        std::size_t take = nl ? static_cast<std::size_t>(nl - from) + 1 : want;
        auto cr = os::findbyte(from, '\r', take);
        if (cr != nullptr && cr + 1 == nl) {
            // A DOS line end, the line's only carriage return: one copy.
            std::memcpy(line + stored, from, take - 2);
            stored += take - 2;
            line[stored++] = '\n';
            src.pos += take;
            return pieceend::newline;
        }
        // Any other carriage return is skipped and the loop goes on: "a\rb\r\n" gives "a", then
        // "b\n".
        if (cr != nullptr) take = static_cast<std::size_t>(cr - from);
        std::memcpy(line + stored, from, take);
        stored += take;
        src.pos += take + (cr != nullptr);
        if (cr == nullptr && nl != nullptr) return pieceend::newline;
    }
    return pieceend::bound;
}

std::size_t nextline(textreader& src, char* line, std::size_t n) {
    std::size_t stored = 0;
    // stored carries over, so a line may span blocks.
    while (takepiece(src, line, stored, n) == pieceend::block && refill(src)) {
    }
    line[stored] = '\0';
    return stored;
}
