#include "proto/convert.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "os/bytes.h"
#include "proto/tokens.h"
#include "scan/scan.h"

namespace proto {

namespace {

// A definition's declarations are short: text behind a head this long with
// no '{' is none.
constexpr std::size_t decls_most = 4096;

constexpr std::string_view no_definition = "not a definition";
constexpr std::string_view macro_head = "a macro in its head";
constexpr std::string_view preprocessor_line = "a preprocessor line among its declarations";
constexpr std::string_view unreadable = "a declaration it cannot read";
constexpr std::string_view structure = "a structure defined in its declarations";
constexpr std::string_view too_long = "a line too long to read whole";

std::size_t lineend(std::string_view text, std::size_t at) {
    const std::size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
}

// The line from at, without its end of line.
std::string_view lineat(std::string_view text, std::size_t at) {
    std::string_view line = text.substr(at, lineend(text, at) - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The line above the one at start, over the preprocessor lines between,
// which may choose between two heads of one definition: from a branch's
// head, over the branches before it.
std::string_view lineabove(std::string_view text, std::size_t start) {
    int passing = 0;  // the blocks of the branches passed over, nested
    while (start > 0) {
        start = linestart(text, start - 1);
        const std::string_view line = lineat(text, start);
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '#') {
            const dkind k = directivekind(line);
            if ((k == dkind::cond_else || k == dkind::cond_elif) && passing == 0) passing = 1;
            if (k == dkind::cond_endif && passing > 0) ++passing;
            if (k == dkind::cond_if && passing > 0) --passing;
            continue;
        }
        if (passing == 0) return line;
    }
    return {};
}

// The head as a comment that says why it has no prototype: its line up to
// any '{', blanks at its ends left out and tabs written as blanks, each
// "*/" broken.
void comment(std::string_view head, std::string_view reason, std::string& line) {
    head = head.substr(0, head.find('{'));
    const std::size_t first = head.find_first_not_of(" \t\r\f\v");
    head = first == std::string_view::npos ? std::string_view() : head.substr(first);
    while (!head.empty() && is_space(head.back())) head.remove_suffix(1);
    line = "/* ";
    const std::size_t from = line.size();
    line += head;
    for (char* tab = line.data() + from;
         (tab = os::findbyte(tab, '\t', line.data() + line.size() - tab));)
        *tab = ' ';
    for (std::size_t i = line.find("*/", from); i != std::string::npos; i = line.find("*/", i + 2))
        line.insert(i + 1, 1, '\\');
    line += ": ";
    line += reason;
    line += " */";
}

bool all_caps(std::string_view w) {
    return std::none_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// True where line holds a type alone, as a return type on the line above a
// head, its tokens then in toks: words and '*', no statement, at most one
// name that is neither a word of C nor a macro's.
bool typeline(std::string_view line, std::string& keep, toklist& toks) {
    keep.clear();
    if (uncomment(line, keep) != comments::closed) return false;
    tokens(keep, toks);
    if (toks.empty() || !is_word(toks[0])) return false;
    int names = 0;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i] == "*") continue;
        if (!is_word(toks[i])) return false;
        const word k = kindof(toks[i]);
        if (k == word::statement || toks[i] == "extern" || toks[i] == "typedef") return false;
        if (k == word::tag && i + 1 < toks.size() && is_word(toks[i + 1])) ++i;
        if (k == word::other && !all_caps(toks[i])) ++names;
    }
    return names <= 1;
}

// Where w stands in names, or names.size(): a name's length and first
// letter are told apart before the name is compared.
std::size_t indexof(const std::vector<std::string_view>& names, std::string_view w) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k].size() == w.size() && names[k][0] == w[0] && names[k] == w) return k;
    return names.size();
}

