// Reading a source file as text in lines of bounded length, under the text
// rules: carriage returns are dropped wherever they stand, Ctrl-Z ends the
// file, and a failed read counts as the end. Once ended, the file yields
// nothing more. A block keeps its carriage returns until a line is taken
// from it; the chunk scan passes over them as over blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The bytes a read asks for, unless its reader is told to ask for more, up
// to read_block_most, for which every reader holds room: fewer reads pay
// where few readers run side by side.
constexpr std::size_t read_block_size = 1 << 16;
constexpr std::size_t read_block_most = 1 << 18;
// The scan classifies whole chunks of this many bytes; a block's last chunk
// is padded with bytes of no class.
constexpr std::size_t chunk_bytes = 64;
constexpr char chunk_pad = '\x01';
// The byte that ends a file's text.
constexpr char ctrl_z = 26;
// The chunk scan looks for Ctrl-Z this far ahead of the chunk it judges, so
// that the lines it looks at from there lie in text already looked over.
constexpr std::size_t ctrl_z_ahead = 4 * chunk_bytes;
// How many bytes of chunk_pad follow a block's text.
constexpr std::size_t block_pad = chunk_bytes + ctrl_z_ahead;

struct textreader {
    textreader() = default;
    explicit textreader(int fd) { begin(fd); }
    textreader(const textreader&) = delete;
    textreader& operator=(const textreader&) = delete;

    // Starts reading fd from its current position, forgetting any other file.
    void begin(int from) {
        fd = from;
        held = {};
        ended = false;
        pos = len = clear = 0;
        base = next = 0;
    }
    // Starts reading a file's text that is held whole in memory: its blocks
    // are copied from there.
    void begin(std::string_view text) {
        begin(-1);
        held = text;
    }

    int fd = -1;
    std::string_view held;
    bool ended = false;
    // Where in the file buf[0] lies, and the next block: once the file has
    // ended, where its text ends.
    std::uint64_t base = 0, next = 0;
    // buf[pos, len) is the block's text not yet delivered. buf[0, clear) is
    // known to hold no Ctrl-Z: the text is cut at the first one found, and
    // nothing behind clear is delivered before it is looked over.
    std::size_t pos = 0, len = 0, clear = 0;
    // The bytes each read asks for, from read_block_size to read_block_most.
    std::size_t block = read_block_size;
    alignas(chunk_bytes) char buf[read_block_most + block_pad];
};

// Looks the block's text over for Ctrl-Z up to upto, cutting it at the
// first one; only what was not looked over yet.
void lookover(textreader& src, std::size_t upto);
inline void settle(textreader& src, std::size_t upto) {
    if (upto > src.clear) lookover(src, upto);
}

// Reads the next block into src, replacing what it held. Returns false at
// the end of the file.
bool refill(textreader& src);

// How a piece of a line ended: with its '\n', at the bound, or at the end of
// the block's text.
enum class pieceend { newline, bound, block };

// Copies text from src.pos on into line + stored, dropping carriage
// returns, until line holds n - 1 characters, a '\n' is copied, or the
// block's text ends; advances src.pos past what it took. Does not end line.
pieceend takepiece(textreader& src, char* line, std::size_t& stored, std::size_t n);

// Reads the next source line into line, at most n - 1 characters up to and
// including the next '\n', and ends it with NUL. NUL bytes from the file are
// stored like any other. Returns the count stored; 0 when the file has no
// further character.
std::size_t nextline(textreader& src, char* line, std::size_t n);
