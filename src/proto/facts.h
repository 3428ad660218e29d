// What a source file and the headers it includes tell of the names in it:
// its preprocessor lines, the types its typedefs and #defines name, and
// which of those types a call widens.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/tokens.h"

namespace proto {

// A preprocessor line, with the lines that its backslashes join to it.
enum class dkind { cond_if, cond_elif, cond_else, cond_endif, define, include, other };
struct directive {
    std::size_t at = 0, hash = 0;  // where its line and its '#' stand
    dkind kind = dkind::other;
    std::string_view name;  // what a #define names, or a quoted #include
    bool fnlike = false;    // a #define with parameters
};

// Where the directive's text ends in text: behind its last line's '\n'.
std::size_t directiveend(std::string_view text, const directive& d);
// What a #define stands for.
std::string_view definition(std::string_view text, const directive& d);

// What kind of preprocessor line a line that begins with '#' is.
dkind directivekind(std::string_view line);

// The preprocessor lines of text, in order: each line whose first character
// other than blanks and tabs is '#'.
std::vector<directive> directives(std::string_view text);

// A type name that a typedef or a #define gives, and the type it stands for:
// the words of the type, or nothing where it is a pointer, an array or a
// function, which a call never widens.
struct alias {
    std::string name, type;
    std::size_t at = 0;
};

// The names that the typedefs of text[from, to) give, in order, into out.
void typedefs(std::string_view text, std::size_t from, std::size_t to, std::vector<alias>& out);

// How a call passes an argument of a type: as it is, or widened.
enum class widening { none, to_int, to_double };

// The facts of one header, kept across files.
struct header {
    std::vector<alias> types;           // typedefs, and #defines that stand for words alone
    std::vector<std::string> macros;    // #defines with parameters
    std::vector<std::string> includes;  // found, as paths
};

// The headers read so far, by path, for the files that include them.
class headers {
   public:
    // The header at path, read where it was not yet; nullptr where it cannot
    // be read.
    const header* get(const std::string& path);
    // Between two files: forgets them all once it holds too many.
    void trim();

   private:
    std::map<std::string, std::optional<header>> known_;
};

// The facts of one source file that its heads ask for, gathered as they
// are asked: name is the file's name as listed, top the folder its
// listing started in, which its includes are not looked for above.
class filefacts {
   public:
    filefacts(std::string_view name, std::string_view top, std::string_view text,
              const std::vector<directive>& dirs, headers& hs);

    // How a call widens the type whose words are type, at the place before
    // in the file.
    widening widened(const toklist& type, std::size_t before);
    // True when name is a macro with parameters, defined in the file or a
    // header it includes.
    bool macro(std::string_view name);
    // True when name is a macro with no parameters that stands for void, or
    // for nothing, in the file or a header it includes.
    bool stands_for_void(std::string_view name);

   private:
    std::optional<std::string_view> typeof_name(std::string_view name, std::size_t before);
    widening widened(const toklist& type, std::size_t before, int depth);
    // The headers that the file includes, and those they include, each once.
    const std::vector<const header*>& included();
    // The file's macros with parameters, sorted by name.
    void gathermacros();
    std::optional<std::string> found(std::string_view folder, std::string_view inc) const;

    std::string_view text_, top_, folder_;
    const std::vector<directive>& dirs_;
    headers& hs_;
    std::vector<alias> typedefs_;
    std::size_t typedefs_to_ = 0;  // the text looked over for them
    std::optional<std::vector<const header*>> included_;
    bool gathered_ = false;
    std::vector<std::string_view> macros_;
    // The file's macros without parameters, by name, with their place in
    // dirs_; gathered once asked for.
    std::optional<std::vector<std::pair<std::string_view, std::size_t>>> objects_;
    std::map<std::string, widening, std::less<>> widened_;
};

// The path of include inc as seen from folder, both below top (folder
// begins with top), where it stays below top.
std::optional<std::string> below(std::string_view top, std::string_view folder,
                                 std::string_view inc);

}  // namespace proto
