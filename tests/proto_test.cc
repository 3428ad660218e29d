/*
 * Checks the prototypes written for C function definitions, old-style ones above all, in two ways:
 * against the expected text, and by appending them to their own source and asking the system's C
 * compiler whether the two agree. A table of shapes drives both checks, and a further test feeds
 * the compiler wrong prototypes to show that it can say no. The remaining tests cover counting,
 * file names inside comments and the search for included headers. Without a compiler the text
 * comparisons still run.
 */
#include "proto/proto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/dofiles.h"
#include "helpers.h"

namespace {

// Runs the listing in this process and returns what it writes. The pattern may be the path of one
// file or hold wildcards, in which case the blocks of several files come back as one string.
std::string prototypes(const std::string& pattern, int full = 0) {
    return captured([&](output::stream& out) {
        leftout self;
        dofiles({.full = full, .prototypes = 1}, out, pattern.c_str(), self);
    });
}

// The system's C compiler as the judge of a file, in gnu89, its folder
// searched for quoted includes; false where it refuses the file.
bool have_compiler() {
    // The static is set on the first call, so the shell is started once for this question however
    // many shapes ask it.
    static const bool have = std::system("cc --version >/dev/null 2>&1") == 0;
    return have;
}
bool compiles(const std::string& dir, const std::string& path, const std::string& defines = "") {
    // gnu89 accepts a missing return type and old-style parameter lists, and -w silences warnings,
    // so only an error makes the exit status nonzero. The defines stand outside quotes: an empty
    // string adds no argument, and "-DA" becomes one of its own.
    const std::string cmd = "cc -fsyntax-only -std=gnu89 -w " + defines + " -I '" + dir + "' '" +
                            path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Writes a file below dir, making the folders it lies in.
std::string put(const tempdir& dir, const std::string& name, const std::string& text) {
    // Folders that exist already are no error here, so several files can be put into one folder in
    // any order.
    std::filesystem::create_directories(
        std::filesystem::path(dir.path() + "/" + name).parent_path());
    return dir.write(name, text);
}

// One row of the table: what names the row in failure messages, and want leaves out the leading
// comment with the path, which is known only once the temporary folder exists. An empty defines
// means that the compiler judges the file in its default configuration alone.
struct shape {
    const char* what;
    std::string source;
    std::string want;          // the lines behind the file's name
    const char* defines = "";  // a second configuration the compiler judges the file in
};

// Shapes of old-style definitions, and the prototype of each: the text as
// cheads writes it, then, where the machine has a C compiler, the file with
// its prototypes after it as the compiler judges it (in each configuration
// its conditional lines give).
const std::vector<shape> shapes = {
    {"return type on the line above", "int\npush(v)\nint v;\n{\n\treturn v;\n}\n",
     "int push(int v);\n"},
    {"no return type", "count(n)\nlong n;\n{\n}\n", "int count(long n);\n"},
    {"pointer return, register", "char *skip(s)\nregister char *s;\n{\n\treturn s;\n}\n",
     "char *skip(char *s);\n"},
    {"declarations on the head's line",
     "#include <stdio.h>\ncount(fp) FILE *fp; {\n\treturn getc(fp);\n}\n",
     "int count(FILE *fp);\n"},
    {"several declarators, several declarations on a line, comments",
     "f(a, b, name, mode) /* four */\nint a, *b;\t/* two */\nchar *name; int mode;\n{\n}\n",
     "int f(int a, int *b, char *name, int mode);\n"},
    {"promotions",
     "f(c, s, u, h, i, fl, d, l)\nchar c; short s; unsigned char u;\n"
     "unsigned short h; short int i; float fl; double d; signed char l;\n{\n}\n",
     "int f(int c, int s, int u, int h, int i, double fl, double d, int l);\n"},
    {"no promotion through pointers and arrays", "f(p, q, l)\nchar *p; float q[]; long l;\n{\n}\n",
     "int f(char *p, float q[], long l);\n"},
    {"arrays and function pointers keep their declarators",
     "f(argv, fn, m)\nchar *argv[];\nint (*fn)();\nint m[10][20];\n{\n}\n",
     "int f(char *argv[], int (*fn)(), int m[10][20]);\n"},
    {"an undeclared parameter is int", "f(a, b)\nchar *b;\n{\n}\n", "int f(int a, char *b);\n"},
    {"register alone is int", "f(a)\nregister a;\n{\n}\n", "int f(int a);\n"},
    {"no parameters", "int depth()\n{\n\treturn 0;\n}\n", "int depth(void);\n"},
    {"a narrow typedef of the file, through another",
     "typedef unsigned char xchar;\ntypedef xchar flag;\nf(x, g)\nxchar x; flag g;\n{\n}\n",
     "int f(int x, int g);\n"},
    {"a #defined type and a float typedef",
     "#define CARD unsigned short\ntypedef float real;\nf(c, r)\nCARD c; real r;\n{\n}\n",
     "int f(int c, double r);\n"},
    {"a system's narrow name", "#include <sys/types.h>\nf(c, n)\nu_char c; u_long n;\n{\n}\n",
     "int f(int c, u_long n);\n"},
    {"a storage class and a structure on the line above",
     "struct node { int v; };\nstatic struct node *\nfind(n)\nstruct node *n;\n{\n\treturn n;\n}\n",
     "static struct node *find(struct node *n);\n"},
    {"the pointer on the head's line", "char\n*dup(s)\nchar *s;\n{\n\treturn s;\n}\n",
     "char *dup(char *s);\n"},
    {"structures, unions and enums by value",
     "struct pt { int x; };\nenum color { RED };\nf(p, c)\nstruct pt p; enum color c;\n{\n}\n",
     "int f(struct pt p, enum color c);\n"},
    {"new style is copied, never promoted",
     "int add(int a, char c)\n{\n\treturn a + c;\n}\n"
     "int none(void)\n{\n\treturn 0;\n}\n",
     "int add(int a, char c);\nint none(void);\n"},
    {"a statement in a body", "int x;\nf()\n{\n\tg(x)\n\t;\n}\n",
     "int f(void);\n/* g(x): not a definition */\n"},
    {"a function-like macro in the head",
     "#define DEFUN(n, a) int n(a)\nDEFUN(f, x)\nint x;\n{\n\treturn x;\n}\n",
     "/* DEFUN(f, x): a macro in its head */\n"},
    {"a preprocessor line among the declarations",
     "f(a)\n#ifdef WIDE\nlong a;\n#else\nint a;\n#endif\n{\n}\n",
     "/* f(a): a preprocessor line among its declarations */\n"},
    {"a structure defined in a declaration", "f(z)\nstruct { double x, y; } z;\n{\n}\n",
     "/* f(z): a structure defined in its declarations */\n"},
    {"a head in a comment before its definition",
     "/*\n * usage(code)\n */\nusage(code)\nint code;\n{\n}\n", "int usage(int code);\n"},
    {"a head on the file's last line, with no end of line", "#define M \\\nlast(a)",
     "/* last(a): not a definition */\n"},
    {"an indented conditional whose comment a backslash goes on with",
     "  #ifdef A // one \\\n still the comment\nf() {\n}\n#endif\n",
     "#ifdef A\nint f(void);\n#endif\n", "-DA"},
    {"the return type above conditional lines that choose the head",
     "void\n#ifdef KR\nf(q)\n\tint q;\n#else\nf(int q)\n#endif\n{\n}\n",
     "#ifdef KR\nvoid f(int q);\n#endif\n", "-DKR"},
    {"a macro that stands for void, or for nothing",
     "#ifdef KR\n#define Void /* void */\n#else\n#define Void void\n#endif\nstatic void\n"
     "none(Void)\n{\n}\n",
     "static void none(void);\n", "-DKR"},
    {"two definitions in two branches",
     "#ifdef A\nf(a) char a; {\n}\n#else\nf(a) long a; {\n}\n#endif\n",
     "#ifdef A\nint f(int a);\n#else\nint f(long a);\n#endif\n", "-DA"},
    {"nested blocks, a branch with no head, #elif",
     "#if defined(A) /* one */\n#ifndef B\ng(c) char c; {\n}\n#endif\nint x;\n#elif C\n#else\n"
     "h(c) short c; {\n}\n#endif\nk() {\n}\n",
     "#if defined(A)\n#ifndef B\nint g(int c);\n#endif\n#elif C\n#else\nint h(int c);\n#endif\n"
     "int k(void);\n",
     "-DA"},
};

TEST(Prototypes, EveryShapeGetsTheTypesItsDefinitionGivesAndTheCompilerAcceptsThem) {
    tempdir dir;
    for (const shape& s : shapes) {
        // Every failure in this round then carries the shape's name, which the shared file name
        // x.c would not tell.
        SCOPED_TRACE(s.what);
        const std::string path = dir.write("x.c", s.source);
        const std::string got = prototypes(path);
        EXPECT_EQ("/* " + path + " */\n" + s.want, got);
        // The text has been compared by now; only the compiler's part is left out, and the skip
        // after the loop reports that.
        if (!have_compiler()) continue;
        // The source has to compile alone first, so that a refusal of judged.c points at the
        // prototypes.
        EXPECT_TRUE(compiles(dir.path(), path)) << "the shape itself";
        // The prototypes follow the definitions they describe, so a mismatch is a conflict of
        // types: after "f(c) char c;" the compiler wants int f(int c), the promoted type. No
        // newline is added between the two. The shape that ends in "last(a)" without one gets the
        // path's comment on the last line of its macro, where it does no harm.
        const std::string judged = dir.write("judged.c", s.source + got);
        EXPECT_TRUE(compiles(dir.path(), judged));
        // Conditional lines hide one branch from each run. For the shape with two definitions of
        // f, the run above sees the long parameter under #else, and the run with -DA sees the char
        // one, whose prototype says int.
        if (*s.defines != '\0') {
            EXPECT_TRUE(compiles(dir.path(), judged, s.defines));
        }
    }
    if (!have_compiler()) GTEST_SKIP() << "no C compiler to judge the prototypes";
}

// What the judge must refuse, so that its yes means something.
TEST(Prototypes, TheCompilerRefusesAPrototypeThatDoesNotMatch) {
    if (!have_compiler()) GTEST_SKIP() << "no C compiler to judge the prototypes";
    tempdir dir;
    // Each source holds a definition and one prototype that disagrees with it in a single respect,
    // so an accepted one shows which kind of mistake the compiler would let through.
    const std::vector<std::string> wrong = {
        "f(c) char c; {\n}\nint f(char c);\n",      // a promotion missing
        "f(d) float d; {\n}\nint f(float d);\n",    // the same for float
        "f(a, b) int a, b; {\n}\nint f(int a);\n",  // a parameter too few
        "f(a) long a; {\n}\nint f(int a);\n",       // a wrong type
        "char *f(a) int a; {\n}\nint f(int a);\n",  // a wrong return type
    };
    for (const std::string& source : wrong)
        EXPECT_FALSE(compiles(dir.path(), dir.write("wrong.c", source))) << source;
}

TEST(Prototypes, WriteNothingForAFileWithoutHeadsAndCountAsTheFullListing) {
    tempdir dir;
    // No head here, so the expected text lacks even the comment with this file's name.
    dir.write("a.c", "int x;\n");
    // The second line has a head's shape without being a definition. It yields a comment in place
    // of a prototype, yet it counts.
    dir.write("b.c", "f(a) char a; {\n}\n * g(x)\n");
    dir.write("c.c", "h()\n{\n}\n");
    const std::string p = dir.path() + "/";
    EXPECT_EQ("/* " + p + "b.c */\nint f(int a);\n/* * g(x): not a definition */\n/* " + p +
                  "c.c */\nint h(void);\n",
              prototypes(p + "*.c", 1));
    const outcome full = runtool(dir.path(), {"-f", "*.c"});
    const outcome protos = runtool(dir.path(), {"--prototypes", "-f", "*.c"});
    // Both runs must report the same count: f(a) and * g(x) in b.c and h() in c.c make 3.
    EXPECT_EQ(full.err, protos.err);
    EXPECT_EQ("nsubs=3\n", protos.err);
    EXPECT_EQ(0, protos.status);
}

TEST(Prototypes, ANameThatCouldEndTheCommentCannot) {
    tempdir dir;
    put(dir, "a*/x.c", "f() {\n}\n");
    EXPECT_EQ("/* " + dir.path() + "/a*\\/x.c */\nint f(void);\n",
              prototypes(dir.path() + "/**/*.c"));
}

// Includes are looked for beside the file and in the folders above it up to
// the pattern's, never above it.
TEST(Prototypes, NarrowTypesComeFromTheQuotedHeadersOfTheTreeAlone) {
    tempdir dir;
    // Three headers, three ways to be found or not: h/types.h lies in top, one folder above a.c;
    // local.h lies beside a.c and leads on to more.h; outside.h lies above top, where the pattern
    // starts.
    put(dir, "top/h/types.h", "typedef char boolean;\n");
    put(dir, "top/src/local.h", "#include \"more.h\"\n");
    put(dir, "top/src/more.h", "#define xchar unsigned char\n");
    put(dir, "outside.h", "typedef short wide;\n");
    put(dir, "top/src/a.c",
        "#include \"h/types.h\"\n#include \"local.h\"\n#include \"../../outside.h\"\n"
        "f(b, x, w)\nboolean b; xchar x; wide w;\n{\n}\n");
    // boolean is a char and xchar an unsigned char, so both promote to int. wide is a short as
    // well, but its header is out of reach, so the name stays as written.
    const std::string want = "int f(int b, int x, wide w);\n";
    EXPECT_EQ("/* " + dir.path() + "/top/src/a.c */\n" + want,
              prototypes(dir.path() + "/top/**/*.c"));
    // A folder's pattern is a tree of one folder.
    const outcome run = runtool(dir.path() + "/top", {"--prototypes", "src/*.c"});
    // Now the pattern's folder is src, which puts h/types.h above the limit: boolean stays as
    // written, while xchar still becomes int through the headers beside a.c.
    EXPECT_EQ("/* src/a.c */\nint f(boolean b, int x, wide w);\n", run.out);
}

}  // namespace
