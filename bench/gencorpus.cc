// Makes the benchmark's corpora.
//
// usage: gencorpus DIR FILES BYTES_PER_FILE
//   writes FILES files of generated old-style C into DIR: heads with their
//   parameter declarations, bodies, comments, preprocessor lines and now and
//   then a very long line. The same arguments always give the same bytes.
// usage: gencorpus --decls DIR FILES BYTES_PER_FILE
//   the same, with long runs of declarations between each head and its brace,
//   so that the full listing of a file is about half the file.
// usage: gencorpus --tree DIR FILES FOLDERS
//   a tree of FOLDERS folders below DIR, each in one made before it, at most
//   six deep, holding FILES files of generated old-style C of 1 to 90 KB,
//   about 10 KB on average, as old code bases have them.
// usage: gencorpus --gather DIR FILES BYTES_PER_FILE < LIST
//   concatenates the files named in LIST, one a line, into FILES files of
//   about BYTES_PER_FILE each, going round the list again when it runs out.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const types[] = {"int",      "char",   "long",        "short",
                             "unsigned", "double", "struct node", "FILE"};
const char* const words[] = {"count", "buf",  "len", "node", "next", "head", "tail", "fp",  "name",
                             "size",  "flag", "ptr", "tab",  "key",  "val",  "line", "col", "err"};

// Makes random pieces of old-style C, each appended to the caller's string. The choices all draw
// from the one rng, so adding, dropping or reordering a draw changes the text that follows it.
struct gen {
    std::mt19937 rng;
    bool decls = false;  // long declaration runs
    // Gives 0 to n - 1; n must be above zero. The standard fixes the sequence of mt19937, and a
    // plain remainder adds no variation, where the results of uniform_int_distribution may differ
    // between libraries.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    const char* word() { return words[pick(std::size(words))]; }
    const char* type() { return types[pick(std::size(types))]; }

    // Two words and a number up to 99, as in buf_len42: 18 * 18 * 100 = 32400 names, so a large
    // corpus repeats some.
    std::string name() { return std::string(word()) + "_" + word() + std::to_string(pick(100)); }

    // Appends one of nine shapes, about equally often, indented by depth tabs; the line under an
    // if, for or while goes one tab deeper. Words are drawn without regard to type or scope, so
    // the text looks like C but need not compile.
    void statement(std::string& out, int depth) {
        std::string ind(depth, '\t');
        switch (pick(9)) {
            case 0:
                out += ind + "if (" + word() + " == " + std::to_string(pick(10)) + ")\n" + ind +
                       "\t" + word() + "++;\n";
                break;
            case 1:
                out += ind + "for (i = 0; i < " + word() + "; i++)\n" + ind + "\t" + word() +
                       "[i] = 0;\n";
                break;
            case 2:
                out += ind + "while (*" + word() + " && *" + word() + " != '\\n')\n" + ind + "\t" +
                       word() + "++;\n";
                break;
            case 3:
                out += ind + name() + "(" + word() + ", " + word() + ");\n";
                break;
            case 4:
                out += ind + "/* " + word() + " the " + word() + " before the " + word() + " */\n";
                break;
            case 5:
                out += ind + "fprintf(stderr, \"%s: bad " + word() + " %d\\n\", " + word() + ", " +
                       word() + ");\n";
                break;
            case 6:
                out += ind + word() + " = " + word() + "->" + word() + ";\n";
                break;
            case 7:
                out += "\n";
                break;
            default:
                out += ind + "return " + word() + ";\n";
                break;
        }
    }

    void function(std::string& out) {
        // 0 to 3 parameters, or 4 to 9 with long declaration runs.
        int nparams = decls ? 4 + pick(6) : pick(4);
        std::string params;
        for (int i = 0; i < nparams; ++i) params += (i ? ", " : "") + std::string(word());
        if (pick(3) == 0) out += "/*\n * " + name() + " - does what " + word() + " says\n */\n";
        // About half the heads have the type on a line of its own, a third of these static; the
        // others have type and name on one line.
        if (pick(2)) {
            out += std::string(pick(3) ? "" : "static ") + type() + "\n" + name() + "(" + params +
                   ")\n";
        } else {
            out += std::string(type()) + (pick(2) ? " *" : " ") + name() + "(" + params + ")\n";
        }
        for (int i = 0; i < nparams; ++i)
            out += std::string(pick(4) ? "" : "register ") + type() + " " + word() + ";\n";
        // With decls set, 8 to 31 more declarations stand between the parameters' own and the
        // brace, about one in three with a comment.
        for (int n = decls ? 8 + pick(24) : 0; n > 0; --n)
            out += std::string(type()) + " " + word() + "_" + word() +
                   (pick(2) ? ", *" + std::string(word()) : "") + ";" +
                   (pick(3) ? "" : "\t/* the " + std::string(word()) + " */") + "\n";
        out += "{\n\tint i;\n\n";
        for (int n = 4 + pick(20); n > 0; --n) statement(out, 1 + pick(2));
        out += "}\n\n";
    }

