#include "scan/scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/bytes.h"
#include "os/os.h"
#include "scan/chars.h"
#include "scan/chunks.h"
#include "scan/cpu.h"
#include "scan/kernels.h"
#include "scan/words.h"

namespace {

constexpr std::array<std::string_view, 8> keywords = {"if",     "while",  "switch", "for",
                                                      "sizeof", "extern", "case",   "return"};

unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// The longest keyword, and a word of at most that many bytes held in one
// number, a byte a place, with every letter folded to upper case: clearing
// bit 5 maps a byte onto an upper-case letter only when it is a letter.
constexpr std::size_t keyword_most = 6;
constexpr std::uint64_t packed(std::string_view word) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < word.size(); ++i)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[i]) & ~0x20u) << (8 * i);
    return w;
}

static_assert([] {
    for (std::string_view k : keywords)
        if (k.size() > keyword_most) return false;
    return true;
}());

// The keywords in a table of 8 places, a keyword's place given by the top
// three bits of its packed number times a multiplier that gives each its
// own, found when compiling: a word is then compared with one keyword.
constexpr unsigned keyword_bits = 3;
static_assert(keywords.size() <= 1u << keyword_bits);
constexpr std::size_t keyword_place(std::uint64_t word, std::uint64_t times) {
    return static_cast<std::size_t>((word * times) >> (64 - keyword_bits));
}

inline constexpr std::uint64_t keyword_times = [] {
    for (std::uint64_t seed = 1;; ++seed) {
        // Odd multipliers spread over all 64 bits (splitmix64's mixing).
        std::uint64_t times = seed * 0x9e3779b97f4a7c15;
        times = (times ^ (times >> 30)) * 0xbf58476d1ce4e5b9;
        times = ((times ^ (times >> 27)) * 0x94d049bb133111eb) | 1;
        std::array<bool, 1u << keyword_bits> taken{};
        bool apart = true;
        for (std::string_view k : keywords) {
            const std::size_t place = keyword_place(packed(k), times);
            apart = apart && !taken[place];
            taken[place] = true;
        }
        if (apart) return times;
    }
}();

struct keyword_entry {
    std::uint64_t word = 0;
    std::size_t len = 0;  // 0 for a place no keyword takes
};

inline constexpr std::array<keyword_entry, 1u << keyword_bits> keyword_table = [] {
    std::array<keyword_entry, 1u << keyword_bits> t{};
    for (std::string_view k : keywords)
        t[keyword_place(packed(k), keyword_times)] = {packed(k), k.size()};
    return t;
}();

// True when the packed word of len bytes (1 or more) is a keyword: two
// words of one length are the same but for case when their packed numbers
// are, since no keyword holds a byte but letters.
bool packed_keyword(std::uint64_t word, std::size_t len) {
    const keyword_entry& k = keyword_table[keyword_place(word, keyword_times)];
    return k.word == word && k.len == len;
}

}  // namespace

int prefixok(std::string_view line) {
    for (char c : line) {
        if (c == '(') return 1;
        if (!chars::is_prefix(uc(c))) return 0;
    }
    return 0;
}

int wordfits(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && chars::is_blank(uc(line[start]))) ++start;
    std::size_t len = 0;
    while (len < word_size && start + len < line.size() && chars::is_ident(uc(line[start + len])))
        ++len;
    return len <= word_limit && !iskeyword(line.substr(start, len));
}

int wordok(std::string_view line) {
    if (!wordfits(line)) return 0;
    std::size_t close = line.find(')');
    if (close == std::string_view::npos || badtail(line.substr(close + 1))) return 0;
    return 1;
}

int paramsok(std::string_view line, std::size_t open, std::size_t close) {
    for (std::size_t i = open + 1; i < close; ++i)
        if (!chars::is_param(uc(line[i]))) return 0;
    return 1;
}

int iskeyword(std::string_view word) {
    return word.size() <= keyword_most && packed_keyword(packed(word), word.size()) ? 1 : 0;
}

int badtail(std::string_view tail) {
    for (char c : tail) {
        if (chars::is_letter(uc(c)) || c == '{' || c == '/') return 0;
        if (!chars::is_blank(uc(c))) return 1;
    }
    return 0;
}

reject headtest(std::string_view line) {
    if (!line.empty() && line[0] == '#') return reject::hash;
    std::size_t open = line.find('(');
    if (open == std::string_view::npos) return reject::no_open;
    std::size_t close = line.find(')');
    if (close == std::string_view::npos) return reject::no_close;
    if (!prefixok(line)) return reject::prefix;
    if (!wordok(line)) return wordfits(line) ? reject::tail : reject::word;
    if (!paramsok(line, open, close)) return reject::params;
    return reject::none;
}

