#include "proto/convert.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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

using toklist = std::vector<std::string_view>;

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

converted comment(std::string_view head, std::string_view reason) {
    std::string shown;
    for (char c : head.substr(0, head.find('{'))) {
        if (is_space(c)) {
            if (!shown.empty() && shown.back() != ' ') shown.push_back(' ');
        } else {
            shown.push_back(c);
        }
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return {"/* " + defused(shown) + ": " + std::string(reason) + " */", false, 0};
}

bool all_caps(std::string_view w) {
    return std::none_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The tokens of a line that holds a type alone, as a return type on the
// line above a head: words and '*', no statement, at most one name that is
// neither a word of C nor a macro's.
std::optional<toklist> typeline(std::string_view line, std::string& keep) {
    if (uncomment(line, keep) != comments::closed) return std::nullopt;
    toklist toks = tokens(keep);
    if (toks.empty() || !is_word(toks[0])) return std::nullopt;
    int names = 0;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i] == "*") continue;
        if (!is_word(toks[i])) return std::nullopt;
        const word k = kindof(toks[i]);
        if (k == word::statement || toks[i] == "extern" || toks[i] == "typedef")
            return std::nullopt;
        if (k == word::tag && i + 1 < toks.size() && is_word(toks[i + 1])) ++i;
        if (k == word::other && !all_caps(toks[i])) ++names;
    }
    if (names > 1) return std::nullopt;
    return toks;
}