// The parameters of a head into s.names: old style, or new style, their
// declarations as written then in s.types. False where it is neither.
bool readparams(std::string_view inside, scratch& s, bool& newstyle) {
    s.names.clear();
    s.types.clear();
    newstyle = false;
    std::size_t entries = 0;
    for (std::size_t from = 0;; ++entries) {
        const std::size_t comma = inside.find(',', from);
        tokens(inside.substr(from, comma - from), s.toks);
        const toklist& e = s.toks;
        if (entries == 0 && comma == std::string_view::npos) {
            if (e.empty()) return true;
            if (e.size() == 1 && e[0] == "void") {
                newstyle = true;
                return true;
            }
        }
        if (entries == 0) newstyle = e.size() > 1;
        if (e.empty() || (e.size() > 1) != newstyle) return false;
        const std::string_view name = e.back();
        if (kindof(name) != word::other) return false;
        if (indexof(s.names, name) < s.names.size()) return false;
        s.names.push_back(name);
        if (newstyle) {
            s.kept.clear();
            for (std::string_view w : e)
                if (kindof(w) != word::dropped) s.kept.push_back(w);
            s.types.emplace_back();
            join(s.kept, 0, s.kept.size(), s.types.back());
        }
        if (comma == std::string_view::npos) return true;
        from = comma + 1;
    }
}

// What a token may be in a declarator, outside its brackets.
bool declarator_token(std::string_view t) {
    return is_word(t) || (t[0] >= '0' && t[0] <= '9') || t == "*" || t == "(" || t == ")" ||
           t == "[" || t == "]" || t == ",";
}

// Reads one declaration behind an old-style head, its tokens in all, into
// the types of the parameters it declares (s.types by s.names); returns why
// it cannot be read, or nothing.
std::string_view readdecl(const toklist& all, scratch& s, filefacts& facts, std::size_t before) {
    auto param = [&s](std::string_view w) { return indexof(s.names, w); };
    const specified sp = specifiers(all, 0, all.size());
    if (sp.statement || sp.storage || all.empty()) return no_definition;
    s.typewords.clear();
    bool dropped = false;
    for (std::size_t i = 0; i < sp.end; ++i) {
        if (kindof(all[i]) == word::dropped) {
            dropped = true;
            continue;
        }
        s.typewords.push_back(all[i]);
    }
    if (!sp.typed && !dropped) return no_definition;
    if (!sp.typed) s.typewords.insert(s.typewords.begin(), "int");
    declarators(all, sp.end, all.size(), s.parts);
    for (const auto& [b, e] : s.parts) {
        std::size_t name = s.names.size(), at = b;
        int brackets = 0, parens = 0;
        bool named = false;
        for (std::size_t i = b; i < e; ++i) {
            const std::string_view tok = all[i];
            if (tok == "[") ++brackets;
            if (tok == "]") --brackets;
            if (tok == "(") ++parens;
            if (tok == ")") --parens;
            if (brackets < 0 || parens < 0) return unreadable;
            if (brackets > 0) {
                if (tok == "{" || tok == "}" || tok == "=") return unreadable;
                continue;
            }
            if (!declarator_token(tok)) return named ? unreadable : no_definition;
            if (std::size_t k = param(tok); k < s.names.size()) {
                if (name < s.names.size()) return unreadable;
                name = k;
                at = i;
                named = true;
            }
        }
        if (brackets != 0 || parens != 0) return unreadable;
        // A declaration of what is no parameter, or of one declared before,
        // is a statement's or a body's.
        if (name == s.names.size() || !s.types[name].empty()) return no_definition;
        std::size_t bare = 0;
        for (std::size_t i = b; i < e; ++i)
            if (kindof(all[i]) != word::qualifier) ++bare;
        const widening w = bare == 1 ? facts.widened(s.typewords, before) : widening::none;
        std::string& type = s.types[name];
        if (w == widening::to_int) {
            type = "int ";
        } else if (w == widening::to_double) {
            type = "double ";
        } else {
            join(s.typewords, 0, s.typewords.size(), type);
            type.push_back(' ');
        }
        if (w == widening::none) {
            join(all, b, e, type);
        } else {
            type += all[at];
        }
    }
    return {};
}