void putline(os::output& out, std::string_view text) { out.put(text); }

namespace {

// The most characters of a declaration line read at once: a piece.
constexpr std::size_t decl_piece = decl_bound - 1;

// The next declaration line, at most decl_piece characters: as it stands in
// the block where it lies there whole with no carriage return, else copied
// into line. Empty at the end of the file.
std::string_view nextdecl(textreader& src, char* line) {
    if (src.pos < src.len) {
        const char* from = src.buf + src.pos;
        const std::size_t room = decl_piece, have = src.len - src.pos;
        auto nl = os::findbyte(from, '\n', std::min(room, have));
        if (nl != nullptr || have >= room) {
            const std::size_t n = nl ? static_cast<std::size_t>(nl - from) + 1 : room;
            if (os::findbyte(from, '\r', n) == nullptr) {
                src.pos += n;
                return {from, n};
            }
        }
    }
    return {line, nextline(src, line, decl_bound)};
}

using words::bytes_of;
using words::eight;

// wordfits for a line the chains passed up to its first '(', where it
// stands in the block: every byte before the '(' may stand there, so a byte
// ends the first word exactly when its low seven bits are below '0' (a
// blank, '*' or the '('), which eight bytes at a time show at once. The
// bytes read lie before the '(' or within eight bytes behind it. A line
// whose first word ends at a carriage return must be tested without it:
// then at_cr is set.
int firstwordfits(const char* line, bool& at_cr) {
    const char* p = line;
    while (chars::is_blank(uc(*p))) ++p;
    const std::uint64_t first = eight(p);
    std::size_t len = 0;
    for (;; len += 8) {
        const std::uint64_t w = len == 0 ? first : eight(p + len);
        // Bit 7 of each byte that ends the word.
        const std::uint64_t ends = ~((w & bytes_of(0x7f)) + bytes_of(0x80 - '0')) & bytes_of(0x80);
        if (ends != 0) {
            len += static_cast<std::size_t>(__builtin_ctzll(ends)) / 8;
            break;
        }
        if (len >= word_limit) return 0;
    }
    if (len > word_limit) return 0;
    at_cr = p[len] == '\r';
    if (len > keyword_most) return 1;
    const std::uint64_t word = first & ((std::uint64_t{1} << (8 * len)) - 1) & ~bytes_of(0x20);
    return packed_keyword(word, len) ? 0 : 1;
}

// The text behind a head's first ')' does not reject it: its first byte but
// blanks is a letter, '{' or '/', or there is none before the line's end or
// a NUL, which ends what the tests see.
bool tailok(std::string_view tail) {
    for (char c : tail) {
        if (c == '\0' || chars::is_letter(uc(c)) || c == '{' || c == '/') return true;
        if (!chars::is_blank(uc(c))) return false;
    }
    return true;
}

// A line as the tests and the writes see it: up to its first NUL.
std::string_view visible(std::string_view text) {
    auto nul = os::findbyte(text.data(), '\0', text.size());
    return nul ? text.substr(0, static_cast<std::size_t>(nul - text.data())) : text;
}

// Writes the last line of a head, cut at its '{', as a line of its own.
void putlast(os::output& out, std::string_view text) {
    putline(out, text);
    // A line holds a '\n' only as its last character.
    if (text.empty() || text.back() != '\n') out.put('\n');
}

// putlast for a line that stands in a block, whose pad lets a chunk's bytes
// be read from any of the line's bytes on.
static_assert(os::output::over_bytes <= chunk_bytes);
void putlast_over(os::output& out, std::string_view text) {
    if (text.size() >= os::output::over_bytes) return putlast(out, text);
    out.put_over(text);
    if (text.empty() || text.back() != '\n') out.put('\n');
}

// Writes the head whose line stands at [start, src.pos), with no '{', NUL
// or carriage return in it, and its declarations, where they stand in the
// block up to the end of the piece that holds the first '{', the first
// piece of its line, with no NUL before the '{' and no carriage return. The
// pieces of the lines before it come out whole one after another, so the
// listing is the text from start to the '{' and a '\n'. Returns false,
// having written and read nothing, where that is not so.
bool putdecls(scanner& s, textreader& src, std::size_t start) {
    const char* const from = src.buf + src.pos;
    const char* const end = src.buf + src.len;
    const char* const brace = os::findbyte(from, '{', static_cast<std::size_t>(end - from));
    if (brace == nullptr) return false;
    const char* last = brace;
    while (last > from && last[-1] != '\n') --last;
    constexpr std::size_t piece = decl_piece;
    if (static_cast<std::size_t>(brace - last) >= piece) return false;
    // Where the piece that holds the '{' ends.
    const std::size_t have = static_cast<std::size_t>(end - last);
    const char* nl = os::findbyte(last, '\n', std::min(piece, have));
    if (nl == nullptr && have < piece) return false;
    const char* const after = nl != nullptr ? nl + 1 : last + piece;
    const auto span = static_cast<std::size_t>(after - from);
    if (os::findbyte(from, '\r', span) != nullptr ||
        os::findbyte(from, '\0', static_cast<std::size_t>(brace - from)) != nullptr)
        return false;
    ++s.nsubs;
    putline(s.out,
            std::string_view(src.buf + start, static_cast<std::size_t>(brace - src.buf) - start));
    s.out.put('\n');
    src.pos = static_cast<std::size_t>(after - src.buf);
    return true;
}

}  // namespace

