#include "proto/proto.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "os/os.h"
#include "proto/convert.h"
#include "proto/tokens.h"

namespace proto {

namespace {

// The conditional blocks open at a place in the file, and those whose lines
// the prototypes have been given, so that each prototype stands in the
// branches its head stands in.
class conditions {
   public:
    conditions(std::string_view text, const std::vector<directive>& dirs)
        : text_(text), dirs_(dirs) {}

    // The file's lines up to the place at.
    void upto(std::size_t at) {
        for (; next_ < dirs_.size() && dirs_[next_].at < at; ++next_) {
            const directive& d = dirs_[next_];
            switch (d.kind) {
                case dkind::cond_if:
                    open_.push_back({ids_++, {next_}});
                    break;
                case dkind::cond_elif:
                case dkind::cond_else:
                    if (!open_.empty()) open_.back().lines.push_back(next_);
                    break;
                case dkind::cond_endif:
                    if (!open_.empty()) open_.pop_back();
                    break;
                default:
                    break;
            }
        }
    }

    // Writes the lines that put what follows in the blocks open now.
    void follow(std::string& made) {
        std::size_t k = 0;
        while (k < shown_.size() && k < open_.size() && shown_[k].id == open_[k].id &&
               shown_[k].branch + 1 == open_[k].lines.size())
            ++k;
        if (k < shown_.size() && k < open_.size() && shown_[k].id == open_[k].id) {
            close(made, k + 1);
            for (std::size_t b = shown_[k].branch + 1; b < open_[k].lines.size(); ++b)
                put(made, open_[k].lines[b]);
            shown_[k].branch = open_[k].lines.size() - 1;
            ++k;
        } else {
            close(made, k);
        }
        for (; k < open_.size(); ++k) {
            for (std::size_t line : open_[k].lines) put(made, line);
            shown_.push_back({open_[k].id, open_[k].lines.size() - 1});
        }
    }

    // Ends the blocks shown from level on.
    void close(std::string& made, std::size_t level = 0) {
        while (shown_.size() > level) {
            made += "#endif\n";
            shown_.pop_back();
        }
    }

   private:
    struct block {
        std::size_t id;
        std::vector<std::size_t> lines;  // its #if, then its #elif and #else
    };
    struct shown {
        std::size_t id, branch;
    };

    // A conditional line as the file has it, without its comments.
    void put(std::string& made, std::size_t line) {
        const directive& d = dirs_[line];
        const std::size_t from = made.size();
        uncomment(text_.substr(d.hash, directiveend(text_, d) - d.hash), made);
        // Its lines end as the prototypes' do.
        made.erase(std::remove(made.begin() + static_cast<std::ptrdiff_t>(from), made.end(), '\r'),
                   made.end());
        while (made.size() > from && (is_space(made.back()) || made.back() == '\\'))
            made.pop_back();
        made.push_back('\n');
    }

    std::string_view text_;
    const std::vector<directive>& dirs_;
    std::size_t next_ = 0, ids_ = 0;
    std::vector<block> open_;
    std::vector<shown> shown_;
};

}  // namespace

namespace {

// Grows room to hold at least want bytes, keeping its first have.
void grow(textroom& room, std::size_t want, std::size_t have) {
    const std::size_t size = std::max(want, 2 * room.size);
    memory::owned<char[]> bigger = memory::takebytes(size);
    if (!bigger) throw std::bad_alloc();
    if (have > 0) std::memcpy(bigger.get(), room.bytes.get(), have);
    room.bytes = std::move(bigger);
    room.size = size;
}

}  // namespace

std::string_view readwhole(int fd, unsigned long long size, textroom& room) {
    // One byte more than the file is said to hold, to see its end at once.
    const std::size_t want = static_cast<std::size_t>(size) + 1;
    if (room.size < want) grow(room, want, 0);
    std::size_t got = 0;
    for (;;) {
        if (got == room.size) grow(room, room.size + 1, got);
        const long n = os::read_block(fd, room.bytes.get() + got, room.size - got);
        if (n <= 0) return {room.bytes.get(), got};
        got += static_cast<std::size_t>(n);
    }
}

void prototypes(std::string& made, std::string_view name, std::string_view top,
                std::string_view text, const std::vector<std::uint64_t>& marks, headers& hs) {
    made.clear();
    if (marks.empty()) return;
    hs.trim();
    const std::vector<directive> dirs = directives(text);
    filefacts facts(name, top, text, dirs, hs);
    conditions blocks(text, dirs);
    scratch s;
    std::string line;
    made += "/* ";
    made += defused(name);
    made += " */\n";
    for (std::uint64_t mark : marks) {
        blocks.upto(convert(text, static_cast<std::size_t>(mark), facts, s, line));
        blocks.follow(made);
        made += line;
        made += '\n';
    }
    blocks.close(made);
}

}  // namespace proto