// The parameters of a head: their names, old style, or their declarations
// as written, new style.
struct paramlist {
    std::vector<std::string_view> names;
    std::vector<std::string> written;
    bool newstyle = false;
};
std::optional<paramlist> readparams(std::string_view inside) {
    paramlist p;
    std::vector<toklist> entries;
    for (std::size_t from = 0;;) {
        const std::size_t comma = inside.find(',', from);
        entries.push_back(tokens(inside.substr(from, comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (entries.size() == 1 && entries[0].empty()) return p;
    if (entries.size() == 1 && entries[0].size() == 1 && entries[0][0] == "void") {
        p.newstyle = true;
        return p;
    }
    p.newstyle = entries[0].size() > 1;
    for (const toklist& e : entries) {
        if (e.empty() || (e.size() > 1) != p.newstyle) return std::nullopt;
        const std::string_view name = e.back();
        if (kindof(name) != word::other) return std::nullopt;
        if (std::find(p.names.begin(), p.names.end(), name) != p.names.end()) return std::nullopt;
        p.names.push_back(name);
        toklist kept;
        for (std::string_view w : e)
            if (kindof(w) != word::dropped) kept.push_back(w);
        p.written.push_back(joined(kept, 0, kept.size()));
    }
    return p;
}

// What a token may be in a declarator, outside its brackets.
bool declarator_token(std::string_view t) {
    return is_word(t) || (t[0] >= '0' && t[0] <= '9') || t == "*" || t == "(" || t == ")" ||
           t == "[" || t == "]" || t == ",";
}

// The declarations behind an old-style head, read into the type of each
// parameter; the reason where they cannot be.
struct typed {
    std::vector<std::string> types;  // by parameter, empty where undeclared
    std::string_view why;
};
typed readdecls(std::string_view decls, const paramlist& p, filefacts& facts,
                std::size_t before) {
    typed t;
    t.types.resize(p.names.size());
    const toklist all = tokens(decls);
    std::size_t from = 0;
    auto param = [&p](std::string_view w) {
        return static_cast<std::size_t>(std::find(p.names.begin(), p.names.end(), w) -
                                        p.names.begin());
    };
    auto mentions = [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            if (param(all[i]) < p.names.size()) return true;
        return false;
    };
    while (from < all.size()) {
        std::size_t semi = from;
        int depth = 0;
        while (semi < all.size() && !(all[semi] == ";" && depth == 0)) {
            if (all[semi] == "(" || all[semi] == "[") ++depth;
            if (all[semi] == ")" || all[semi] == "]") --depth;
            ++semi;
        }
        const toklist stmt(all.begin() + static_cast<std::ptrdiff_t>(from),
                           all.begin() + static_cast<std::ptrdiff_t>(semi));
        const bool last = semi == all.size();
        from = semi + 1;
        const specified s = specifiers(stmt, 0);
        if (last) {
            // What stands behind the last ';' ends at the '{': a
            // structure's body, where it is a declaration.
            const bool tagged = std::any_of(stmt.begin(), stmt.end(), [](std::string_view w) {
                return kindof(w) == word::tag;
            });
            if (s.typed && s.end == stmt.size() && tagged) {
                t.why = structure;
                return t;
            }
            t.why = no_definition;
            return t;
        }
        if (s.statement || s.storage || stmt.empty()) {
            t.why = no_definition;
            return t;
        }
        toklist spec;
        bool dropped = false;
        for (std::size_t i = 0; i < s.end; ++i) {
            if (kindof(stmt[i]) == word::dropped) {
                dropped = true;
                continue;
            }
            spec.push_back(stmt[i]);
        }
        if (!s.typed && !dropped) {
            t.why = no_definition;
            return t;
        }
        if (!s.typed) spec.insert(spec.begin(), "int");
        for (const auto& [b, e] : declarators(stmt, s.end)) {
            std::size_t name = p.names.size(), at = b;
            int brackets = 0;
            for (std::size_t i = b; i < e; ++i) {
                const std::string_view tok = stmt[i];
                if (tok == "[") ++brackets;
                if (tok == "]") --brackets;
                if (brackets > 0) {
                    if (tok == "{" || tok == "}" || tok == "=") {
                        t.why = unreadable;
                        return t;
                    }
                    continue;
                }
                if (!declarator_token(tok)) {
                    t.why = mentions(b, e) ? unreadable : no_definition;
                    return t;
                }
                if (std::size_t k = param(tok); k < p.names.size()) {
                    if (name < p.names.size()) {
                        t.why = unreadable;
                        return t;
                    }
                    name = k;
                    at = i;
                }
            }
            if (name == p.names.size()) {
                t.why = no_definition;
                return t;
            }
            if (!t.types[name].empty()) {
                t.why = no_definition;
                return t;
            }
            toklist rest;
            for (std::size_t i = b; i < e; ++i)
                if (kindof(stmt[i]) != word::qualifier) rest.push_back(stmt[i]);
            const bool bare = rest.size() == 1;
            std::string type;
            const widening w = bare ? facts.widened(spec, before) : widening::none;
            if (w == widening::to_int) {
                type = "int";
            } else if (w == widening::to_double) {
                type = "double";
            } else {
                type = joined(spec, 0, spec.size());
            }
            const toklist decl(stmt.begin() + static_cast<std::ptrdiff_t>(b),
                               stmt.begin() + static_cast<std::ptrdiff_t>(e));
            const std::string d = w == widening::none ? joined(decl, 0, decl.size())
                                                      : std::string(stmt[at]);
            t.types[name] = type + " " + d;
        }
    }
    return t;
}

// The declarations behind a head, from from on up to its '{', with comments
// as blanks; or the reason they cannot be had. Where a comment's end stands
// among them, the head stood in a comment, and stray is set behind it.
struct region {
    std::string text;
    std::string_view why;
    std::size_t stray = 0;
};
region readregion(std::string_view text, std::size_t from) {
    region r;
    bool incomment = false, linestart = false;
    const std::size_t most = std::min(text.size(), from + decls_most);
    std::size_t i = from;
    for (; i < most; ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (incomment) {
            if (c == '*' && next == '/') {
                incomment = false;
                r.text.push_back(' ');
                ++i;
            }
            continue;
        }
        if (linestart && c == '#') {
            std::size_t w = i + 1;
            while (w < text.size() && (text[w] == ' ' || text[w] == '\t')) ++w;
            const std::string_view rest = text.substr(w, 5);
            // A conditional's other branch ends the head's branch, and so
            // its declarations.
            if (rest.starts_with("else") || rest.starts_with("elif") || rest.starts_with("endif"))
                return r;
            r.why = preprocessor_line;
            return r;
        }
        if (c == '\n') linestart = true;
        else if (!is_space(c)) linestart = false;
        if (c == '/' && next == '*') {
            incomment = true;
            ++i;
            continue;
        }
        if (c == '/' && next == '/') {
            i = lineend(text, i) - 1;
            continue;
        }
        if (c == '*' && next == '/') {
            r.stray = i + 2;
            r.why = no_definition;
            return r;
        }
        if (c == '{') return r;
        if (c == '\0') {
            r.why = unreadable;
            return r;
        }
        r.text.push_back(c);
    }
    r.why = no_definition;
    return r;
}

converted convertline(std::string_view text, std::size_t start, filefacts& facts, bool again);

// After a head that stood in a comment: the definition whose head follows
// the comment's end, before any '{', where there is one.
std::optional<converted> behind(std::string_view text, std::size_t from, filefacts& facts) {
    std::size_t at = lineend(text, from);
    const std::size_t most = std::min(text.size(), from + decls_most);
    while (at < most) {
        ++at;
        const std::string_view line = lineat(text, at);
        if (line.size() < line_size && headtest(line) == reject::none) {
            converted c = convertline(text, at, facts, false);
            if (c.prototype) return c;
            return std::nullopt;
        }
        if (line.find('{') != std::string_view::npos) return std::nullopt;
        at = lineend(text, at);
    }
    return std::nullopt;
}

converted convertline(std::string_view text, std::size_t start, filefacts& facts, bool again) {
    const std::string_view line = lineat(text, start);
    if (line.find('\0') != std::string_view::npos) return comment(line, unreadable);
    const std::string_view head = line.substr(0, line.find('{'));
    const std::size_t open = head.find('('), close = head.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return comment(line, no_definition);
    const toklist front = tokens(head.substr(0, open));
    for (std::string_view t : front)
        if (!is_word(t) && t != "*") return comment(line, unreadable);
    if (front.empty() || !is_word(front.back()) || kindof(front.back()) != word::other)
        return comment(line, no_definition);
    const std::string_view name = front.back();
    bool hastype = false;
    for (std::size_t i = 0; i + 1 < front.size(); ++i) {
        const word k = kindof(front[i]);
        if (k == word::statement || front[i] == "extern" || front[i] == "typedef")
            return comment(line, no_definition);
        if (is_word(front[i])) hastype = true;
    }
    std::optional<paramlist> params = readparams(head.substr(open + 1, close - open - 1));
    if (!params) return comment(line, no_definition);
    // A macro that stands for void, or for nothing where a compiler had no
    // void: no parameters.
    if (params->names.size() == 1 && !params->newstyle) {
        for (const std::string& is : facts.expansions(params->names[0])) {
            std::string plain;
            uncomment(is, plain);
            const toklist t = tokens(plain);
            if (t.empty() || t == toklist{"void"}) {
                params->names.clear();
                params->written.clear();
                params->newstyle = true;
                break;
            }
        }
    }

    region decls = readregion(text, start + close + 1);
    if (decls.stray != 0) {
        if (again)
            if (std::optional<converted> c = behind(text, decls.stray, facts)) return *c;
        return comment(line, decls.why);
    }
    if (!decls.why.empty()) return comment(line, decls.why);
    if (facts.macro(name)) return comment(line, macro_head);

    toklist ret(front.begin(), front.end() - 1);
    std::string above;
    if (!hastype) {
        std::optional<toklist> t;
        if (start > 0) t = typeline(lineabove(text, start), above);
        if (!t) t = toklist{"int"};
        ret.insert(ret.begin(), t->begin(), t->end());
    }
    ret.push_back(name);
    std::string proto = joined(ret, 0, ret.size()) + "(";

    std::vector<std::string> types;
    if (params->newstyle) {
        if (!tokens(decls.text).empty()) return comment(line, no_definition);
        types = params->written;
    } else {
        typed t = readdecls(decls.text, *params, facts, start);
        if (!t.why.empty()) return comment(line, t.why);
        for (std::size_t i = 0; i < params->names.size(); ++i)
            types.push_back(t.types[i].empty() ? "int " + std::string(params->names[i])
                                               : std::move(t.types[i]));
    }
    if (types.empty()) proto += "void";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) proto += ", ";
        proto += types[i];
    }
    proto += ");";
    return {std::move(proto), true, start};
}

}  // namespace

std::size_t linestart(std::string_view text, std::size_t at) {
    while (at > 0 && text[at - 1] != '\n') --at;
    return at;
}

std::string defused(std::string_view text) {
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        s.push_back(text[i]);
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') s.push_back('\\');
    }
    return s;
}

converted convert(std::string_view text, std::size_t end, filefacts& facts) {
    const std::size_t start = linestart(text, end > 0 && text[end - 1] == '\n' ? end - 1 : end);
    converted c = end < text.size() && text[end - 1] != '\n'
                      ? comment(text.substr(start, end - start), too_long)
                      : convertline(text, start, facts, true);
    if (!c.prototype) c.at = start;
    return c;
}

}  // namespace proto