void puthead(scanner& s, textreader& src, char* line) {
    ++s.nsubs;
    std::string_view text(line);
    char last = '\0';
    while (s.full && text.find('{') == std::string_view::npos) {
        putline(s.out, text);
        if (!text.empty()) last = text.back();
        std::string_view next = nextdecl(src, line);
        if (next.empty()) {
            // The file ended inside the declarations: end the output line
            // so that whatever comes next starts on a line of its own.
            if (last != '\n') s.out.put('\n');
            return;
        }
        text = visible(next);
    }
    putlast(s.out, text.substr(0, text.find('{')));
}

void examine(scanner& s, textreader& src, char* line) {
    if (headtest(line) == reject::none) puthead(s, src, line);
}

namespace chunkscan {

namespace {

// What became of a line that the chains reached: no head; a head written
// from the block, src.pos behind what it took; a head whose declarations
// were read through the reader, which may have read on into the next block
// (full listing); a line that may be more than one piece; a line that runs
// on past the block.
enum class verdict { none, head, read_on, long_line, past_block };

// Judges the line that starts at start and whose first ')' the chains
// reached at close, and writes it when it is a head; src.pos is then behind
// what it took. end is the position behind its '\n' where the chunk shows
// it, else 0. Made part of lookat, its one caller, by the compiler.
verdict candidate(scanner& s, textreader& src, std::size_t start, std::size_t close,
                  std::size_t end, char* line) {
    if (end == 0) {
        auto nl = os::findbyte(src.buf + close, '\n', src.len - close);
        if (nl == nullptr) return verdict::past_block;
        end = static_cast<std::size_t>(nl - src.buf) + 1;
    }
    // The chains have passed the line up to its first ')'. A NUL changes
    // nothing there: none can stand before it, which no run of the chains
    // takes, so the line up to its first NUL passes the same; behind it, a
    // NUL ends what the tail test sees.
    //
    // Most lines that get this far fail on their first word (if, while):
    // that is tested where the line stands, before it is looked at for
    // carriage returns. Both tests see one as a blank, so a line that is one
    // piece with or without them fails them the same, unless its first word
    // ends at one.
    std::size_t n = end - start;
    const std::string_view text(src.buf + start, n);
    bool at_cr = false;
    // Most lines that get this far end at their ')', whose tail passes.
    const bool bare = end == close + 2;
    if (n < line_size &&
        ((!bare && !tailok(text.substr(close + 1 - start))) ||
         !firstwordfits(text.data(), at_cr)) &&
        !at_cr)
        return verdict::none;
    if (os::findbyte(text.data(), '\r', n) != nullptr) {
        n = 0;
        src.pos = start;
        if (takepiece(src, line, n, line_size) != pieceend::newline) return verdict::long_line;
        if (!wordok(visible(std::string_view(line, n)))) return verdict::none;
    } else {
        if (n >= line_size) return verdict::long_line;
        src.pos = end;
        // The line is written where it stands, up to its '{' or its first
        // NUL, neither of which can stand before the ')'; so is a full
        // listing's where the line holds a '{', or where its declarations
        // stand in the block as they are written.
        std::size_t cut = bare ? end : close + 1;
        while (cut < end && src.buf[cut] != '{' && src.buf[cut] != '\0') ++cut;
        if (!s.full || (cut < end && src.buf[cut] == '{')) {
            ++s.nsubs;
            putlast_over(s.out, text.substr(0, cut - start));
            return verdict::head;
        }
        if (cut == end && putdecls(s, src, start)) return verdict::head;
        std::memcpy(line, src.buf + start, n);
    }
    line[n] = '\0';
    puthead(s, src, line);
    return s.full ? verdict::read_on : verdict::head;
}

// Moves src.pos, the start of a piece, past the whole pieces of its line
// that hold no '(' and so cannot be heads, where no carriage return among
// them moves where a piece ends.
void skippieces(textreader& src) {
    const char* from = src.buf + src.pos;
    const std::size_t have = src.len - src.pos;
    const char* nl = os::findbyte(from, '\n', have);
    const std::size_t span = nl ? static_cast<std::size_t>(nl - from) : have;
    const char* open = os::findbyte(from, '(', span);
    const std::size_t clear = open ? static_cast<std::size_t>(open - from) : span;
    if (os::findbyte(from, '\r', clear) != nullptr) return;
    src.pos += clear / (line_size - 1) * (line_size - 1);
}

}  // namespace

std::optional<stop> lookat(scanner& s, textreader& src, char* line, std::size_t first,
                           std::size_t at, std::uint64_t nl, newlinesof newlines,
                           std::uint64_t reached) {
    for (; reached != 0; reached &= reached - 1) {
        const std::size_t bit = static_cast<std::size_t>(__builtin_ctzll(reached));
        const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
        const std::uint64_t before = nl & below, after = nl & ~below;
        const std::size_t start =
            before        ? at + lastbit(before) + 1
            : at <= first ? first
                          : linestart(src, first, at, newlines(src.buf + at - chunk_bytes));
        // The declarations of a head written before it took this line.
        if (start < src.pos) continue;
        const std::size_t end =
            after ? at + static_cast<std::size_t>(__builtin_ctzll(after)) + 1 : 0;
        switch (candidate(s, src, start, at + bit, end, line)) {
            case verdict::none:
                break;
            case verdict::head:
                // No chain runs on out of a head's line behind its ')', nor
                // out of the declarations written with it: the chains still
                // hold for the lines that follow, also where they begin in
                // the next chunk. A head that takes more than that ends the
                // run, as the chunks behind it would be taken for a long
                // line; so does one whose declarations end inside a line,
                // where the next piece begins that no chain starts from.
                if (src.pos > at + 2 * chunk_bytes || src.buf[src.pos - 1] != '\n')
                    return stop::resume;
                break;
            case verdict::read_on:
                return stop::head;
            case verdict::long_line:
                return longline(s, src, start, line);
            case verdict::past_block:
                src.pos = start;
                return stop::block_end;
        }
    }
    return std::nullopt;
}

stop longline(scanner& s, textreader& src, std::size_t pos, char* line) {
    src.pos = pos;
    for (;;) {
        skippieces(src);
        const std::size_t from = src.pos;
        std::size_t n = 0;
        const pieceend end = takepiece(src, line, n, line_size);
        if (end == pieceend::block) {
            src.pos = from;
            return stop::block_end;
        }
        line[n] = '\0';
        if (os::findbyte(line, '(', n) != nullptr && headtest(line) == reject::none) {
            puthead(s, src, line);
            return stop::head;
        }
        if (end == pieceend::newline) return stop::resume;
    }
}

}  // namespace chunkscan

