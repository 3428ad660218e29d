/*
 * Works out how a call widens the types that a source file names, and which names are macros, by a
 * light reading of preprocessor lines and typedefs. The file's directives hold views into its
 * text; filefacts answers from them, from typedefs read only as far as a question needs, and last
 * from the quoted headers it can find. A type name is followed through the text it stands for
 * until a basic type such as char or float decides. Parsed headers stay in a cache that hands out
 * pointers into itself, so it may be emptied only while no filefacts uses it. Conditions of #if
 * are not evaluated: definitions in each branch count.
 */
#include "proto/facts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "os/bytes.h"
#include "os/os.h"
#include "proto/proto.h"
#include "proto/tokens.h"
#include "resources/budget.h"

namespace proto {

namespace {

// The narrow types that old systems' headers name, which a call widens:
// where neither the file nor its headers say what a name stands for, this
// does.
constexpr std::array<std::pair<std::string_view, widening>, 32> system_types{{
    {"u_char", widening::to_int},         {"u_short", widening::to_int},
    {"ushort", widening::to_int},         {"unchar", widening::to_int},
    {"uchar", widening::to_int},          {"u_int8_t", widening::to_int},
    {"u_int16_t", widening::to_int},      {"uint8_t", widening::to_int},
    {"uint16_t", widening::to_int},       {"int8_t", widening::to_int},
    {"int16_t", widening::to_int},        {"uint_least8_t", widening::to_int},
    {"uint_least16_t", widening::to_int}, {"int_least8_t", widening::to_int},
    {"int_least16_t", widening::to_int},  {"uint_fast8_t", widening::to_int},
    {"int_fast8_t", widening::to_int},    {"cc_t", widening::to_int},
    {"sa_family_t", widening::to_int},    {"in_port_t", widening::to_int},
    {"bool", widening::to_int},           {"Boolean", widening::to_int},
    {"boolean_t", widening::to_int},      {"GLboolean", widening::to_int},
    {"GLbyte", widening::to_int},         {"GLubyte", widening::to_int},
    {"GLshort", widening::to_int},        {"GLushort", widening::to_int},
    {"GLchar", widening::to_int},         {"GLfloat", widening::to_double},
    {"GLclampf", widening::to_double},    {"XtEnum", widening::to_int},
}};

// Types of the system's headers that are never narrow: the file may not
// define them again, so it need not be looked over for them.
constexpr std::array<std::string_view, 24> system_wide{
    "FILE",    "DIR",    "size_t", "ssize_t", "off_t",     "time_t",  "pid_t",    "uid_t",
    "gid_t",   "mode_t", "dev_t",  "ino_t",   "caddr_t",   "daddr_t", "jmp_buf",  "va_list",
    "clock_t", "key_t",  "u_int",  "u_long",  "ptrdiff_t", "wchar_t", "sigset_t", "nlink_t",
};

// How deep a type's names are followed, and includes.
constexpr int follow_most = 8;
// A typedef's text is looked at this far; a header this large at most.
constexpr std::size_t typedef_most = 1 << 16;
constexpr std::size_t header_most = 1 << 22;
// Headers kept at once; past that the reading starts over.
constexpr std::size_t headers_most = 1024;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipblanks(std::string_view text, std::size_t i, std::size_t end) {
    while (i < end && blank(text[i])) ++i;
    return i;
}

// Gives i itself back where no word stands there, so callers get an empty word, which kindofword
// takes for other and readdirective for no name.
std::size_t wordend(std::string_view text, std::size_t i, std::size_t end) {
    while (i < end && is_word_char(text[i])) ++i;
    return i;
}

// Where the line that holds '#' at at ends, with the lines its backslashes
// join to it: behind its last '\n'.
std::size_t logicalend(std::string_view text, std::size_t at) {
    // The + 1 steps over the '\n'; a last line that has none would put the end past the text, so
    // the text's size bounds it.
    return std::min(text.size(), splicedend(text, at) + 1);
}

// The length leaves at most two words to compare with. #ifdef and #ifndef open a block just as #if
// does, so they share its kind; a word not listed, or an empty one, is other.
dkind kindofword(std::string_view w) {
    switch (w.size()) {
        case 2:
            return w == "if" ? dkind::cond_if : dkind::other;
        case 4:
            if (w == "elif") return dkind::cond_elif;
            return w == "else" ? dkind::cond_else : dkind::other;
        case 5:
            if (w == "ifdef") return dkind::cond_if;
            return w == "endif" ? dkind::cond_endif : dkind::other;
        case 6:
            if (w == "ifndef") return dkind::cond_if;
            return w == "define" ? dkind::define : dkind::other;
        case 7:
            return w == "include" ? dkind::include : dkind::other;
        default:
            return dkind::other;
    }
}

// Fills in kind, name and fnlike for the '#' at hash. The name is a view into text, not a copy:
// text must outlive the directive, and definition() must be given the same text, since it finds
// the name's place by subtracting pointers.
void readdirective(std::string_view text, std::size_t hash, directive& d) {
    const std::size_t end = text.size();
    std::size_t i = skipblanks(text, hash + 1, end);
    const std::size_t w = wordend(text, i, end);
    d.kind = kindofword(text.substr(i, w - i));
    i = skipblanks(text, w, end);
    if (d.kind == dkind::define) {
        const std::size_t n = wordend(text, i, end);
        d.name = text.substr(i, n - i);
        // Only a '(' that touches the name opens parameters: "#define F(x) x" has them, while
        // "#define F (x)" is a plain name that stands for "(x)".
        d.fnlike = n < end && text[n] == '(';
    } else if (d.kind == dkind::include && i < end && text[i] == '"') {
        // Stopping at '\n' as well keeps an unclosed quote from running into later lines. The name
        // then stays empty, as it does for an include in angle brackets, and an include with an
        // empty name is not looked for.
        const std::size_t close = text.find_first_of("\"\n", i + 1);
        if (close < end && text[close] == '"') d.name = text.substr(i + 1, close - i - 1);
    }
}

// The type words of a declaration's specifiers, without what no type needs.
std::string typetext(const toklist& toks, std::size_t end) {
    toklist kept;
    for (std::size_t i = 0; i < end; ++i)
        if (kindof(toks[i]) != word::dropped && kindof(toks[i]) != word::storage)
            kept.push_back(toks[i]);
    return joined(kept, 0, kept.size());
}

// The names that one typedef, its text from typedef's end to its ';', gives.
void readtypedef(std::string_view body, std::size_t at, std::vector<alias>& out) {
    std::string plain;
    if (uncomment(body, plain) != comments::closed) return;
    const toklist toks = tokens(plain);
    const specified s = specifiers(toks, 0, toks.size());
    if (s.statement || !s.typed) return;
    std::size_t from = s.end;
    std::string type = typetext(toks, from);
    if (s.body) {
        // A structure's names: none of them is widened.
        int depth = 0;
        for (; from < toks.size(); ++from) {
            if (toks[from] == "{") ++depth;
            if (toks[from] == "}" && --depth == 0) break;
        }
        // Steps over the closing brace, so that the declarators start at the first name: in
        // "struct { int a; } pt" that is pt, not the member a.
        ++from;
        type.clear();
    }
    bounds parts;
    declarators(toks, from, toks.size(), parts);
    for (const auto& [b, e] : parts) {
        // The first plain word of a declarator is the name it gives: in "(*handler)(int sig)" that
        // is handler, which stands before the parameters. A part without such a word gives no
        // alias.
        std::size_t name = b;
        while (name < e && !(is_word(toks[name]) && kindof(toks[name]) == word::other)) ++name;
        if (name == e) continue;
        // A name that is its whole declarator has the specifiers' type. In "char byte, *bytes"
        // byte is one token and gets "char"; "*bytes" is more than one, so its type is left empty,
        // which widened() takes as never widened.
        const bool bare = e - b == 1;
        out.push_back({std::string(toks[name]), bare ? type : std::string(), at});
    }
}

// Judges by the basic words alone, in any order; a name it does not know gives none, and widened()
// then looks that name up. "unsigned char" gives to_int and "float" to_double, but "long float",
// an old spelling of double, gives none.
widening ofbasic(const toklist& type) {
    bool is_long = false, is_float = false, narrow = false, tagged = false;
    for (std::string_view w : type) {
        if (w == "char" || w == "short" || w == "_Bool") narrow = true;
        if (w == "long") is_long = true;
        if (w == "float") is_float = true;
        if (kindof(w) == word::tag) tagged = true;
    }
    if (tagged) return widening::none;
    if (narrow) return widening::to_int;
    if (is_float && !is_long) return widening::to_double;
    return widening::none;
}

// A header's text; nothing where it cannot be opened or is too large.
std::optional<std::string> readheader(const std::string& path) {
    os::source f = budget::open_source(path.c_str());
    if (f.fd < 0) return std::nullopt;
    std::string text;
    // The descriptor has to be closed also when reading throws, as it does when no memory can be
    // had; the exception then goes on to the caller. The assignment copies the bytes out of room,
    // which ends with this block.
    try {
        textroom room;
        if (f.size <= header_most) text = readwhole(f.fd, f.size, room);
    } catch (...) {
        budget::close_source(f.fd);
        throw;
    }
    budget::close_source(f.fd);
    // A header too large was not read, and its empty text must not pass for an empty header: get()
    // then holds it as one that cannot be read.
    if (f.size > header_most) return std::nullopt;
    return text;
}

// Keeps the separator at the end, so that a name can be put straight behind it: "a/b.h" gives
// "a/", and "b.h" gives an empty folder.
std::string_view folderof(std::string_view path) {
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? std::string_view() : path.substr(0, sep + 1);
}

}  // namespace

dkind directivekind(std::string_view line) {
    std::size_t i = skipblanks(line, 0, line.size());
    if (i == line.size() || line[i] != '#') return dkind::other;
    i = skipblanks(line, i + 1, line.size());
    return kindofword(line.substr(i, wordend(line, i, line.size()) - i));
}

std::size_t directiveend(std::string_view text, const directive& d) {
    return logicalend(text, d.hash);
}

// The result is raw: it keeps the line's '\n', comments and joining backslashes, so widened() and
// stands_for_void() uncomment it and split it into tokens before they judge it.
std::string_view definition(std::string_view text, const directive& d) {
    const std::size_t end = directiveend(text, d);
    std::size_t b = d.name.data() - text.data() + d.name.size();
    // With parameters, the text starts behind the first ')'; where the directive has none, the
    // bound at end leaves nothing.
    if (d.fnlike) b = std::min(text.find(')', b), end);
    // Steps over the ')' or the one character behind the name. For "#define NOTHING" that
    // character is the '\n', and what is left is empty.
    if (b < end) ++b;
    b = skipblanks(text, b, end);
    return text.substr(b, end - b);
}

std::vector<directive> directives(std::string_view text) {
    std::vector<directive> dirs;
    std::size_t from = 0;
    while (from < text.size()) {
        const void* p = std::memchr(text.data() + from, '#', text.size() - from);
        if (p == nullptr) break;
        const std::size_t hash =
            static_cast<std::size_t>(static_cast<const char*>(p) - text.data());
        // Walks back over blanks to see whether '#' comes first on its line; the '#' of "#x"
        // inside a macro's body does not and is passed over. The directives come out in rising
        // order of place, which typeof_name() and the prototypes' conditional blocks rely on.
        std::size_t start = hash;
        while (start > 0 && blank(text[start - 1])) --start;
        if (start > 0 && text[start - 1] != '\n') {
            from = hash + 1;
            continue;
        }
        directive d;
        d.at = start;
        d.hash = hash;
        readdirective(text, hash, d);
        dirs.push_back(d);
        from = hash + 1;
    }
    return dirs;
}

// The range bounds only where the word typedef may begin; its text may run on past to. Views are
// not kept: each alias owns its strings.
void typedefs(std::string_view text, std::size_t from, std::size_t to, std::vector<alias>& out) {
    constexpr std::string_view key = "typedef";
    while (from < to) {
        const char* hit = os::findtext(text.data() + from, to - from, key.data(), key.size());
        if (hit == nullptr) break;
        const std::size_t i = static_cast<std::size_t>(hit - text.data());
        const std::size_t after = i + key.size();
        from = after;
        // The word must stand alone: "typedefs" or "my_typedef" is no typedef. As from has already
        // moved on, the search still advances.
        if ((i > 0 && is_word_char(text[i - 1])) ||
            (after < text.size() && is_word_char(text[after])))
            continue;
        int depth = 0;
        std::size_t j = after;
        const std::size_t most = std::min(text.size(), after + typedef_most);
        for (; j < most; ++j) {
            if (text[j] == '{') ++depth;
            if (text[j] == '}') --depth;
            // Semicolons between members stand inside braces and do not end the typedef: "typedef
            // struct { int a; } pt;" ends at the last one.
            if (text[j] == ';' && depth <= 0) break;
        }
        if (j == most) continue;
        readtypedef(text.substr(after, j - after), i, out);
    }
}

// A path that could not be read is kept too, as an empty entry, so that it is not tried again for
// each file that includes it. The pointers handed out stay good while other headers are added,
// since a map does not move its entries; trim() may end them all.
const header* headers::get(const std::string& path) {
    if (auto it = known_.find(path); it != known_.end()) return it->second ? &*it->second : nullptr;
    std::optional<header> h;
    if (std::optional<std::string> text = readheader(path)) {
        h.emplace();
        typedefs(*text, 0, text->size(), h->types);
        const std::string_view folder = folderof(path);
        for (const directive& d : directives(*text)) {
            if (d.kind == dkind::define && d.fnlike) h->macros.emplace_back(d.name);
            // Plain #defines go behind the typedefs in the same list, so where a header gives a
            // name both ways, a search from the front meets the typedef first.
            if (d.kind == dkind::define && !d.fnlike)
                h->types.push_back({std::string(d.name), std::string(definition(*text, d)), d.at});
            if (d.kind == dkind::include && !d.name.empty()) {
                // Beside the header itself; its own top is its folder's.
                if (auto p = below(folder, folder, d.name)) h->includes.push_back(std::move(*p));
            }
        }
    }
    auto [it, _] = known_.emplace(path, std::move(h));
    return it->second ? &*it->second : nullptr;
}

void headers::trim() {
    // Clearing ends each header pointer given out before, so no filefacts that holds some may
    // still be in use; prototypes() calls this before it makes its own.
    if (known_.size() >= headers_most) known_.clear();
}

// Works on the text of the paths alone and asks nothing of the disk. With top "src/" and folder
// "src/net/", "../util/x.h" becomes "src/util/x.h", while "../../x.h" would climb above top and
// gives nothing. Since "." and ".." are resolved, two spellings of one include give one path, and
// so one entry in the cache.
std::optional<std::string> below(std::string_view top, std::string_view folder,
                                 std::string_view inc) {
    if (inc.empty() || inc[0] == '/' || inc[0] == '\\' || inc.find(':') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = folder.substr(std::min(top.size(), folder.size()));
    auto walk = [&parts](std::string_view path) {
        while (!path.empty()) {
            const std::size_t sep = path.find_first_of("/\\");
            const std::string_view part = path.substr(0, sep);
            path = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
        return true;
    };
    if (!walk(rest) || !walk(inc)) return std::nullopt;
    std::string path(top);
    // An empty top stays empty: a '/' added to it would turn a relative path into one from the
    // root.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) path.push_back('/');
        path.append(parts[i]);
    }
    return path;
}

filefacts::filefacts(std::string_view name, std::string_view top, std::string_view text,
                     const std::vector<directive>& dirs, headers& hs)
    : text_(text), top_(top), folder_(folderof(name)), dirs_(dirs), hs_(hs) {
    // A name that its top does not begin is looked for beside it alone.
    if (folder_.substr(0, top_.size()) != top_) top_ = folder_;
}

std::optional<std::string> filefacts::found(std::string_view folder, std::string_view inc) const {
    // Beside the file that includes it, then in each folder above the
    // source file's, up to the top.
    std::vector<std::string_view> places{folder};
    for (std::string_view f = folder_;;) {
        places.push_back(f);
        if (f.size() <= top_.size()) break;
        // Without its last separator, "src/net/" yields "src/", one folder up. A top given as
        // "src" could be overshot, from "src/" to an empty folder, so the next line sets f to top,
        // which is then tried last.
        f = folderof(f.substr(0, f.size() - 1));
        if (f.size() < top_.size()) f = top_;
    }
    for (std::string_view place : places) {
        if (place.substr(0, top_.size()) != top_) continue;
        std::optional<std::string> p = below(top_, place, inc);
        if (p && hs_.get(*p) != nullptr) return p;
    }
    return std::nullopt;
}

// Gathers the headers once and keeps the list. The work is a stack, so the last include is taken
// first: where two headers define a name, the list's order, not the file's, settles which is
// found.
const std::vector<const header*>& filefacts::included() {
    if (included_) return *included_;
    included_.emplace();
    std::set<std::string> seen;
    std::vector<std::pair<std::string, int>> todo;
    for (const directive& d : dirs_) {
        if (d.kind != dkind::include || d.name.empty()) continue;
        if (auto p = found(folder_, d.name)) todo.emplace_back(std::move(*p), 0);
    }
    while (!todo.empty()) {
        auto [path, depth] = std::move(todo.back());
        todo.pop_back();
        // Taking each path once also ends the circle of two headers that include each other.
        if (!seen.insert(path).second) continue;
        const header* h = hs_.get(path);
        if (h == nullptr) continue;
        included_->push_back(h);
        if (depth < follow_most)
            for (const std::string& inc : h->includes)
                if (hs_.get(inc) != nullptr) todo.emplace_back(inc, depth + 1);
    }
    return *included_;
}

void filefacts::gathermacros() {
    if (gathered_) return;
    gathered_ = true;
    for (const directive& d : dirs_)
        if (d.kind == dkind::define && d.fnlike) macros_.push_back(d.name);
    std::sort(macros_.begin(), macros_.end());
}

// Asks in a fixed order: the tables of system types, the file's typedefs above before, its
// #defines above before, then the headers. The view may point into typedefs_, so it holds only
// until a call with a later place makes that list grow.
std::optional<std::string_view> filefacts::typeof_name(std::string_view name, std::size_t before) {
    for (const auto& [known, how] : system_types)
        if (known == name) return how == widening::to_double ? "float" : "char";
    if (std::find(system_wide.begin(), system_wide.end(), name) != system_wide.end())
        return std::nullopt;
    if (before > typedefs_to_) {
        // A typedef is looked for once, as far as the first head that asks.
        typedefs(text_, typedefs_to_, before, typedefs_);
        typedefs_to_ = before;
    }
    for (const alias& a : typedefs_)
        if (a.at < before && a.name == name) return a.type;
    for (const directive& d : dirs_) {
        if (d.at >= before) break;
        if (d.kind == dkind::define && !d.fnlike && d.name == name) return definition(text_, d);
    }
    for (const header* h : included())
        for (const alias& a : h->types)
            if (a.name == name) return a.type;
    return std::nullopt;
}

// Follows the first name among the type's words, and only that one. With "#define BYTE unsigned
// char", BYTE is no basic word, its text is split into tokens, and the next step finds char and
// gives to_int.
widening filefacts::widened(const toklist& type, std::size_t before, int depth) {
    const widening basic = ofbasic(type);
    if (basic != widening::none) return basic;
    for (std::string_view w : type) {
        if (kindof(w) != word::other) continue;
        if (auto it = widened_.find(w); it != widened_.end()) return it->second;
        widening how = widening::none;
        // The depth ends a circle such as "#define A B" with "#define B A": the answer is stored
        // only after the recursion returns, so the map alone would not stop it. At the limit the
        // answer is none.
        if (depth < follow_most) {
            if (std::optional<std::string_view> type = typeof_name(w, before)) {
                std::string plain;
                uncomment(*type, plain);
                how = widened(tokens(plain), before, depth + 1);
            }
        }
        // Stored by name alone, without the place or the depth, so the first answer for a name
        // holds for the rest of the file.
        widened_.emplace(std::string(w), how);
        return how;
    }
    return widening::none;
}

widening filefacts::widened(const toklist& type, std::size_t before) {
    return widened(type, before, 0);
}

bool filefacts::stands_for_void(std::string_view name) {
    auto nothing = [](std::string_view body) {
        std::string plain;
        uncomment(body, plain);
        const toklist t = tokens(plain);
        return t.empty() || t == toklist{"void"};
    };
    if (!objects_) {
        objects_.emplace();
        for (std::size_t i = 0; i < dirs_.size(); ++i)
            if (dirs_[i].kind == dkind::define && !dirs_[i].fnlike)
                objects_->emplace_back(dirs_[i].name, i);
        std::sort(objects_->begin(), objects_->end());
    }
    // Index 0 sorts before any other pair of the same name, so the search lands on the name's
    // first definition. A name may be defined several times, as in the branches of an #if, and one
    // that stands for void or nothing is enough.
    for (auto it = std::lower_bound(objects_->begin(), objects_->end(),
                                    std::pair<std::string_view, std::size_t>(name, 0));
         it != objects_->end() && it->first == name; ++it)
        if (nothing(definition(text_, dirs_[it->second]))) return true;
    // Such a macro's name begins with a capital, by long custom; only such a
    // name is worth opening the headers for.
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    for (const header* h : included())
        for (const alias& a : h->types)
            if (a.name == name && nothing(a.type)) return true;
    return false;
}

bool filefacts::macro(std::string_view name) {
    // Must come first: it fills and sorts the list that the binary search needs.
    gathermacros();
    if (std::binary_search(macros_.begin(), macros_.end(), name)) return true;
    // A macro's name has no small letters, by long custom; only such a name
    // is worth opening the headers for.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    for (const header* h : included())
        if (std::find(h->macros.begin(), h->macros.end(), name) != h->macros.end()) return true;
    return false;
}

}  // namespace proto