// What ends the declarations behind a head where it stands in s.region: a
// '{', or the other branch of a conditional, behind a whole declaration; or
// a structure's body inside one.
std::string_view ended(scratch& s, bool brace) {
    if (std::all_of(s.region.begin(), s.region.end(), is_space)) return {};
    tokens(s.region, s.toks);
    if (s.toks.empty()) return {};
    const specified sp = specifiers(s.toks, 0, s.toks.size());
    const bool tagged = std::any_of(s.toks.begin(), s.toks.end(),
                                    [](std::string_view w) { return kindof(w) == word::tag; });
    return brace && sp.typed && sp.end == s.toks.size() && tagged ? structure : no_definition;
}

// Reads the declarations behind a head, from from on up to its '{', one at
// a time, into the types of its parameters (s.types by s.names; none may
// be declared where declared is false); returns why they cannot be read, or
// nothing. Where a comment's end stands among them, the head stood in a
// comment, and stray is set behind it.
std::string_view readdecls(std::string_view text, std::size_t from, scratch& s, filefacts& facts,
                           bool declared, std::size_t before, std::size_t& stray) {
    // A new-style head's types are those it was written with.
    if (declared) s.types.assign(s.names.size(), std::string());
    s.region.clear();
    const std::size_t most = std::min(text.size(), from + decls_most);
    std::size_t i = from;
    while (i < most) {
        // Only these bytes change what the declarations hold.
        std::size_t j = i;
        while (j < most && text[j] != '{' && text[j] != ';' && text[j] != '/' && text[j] != '#' &&
               text[j] != '\0' && text[j] != '*')
            ++j;
        s.region.append(text.substr(i, j - i));
        if (j == most) break;
        const char c = text[j];
        const char next = j + 1 < text.size() ? text[j + 1] : '\0';
        i = j + 1;
        if (c == '{') return ended(s, true);
        if (c == '\0') return unreadable;
        if (c == ';') {
            tokens(s.region, s.toks);
            if (!declared) return no_definition;
            const std::string_view why = readdecl(s.toks, s, facts, before);
            if (!why.empty()) return why;
            s.region.clear();
            continue;
        }
        if (c == '#') {
            std::size_t b = j;
            while (b > from && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
            if (b > from && text[b - 1] == '\n') {
                // A conditional's other branch ends the head's branch, and
                // so its declarations.
                const dkind k = directivekind(lineat(text, b));
                if (k == dkind::cond_else || k == dkind::cond_elif || k == dkind::cond_endif)
                    return ended(s, false);
                return preprocessor_line;
            }
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", j + 2);
            if (end == std::string_view::npos || end >= most) break;
            s.region.push_back(' ');
            i = end + 2;
            continue;
        } else if (c == '/' && next == '/') {
            i = splicedend(text, j);
            continue;
        } else if (c == '*' && next == '/') {
            stray = j + 2;
            return no_definition;
        }
        s.region.push_back(c);
    }
    return no_definition;
}

std::size_t convertline(std::string_view text, std::size_t start, filefacts& facts, scratch& s,
                        std::string& out, bool again);

// After a head that stood in a comment: the definition whose head follows
// the comment's end, before any '{', where there is one; where it begins.
std::optional<std::size_t> behind(std::string_view text, std::size_t from, filefacts& facts,
                                  scratch& s, std::string& out) {
    std::size_t at = lineend(text, from);
    const std::size_t most = std::min(text.size(), from + decls_most);
    while (at < most) {
        ++at;
        const std::string_view line = lineat(text, at);
        if (line.size() < line_size && headtest(line) == reject::none) {
            std::string made;
            if (convertline(text, at, facts, s, made, false) != text.size()) {
                out = std::move(made);
                return at;
            }
            return std::nullopt;
        }
        if (line.find('{') != std::string_view::npos) return std::nullopt;
        at = lineend(text, at);
    }
    return std::nullopt;
}

// Converts the head whose line begins at start into out; returns start, or
// where the head converted begins where it is another, or text.size()
// where out is a comment.
std::size_t convertline(std::string_view text, std::size_t start, filefacts& facts, scratch& s,
                        std::string& out, bool again) {
    const std::size_t none = text.size();
    const std::string_view line = lineat(text, start);
    auto refuse = [&](std::string_view why) {
        comment(line, why, out);
        return none;
    };
    if (line.find('\0') != std::string_view::npos) return refuse(unreadable);
    const std::string_view head = line.substr(0, line.find('{'));
    const std::size_t open = head.find('('), close = head.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return refuse(no_definition);
    toklist& front = s.front;
    tokens(head.substr(0, open), front);
    for (std::string_view t : front)
        if (!is_word(t) && t != "*") return refuse(unreadable);
    if (front.empty() || !is_word(front.back()) || kindof(front.back()) != word::other)
        return refuse(no_definition);
    const std::string_view name = front.back();
    bool hastype = false;
    for (std::size_t i = 0; i + 1 < front.size(); ++i) {
        const word k = kindof(front[i]);
        if (k == word::statement || front[i] == "extern" || front[i] == "typedef")
            return refuse(no_definition);
        if (is_word(front[i])) hastype = true;
    }
    bool newstyle = false;
    if (!readparams(head.substr(open + 1, close - open - 1), s, newstyle))
        return refuse(no_definition);
    std::size_t stray = 0;
    const std::string_view why =
        readdecls(text, start + close + 1, s, facts, !newstyle, start, stray);
    if (stray != 0) {
        if (again)
            if (std::optional<std::size_t> at = behind(text, stray, facts, s, out)) return *at;
        return refuse(why);
    }
    if (!why.empty()) return refuse(why);
    if (facts.macro(name)) return refuse(macro_head);
    // An undeclared parameter that is a macro standing for void, or for
    // nothing where a compiler had no void: no parameters.
    if (s.names.size() == 1 && !newstyle && s.types[0].empty() && facts.stands_for_void(s.names[0]))
        s.names.clear();

    out.clear();
    if (!hastype) {
        if (start == 0 || !typeline(lineabove(text, start), s.above, s.rest)) {
            s.rest.clear();
            s.rest.push_back("int");
        }
        front.insert(front.begin(), s.rest.begin(), s.rest.end());
    }
    join(front, 0, front.size(), out);
    out.push_back('(');
    if (s.names.empty()) out += "void";
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        if (i > 0) out += ", ";
        if (s.types[i].empty()) {
            out += "int ";
            out += s.names[i];
        } else {
            out += s.types[i];
        }
    }
    out += ");";
    return start;
}

}  // namespace

std::size_t linestart(std::string_view text, std::size_t at) {
    // Back a window at a time, each twice the last: a search from the text's
    // start would look at all of it where a sanitizer checks what it reads.
    for (std::size_t window = 256, hi = at; hi > 0; window *= 2) {
        const std::size_t lo = hi > window ? hi - window : 0;
        if (const char* nl = os::findlastbyte(text.data() + lo, '\n', hi - lo))
            return static_cast<std::size_t>(nl - text.data()) + 1;
        hi = lo;
    }
    return 0;
}

std::string defused(std::string_view text) {
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        s.push_back(text[i]);
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') s.push_back('\\');
    }
    return s;
}

std::size_t convert(std::string_view text, std::size_t end, filefacts& facts, scratch& s,
                    std::string& line) {
    const std::size_t start = linestart(text, end > 0 && text[end - 1] == '\n' ? end - 1 : end);
    if (end < text.size() && text[end - 1] != '\n') {
        comment(text.substr(start, end - start), too_long, line);
        return start;
    }
    const std::size_t at = convertline(text, start, facts, s, line, true);
    return at == text.size() ? start : at;
}

}  // namespace proto