std::span<const kernel> kernels() {
    static const kernel all[] = {
        portable_kernel,
#if CHEADS_KERNEL_AVX2
        avx2_kernel,
#endif
#if CHEADS_KERNEL_AVX512
        avx512_kernel,
#endif
#if CHEADS_KERNEL_NEON
        neon_kernel,
#endif
    };
    // The kernels that the processor may lack come last, each needing the
    // one before it; the processor is asked once, as cpuid is slow in a
    // virtual machine.
    static const std::size_t usable = [] {
        std::size_t n = std::size(all);
#if CHEADS_KERNEL_AVX512
        if (!cpu::has_avx512vbmi()) --n;
#endif
#if CHEADS_KERNEL_AVX2
        if (!cpu::has_avx2()) n = 1;
#endif
        return n;
    }();
    return {all, usable};
}

bool known_kernel(std::string_view name) {
    for (std::string_view k : {"portable", "avx2", "avx512", "neon"})
        if (k == name) return true;
    return false;
}

const kernel* chosen_kernel() {
    static const kernel* const chosen = [] {
        std::span<const kernel> usable = kernels();
        const char* name = std::getenv(kernel_variable);
        if (name == nullptr || *name == '\0') return &usable.back();
        for (const kernel& k : usable)
            if (std::strcmp(k.name, name) == 0) return &k;
        return static_cast<const kernel*>(nullptr);
    }();
    return chosen;
}

void scanlines(scanner& s, textreader& src, blockscan block) {
    char line[line_size];
    for (;;) {
        if (src.pos < src.len && block(s, src, line)) continue;
        if (nextline(src, line, line_size) == 0) return;
        examine(s, src, line);
    }
}

void scanopen(scanner& s, textreader& src, int fd) {
    static const blockscan best = chosen_kernel()->scan;
    src.begin(fd);
    scanlines(s, src, best);
}

void scanfile(scanner& s, textreader& src, const char* name) {
    os::source file = os::open_source(name);
    if (file.fd < 0) return;
    scanopen(s, src, file.fd);
    os::close_source(file.fd);
}