    void longline(std::string& out) {
        out += "static char " + name() + "[] = \"";
        // 500 to 8499 letters, all on one line.
        for (int n = 500 + pick(8000); n > 0; --n) out += static_cast<char>('a' + pick(26));
        out += "\";\n";
    }
};

// Opens a file in dir named as in gen007.c, for the caller to close; gives null, with the reason
// printed, when it cannot. Binary mode keeps the line ends as written on systems that would make
// them CRLF.
std::FILE* create(const std::string& dir, const char* stem, int f) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s%03d.c", stem, f);
    std::FILE* out = std::fopen((dir + name).c_str(), "wb");
    if (out == nullptr) std::perror(name);
    return out;
}

int gather(const std::string& dir, int files, std::size_t bytes) {
    std::vector<std::string> list;
    for (std::string name; std::getline(std::cin, name);)
        if (!name.empty()) list.push_back(name);
    // With an empty list the remainder below would divide by zero.
    if (list.empty()) return 1;
    std::vector<char> buf(1 << 20);
    // Runs on from one output file to the next, so each takes up the list where the one before
    // stopped.
    std::size_t next = 0;
    for (int f = 0; f < files; ++f) {
        std::FILE* out = create(dir, "src", f);
        if (out == nullptr) return 1;
        // Whole files are copied, so the last may run past bytes: with 1000 asked and inputs of
        // 600, two go in and 1200 are written.
        for (std::size_t written = 0; written < bytes; ++next) {
            std::FILE* in = std::fopen(list[next % list.size()].c_str(), "rb");
            if (in == nullptr) continue;
            for (std::size_t got; (got = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
                written += std::fwrite(buf.data(), 1, got, out);
            std::fclose(in);
        }
        std::fclose(out);
    }
    return 0;
}

// Writes a file of generated old-style C of about bytes bytes to path.
bool writefile(gen& g, const std::string& path, std::size_t bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    std::string text = "#include <stdio.h>\n#include \"defs.h\"\n\n";
    std::size_t written = 0;
    while (written + text.size() < bytes) {
        if (g.pick(40) == 0) g.longline(text);
        if (g.pick(10) == 0)
            text += "#define " + g.name() + "\t" + std::to_string(g.pick(999)) + "\n";
        g.function(text);
        if (text.size() > (1 << 20)) {
            std::fwrite(text.data(), 1, text.size(), out);
            written += text.size();
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
    return std::fclose(out) == 0;
}

int tree(gen& g, const std::string& dir, int files, int folders) {
    constexpr int deepest = 6;
    struct folder {
        std::string path;
        int depth;
    };
    std::vector<folder> made = {{dir, 0}};
    for (int i = 1; i < folders; ++i) {
        folder parent = made[static_cast<std::size_t>(g.pick(i))];
        if (parent.depth == deepest) parent = made[0];
        made.push_back({parent.path + "/" + g.word() + std::to_string(i), parent.depth + 1});
        if (mkdir(made.back().path.c_str(), 0755) != 0) {
            std::perror(made.back().path.c_str());
            return 1;
        }
    }
    for (int f = 0; f < files; ++f) {
        const std::string& in = made[static_cast<std::size_t>(g.pick(folders))].path;
        const std::size_t bytes = 1000 + static_cast<std::size_t>(g.pick(16000)) +
                                  (g.pick(10) == 0 ? static_cast<std::size_t>(g.pick(70000)) : 0);
        if (!writefile(g, in + "/" + g.word() + std::to_string(f) + ".c", bytes)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--gather")
        return gather(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    gen g{std::mt19937(1)};
    if (argc == 5 && std::string(argv[1]) == "--tree")
        return tree(g, argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc == 5 && std::string(argv[1]) == "--decls") {
        g.decls = true;
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(
            stderr,
            "usage: gencorpus [--gather | --decls | --tree] DIR FILES BYTES_PER_FILE|FOLDERS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int files = std::atoi(argv[2]);
    const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
    for (int f = 0; f < files; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/gen%03d.c", f);
        if (!writefile(g, dir + name, bytes)) return 1;
    }
    return 0;
}
