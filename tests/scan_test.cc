#include "scan/scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "helpers.h"
#include "scan/chunk.h"
#include "scan/cpu.h"
#include "scan/kernels.h"

namespace {

TEST(Headtest, DecidesEachLineByItsShape) {
    struct {
        std::string line;
        reject why;
    } cases[] = {
        {"int add(a, b)\n", reject::none},
        {"add(a, b)\n", reject::none},
        {"char *name(a)\n", reject::none},
        {"static int f(a)\n", reject::none},
        {"f(a)", reject::none},  // last line of a file, no end of line
        {"add(a, b);\n", reject::tail},
        {"#define f(x)\n", reject::hash},
        {"  #define f(x)\n", reject::prefix},
        {"/* c */ f(x)\n", reject::prefix},
        {"x) f(y)\n", reject::prefix},
        {"no parens here\n", reject::no_open},
        {"f(a, b\n", reject::no_close},
        {"   c, d)\n", reject::no_open},
        // What may follow the ')'.
        {"f(a) {\n", reject::none},
        {"f(a) /* x */\n", reject::none},
        {"f(a) int a;\n", reject::none},
        {"f(a) 1\n", reject::tail},
        {"f(a) _x\n", reject::tail},
        {"f(a),\n", reject::tail},
        {"f(a) (\n", reject::tail},
        {"f(a))\n", reject::tail},
        // The parameter list.
        {"f(int a, int b)\n", reject::none},
        {"f()\n", reject::none},
        {"f ( a , b )\n", reject::none},
        {"f(char *s)\n", reject::params},
        {"f(a[])\n", reject::params},
        {"f(g(a) b)\n", reject::params},
        {"f(a = 1)\n", reject::params},
        {"f(\"a\")\n", reject::params},
        // The first word: empty, its length, keywords in any case.
        {" * the name(x)\n", reject::none},
        {"(x)\n", reject::none},
        {"abcdefghijabcdefghij(x)\n", reject::none},
        {"abcdefghijabcdefghijk(x)\n", reject::word},
        {"abcdefghijabcdefghijabcdefghij(x)\n", reject::word},
        {"int abcdefghijabcdefghijk(x)\n", reject::none},
        {"extern f(a)\n", reject::word},
        {"If (x)\n", reject::word},
        {"WHILE (x)\n", reject::word},
        {"Return (x)\n", reject::word},
        {"sizeof(x)\n", reject::word},
        {"switch (c)\n", reject::word},
        {"for (i)\n", reject::word},
        {"case (x)\n", reject::word},
        {"if1(x)\n", reject::none},
        {"if_(x)\n", reject::none},
        {"else if (x)\n", reject::none},
        {"else if (x == 1)\n", reject::params},
        // Bytes from 128 up take the class of their low seven bits.
        {"\xa0"
         "f(a)\n",
         reject::none},
        {"\xc1\xc2(a)\n", reject::none},
        {"f(a) \xc1\n", reject::none},
        {"f(a) \xb1\n", reject::tail},
        {"f(\xdf\xb5)\n", reject::none},
        {"f\xa8"
         "a)\n",
         reject::no_open},
        {"f(a) \xfb\n", reject::tail},
        {"f(a\xaa)\n", reject::params},
        {"\xaa f(a)\n", reject::prefix},
        {"\xe9\xe6(x)\n", reject::none},  // i and f with the top bit set are no keyword
        // A NUL hides the rest of the line.
        {std::string("f(a)\0;\n", 7), reject::none},
        {std::string("f(a\0)\n", 6), reject::no_close},
    };
    for (const auto& c : cases) EXPECT_EQ(c.why, headtest(c.line.c_str())) << shown(c.line);
}

TEST(Puthead, WritesHeadsAndDeclarationsUpToTheBrace) {
    const std::string a99(99, 'a'), b200(200, 'b');
    const std::string longhead = "f(a) " + std::string(245, 'b') + "\n";
    struct {
        const char* name;
        std::string bytes;
        int full;
        std::string out;
        long long nsubs;
    } cases[] = {
        {"brace on the head", "f(a) {\n body;\n}\n", 0, "f(a) \n", 1},
        {"brace on the head, full", "f(a) {\n body;\n}\n", 1, "f(a) \n", 1},
        {"plain", "f(a)\nint a;\n{\n}\n", 0, "f(a)\n", 1},
        {"full", "f(a)\nint a;\n{\n}\n", 1, "f(a)\nint a;\n\n", 1},
        {"brace line with text", "f(a)\nint a;\n{ return a; }\n", 1, "f(a)\nint a;\n\n", 1},
        {"blank, comment and preprocessor lines", "f(a)\n\n/* x */\n#if X\nint a;\n{\n", 1,
         "f(a)\n\n/* x */\n#if X\nint a;\n\n", 1},
        // A brace in a comment ends the listing there; what follows goes back to the tests.
        {"brace in the head's comment", "f(a) /* { */\nint a;\ng(b)\n{\n", 1, "f(a) /* \ng(b)\n\n",
         2},
        {"brace in a declaration's comment", "f(a)\nint a; /* { */\ng(b)\n{\n", 1,
         "f(a)\nint a; /* \ng(b)\n\n", 2},
        // Declaration lines are read in pieces of 99 and come out whole.
        {"long declaration", "f(a)\n" + b200 + "\n{\n", 1, "f(a)\n" + b200 + "\n\n", 1},
        {"brace in the first piece", "f(a)\n{" + std::string(98, 'y') + "h(c)\n", 1,
         "f(a)\n\nh(c)\n", 2},
        {"brace in a later piece", "f(a)\n" + a99 + "{\n", 1, "f(a)\n" + a99 + "\n", 1},
        // The end of the file inside the declarations ends the output line.
        {"end before the brace", "f(a)\nint a;", 1, "f(a)\nint a;\n", 1},
        {"end after the head", "f(a)", 1, "f(a)\n", 1},
        {"end after a whole line", "f(a)\nint a;\n", 1, "f(a)\nint a;\n", 1},
        {"end of line added in plain mode", "f(a)", 0, "f(a)\n", 1},
        {"NUL in the head", std::string("f(a)\0x\n", 7), 0, "f(a)\n", 1},
        {"NUL at the end, full", std::string("f(a)\nint a;\0x", 13), 1, "f(a)\nint a;\n", 1},
        // A head cut by the bound: plain mode ends the piece, full mode writes the rest.
        {"long head, plain", longhead, 0, longhead.substr(0, 199) + "\n", 1},
        {"long head, full", longhead, 1, longhead, 1},
        {"percent signs", "f(a) /* 100% %s */\nchar *fmt; /* %d%n */\n{\n", 1,
         "f(a) /* 100% %s */\nchar *fmt; /* %d%n */\n\n", 1},
        {"ctrl-z hides what follows", "f(a)\n\x1ag(b)\n", 0, "f(a)\n", 1},
        {"crlf", "f(a)\r\nint a;\r\n{\r\n", 1, "f(a)\nint a;\n\n", 1},
        // Keywords in any case, and words a letter away from them, as the chunk
        // scan judges them (the first line of a block is judged a line at a time).
        {"keywords",
         "x\nIf (x)\nwhile(x)\nSWITCH (x)\nFor (x)\nsizeof(x)\nExtern (x)\n"
         "case (x)\nreturn (x)\nifs(x)\nwhil(x)\nreturns(x)\ncas(x)\nf(x)\n",
         0, "ifs(x)\nwhil(x)\nreturns(x)\ncas(x)\nf(x)\n", 5},
        // A carriage return within the first word is dropped before the word is judged.
        {"carriage returns in first words", "x\nif\rx(a)\ni\rf(a)\n  if\r (b)\nwhile\r\r(c) {\n", 0,
         "ifx(a)\n", 1},
        {"empty", "", 1, "", 0},
    };
    for (const auto& c : cases) {
        listed l = scanbytes(c.bytes, c.full);
        EXPECT_EQ(c.out, l.out) << c.name << "\ngot:\n" << shown(l.out);
        EXPECT_EQ(c.nsubs, l.nsubs) << c.name;
    }
}

TEST(Scanfile, AMissingFileYieldsNothing) {
    std::string out = buffered([](output::buffer& o) {
        scanner s{.full = 1, .out = o};
        auto src = std::make_unique<textreader>();
        scanfile(s, *src, "/nonexistent/t.c");
        EXPECT_EQ(0, s.nsubs);
    });
    EXPECT_EQ("", out);
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(Scanfile, EveryKernelAgreesWithTheScanALineAtATime) {
    // Texts that span several blocks, with heads and long lines about their
    // edges; a Ctrl-Z late in some of them, CRLF line ends in others; read
    // in blocks of the usual size and of the largest.
    for (std::size_t block : {read_block_size, read_block_most}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::string text = mixture(seed, 3 * block + seed * 977);
            if (seed % 4 == 0) text.insert(text.size() - 5000, 1, '\x1a');
            if (seed % 3 == 0) text = crlf(text);
            for (int full : {0, 1}) {
                listed plain = linebyline(text, full);
                for (const kernel& k : kernels()) {
                    listed fast = scanbytes(text, full, k, block);
                    ASSERT_EQ(plain.out, fast.out) << "seed " << seed << " full " << full << " "
                                                   << k.name << " block " << block;
                    ASSERT_EQ(plain.nsubs, fast.nsubs) << "seed " << seed << " full " << full;
                }
            }
        }
    }
}

TEST(Scanfile, AFullListingWrittenWhereItStandsAgreesWithTheScanALineAtATime) {
    // Declarations about the limits of a piece and of a block: lines of 98
    // and 99 characters, a '{' at the end of a piece and behind it, a NUL
    // or carriage return before and behind the '{', one as the last
    // character of the '{' line's piece and one just behind it, and the end
    // of the file in the '{' line; each placed so that it ends in the block,
    // or runs over the block's end, at several places.
    const auto x = [](std::size_t n) { return std::string(n, 'x'); };
    const std::string runs[] = {
        "f(a)\nint a;\n{\n}\n",
        "f(a)\n" + x(97) + "\n" + x(97) + "\n{\n",
        "f(a)\n" + x(98) + "\n{\n",
        "f(a)\n" + x(99) + "\n{\n",
        "f(a)\n" + x(97) + "{\n",
        "f(a)\n" + x(98) + "{\n",
        "f(a)\nint a;\n" + x(97) + "{" + x(40) + "\ng(b)\n",
        "f(a)\n" + x(97) + "{xg(b)\n{\n",
        "f(a)\nint a;\n{" + x(120) + "g(b)\n",
        "f(a)\nint a;\n{" + x(97) + "\r\n",
        "f(a)\nint a;\n{" + x(98) + "\r\ng(b)\n{\n",
        std::string("f(a)\nint\0 a;\n{\n", 15),
        std::string("f(a)\nint a;\n{\0\ng(b)\n{\n", 22),
        "f(a)\nint a;\n{ \r\ng(b)\n{\n",
        "f(a)\nint a;\r\n{\n",
        "f(a)\nint a;\n{",
        "f(a)\n\n\n{\n",
    };
    for (const std::string& run : runs) {
        for (std::size_t before : {std::size_t{0}, read_block_size - 200, read_block_size - 120,
                                   read_block_size - 20, read_block_size - 9}) {
            const std::string text = std::string(before, '\n') + run + "h(c)\n{\n";
            const listed want = linebyline(text, 1);
            for (const kernel& k : kernels()) {
                const listed got = scanbytes(text, 1, k);
                ASSERT_EQ(want.out, got.out) << shown(run) << " at " << before << " " << k.name;
                ASSERT_EQ(want.nsubs, got.nsubs) << shown(run) << " at " << before;
            }
        }
    }
}

TEST(Scanfile, EveryKernelDropsTheCarriageReturnsOfLinesAboutAChunksEdge) {
    // Lines the chains reach, with a carriage return or none, placed at
    // every offset over two chunks: each runs over a chunk's edge, ends at
    // it, or starts more than a chunk before its ')'. DOS line ends alone,
    // in heads whose line or declarations are written where they stand,
    // and their near misses: a second carriage return, one inside, a line
    // one character short of a piece, of a whole piece, and longer, and
    // lines of a whole piece that are no heads.
    const std::string pad(line_size - 7, ' ');
    const std::string lines[] = {"f(a)\r\n",
                                 "g(b) {\r\n",
                                 "h(c) /* x */\r\n",
                                 "f(a)\r\r\n",
                                 "f(a) \r \r\n",
                                 pad + "f(a)\r\n",
                                 pad + " f(a)\r\n",
                                 pad + "  f(a)\r\n",
                                 pad + "f(a);\r\n",
                                 pad + "if(a)\r\n",
                                 "int f(a)\n",
                                 "in\rt f(a) \r\n",
                                 "in\rt f(a)\n",
                                 "f(\ra)\n",
                                 "\rf(a)\n",
                                 std::string(20, ' ') + "\rk(d)\n",
                                 "g(b, c) \r{\n",
                                 "h(c)\n\r{\n",
                                 std::string(70, ' ') + "k(d)\r\n",
                                 std::string(70, ' ') + "\rk(d)\n"};
    const std::string decls[] = {"int a;\n{\n", "int a;\r\n{\r\n", "int a;\r\n\r{\r\n",
                                 "int a;\r\r\n{\n"};
    for (const std::string& line : lines) {
        for (const std::string& decl : decls) {
            for (std::size_t before = 128; before < 128 + 2 * chunk_bytes; ++before) {
                const std::string text = std::string(before, '\n') + line + decl;
                for (int full : {0, 1}) {
                    const listed want = linebyline(text, full);
                    for (const kernel& k : kernels()) {
                        const listed got = scanbytes(text, full, k);
                        ASSERT_EQ(want.out, got.out) << shown(line + decl) << " at " << before
                                                     << " full " << full << " " << k.name;
                        ASSERT_EQ(want.nsubs, got.nsubs) << shown(line + decl) << " at " << before;
                    }
                }
            }
        }
    }
}

TEST(Scanfile, EveryKernelJudgesTheLongLinesOfDosTextPieceByPiece) {
    // Lines of many pieces with a DOS line end, and a head's shape in a
    // later piece, or across two; a carriage return inside one moves where
    // the pieces behind it end.
    const auto x = [](std::size_t n) { return std::string(n, 'x'); };
    const std::size_t piece = line_size - 1;
    const std::string lines[] = {
        x(2 * piece) + "f(a)\r\n",       x(2 * piece - 2) + "f(a)\r\n",
        x(5000) + " f(a)\r\n",           x(piece - 1) + "\r" + x(piece) + "f(a)\r\n",
        x(3 * piece) + "\rf(a)\r\n",     x(piece) + "(a)\r\n" + x(2 * piece) + "\r\n",
        x(4 * piece + 7) + "(b, c)\r\n",
    };
    for (const std::string& line : lines) {
        for (std::size_t before = 0; before < chunk_bytes; before += 7) {
            const std::string text = std::string(before, '\n') + line + "int a;\r\n{\r\n";
            for (int full : {0, 1}) {
                const listed want = linebyline(text, full);
                for (const kernel& k : kernels()) {
                    const listed got = scanbytes(text, full, k);
                    ASSERT_EQ(want.out, got.out) << line.size() << " bytes at " << before
                                                 << " full " << full << " " << k.name;
                    ASSERT_EQ(want.nsubs, got.nsubs) << line.size() << " bytes at " << before;
                }
            }
        }
    }
}

TEST(Scanfile, EveryKernelTurnsDownWhereTheyStandThePiecesThatCannotBeHeadsAndNoNearMiss) {
    // Pieces of long lines that the chains turn down without a copy: a '#'
    // first, a ';' or '=' before the '(', a byte between the parentheses
    // that no parameter list holds, a ';' behind the ')', no '(' at all; and
    // their near misses, which are heads or must be judged whole: a ')' that
    // ends the piece whatever follows it, a NUL behind the ')' or before
    // the '(', a carriage return inside, a DOS line end, a '(' as the last
    // byte. Each is a line's first piece, its text at the piece's start or
    // at its end, its second piece, and the one piece of a long line, the
    // longest such among them, at every offset over two chunks; then the short lines whose '{' or
    // NUL cuts what is written.
    const std::size_t piece = line_size - 1;
    const std::string texts[] = {
        "#f(a)",
        "f(a);",
        "x = f(a)",
        "x; f(a)",
        "f(char *p)",
        "f(a, b) (c)",
        "f(a) = g(b)",
        "f[2]",
        "f(a)",
        "f(a) {",
        "f(a, b) /*",
        "  f (a) int x",
        "f(a)\r",
        "f(a);\r",
        "f(\ra)",
        "f\r(a);",
        std::string("f(a)\0;", 6),
        std::string("f\0(a)", 5),
        "x(",
        "g(b) x {",
        std::string("g(b) x\0 {", 9),
        std::string("g(b) x { \0", 10),
    };
    const auto fill = [&](const std::string& t, bool end) {
        const std::string blanks(piece - std::min(piece, t.size()), ' ');
        return end ? blanks + t : t + blanks;
    };
    for (const std::string& t : texts) {
        const std::string lines[] = {
            fill(t, false) + "y(b)\n",          fill(t, true) + ";y(b)\n",
            std::string(piece, 'x') + t + "\n", std::string(130, ' ') + t + "\n",
            fill(t, true).substr(1) + "\n",     t + "\n"};
        for (const std::string& line : lines) {
            for (std::size_t before = 0; before < 2 * chunk_bytes; ++before) {
                const std::string text = std::string(before, '\n') + line + "int a;\n{\n";
                for (int full : {0, 1}) {
                    const listed want = linebyline(text, full);
                    for (const kernel& k : kernels()) {
                        const listed got = scanbytes(text, full, k);
                        ASSERT_EQ(want.out, got.out)
                            << shown(line) << " at " << before << " full " << full << " " << k.name;
                        ASSERT_EQ(want.nsubs, got.nsubs) << shown(line) << " at " << before;
                    }
                }
            }
        }
    }
}

TEST(Scanfile, EveryKernelEndsTheTextAtACtrlZWhereverItStands) {
    // A Ctrl-Z at every place of a text of heads, lines the chains reach, a
    // line of many pieces, declarations longer than a few chunks, and a
    // stretch of lines that none of that interrupts, with heads behind it;
    // read in blocks of the usual size, in blocks that end in that stretch,
    // and in short ones, whose ends fall all over the text.
    const auto lines = [](std::size_t n, const std::string& line) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += line;
        return text;
    };
    const std::string base =
        "f(a)\nint a;\n{\n" + lines(100, "int a;\n") + "p(g)\nlong g;\n{\n}\nif (x)\nr(i)\n" +
        lines(5, std::string(98, 'y') + "\n") + "{\ng(b, c)\nchar *b;\nint c;\n{\n" +
        std::string(150, ' ') + "h(d)\nk(e)\r\nint e;\r\n{\n" + std::string(600, 'x') +
        "(m)\nn(f) { }\nq(h)\n";
    for (std::size_t before : {std::size_t{0}, std::size_t{100}}) {
        const std::string text = std::string(before, '\n') + base;
        for (std::size_t z = before; z <= text.size(); ++z) {
            const std::string cut = text.substr(0, z) + '\x1a' + text.substr(z);
            for (int full : {0, 1}) {
                const listed want = linebyline(text.substr(0, z), full);
                for (const kernel& k : kernels()) {
                    for (std::size_t block : {read_block_size, std::size_t{600}, std::size_t{67}}) {
                        const listed got = scanbytes(cut, full, k, block);
                        ASSERT_EQ(want.out, got.out) << "Ctrl-Z at " << z << " full " << full << " "
                                                     << k.name << " block " << block;
                        ASSERT_EQ(want.nsubs, got.nsubs) << "Ctrl-Z at " << z;
                    }
                }
            }
        }
    }
}

TEST(Kernels, TheFastestKernelTheProcessorRunsIsTheLastAndTheChosen) {
#if CHEADS_KERNEL_AVX512
    const char* fastest = cpu::has_avx512vbmi() ? "avx512" : cpu::has_avx2() ? "avx2" : "portable";
#elif CHEADS_KERNEL_NEON
    const char* fastest = "neon";
#else
    const char* fastest = "portable";
#endif
    EXPECT_STREQ(fastest, kernels().back().name);
    if (std::getenv(kernel_variable) == nullptr) {
        EXPECT_EQ(&kernels().back(), &chosen_kernel());
    }
    EXPECT_EQ(nullptr, refused_kernel());
}

TEST(Kernels, EveryKernelMarksEveryByteAsItsClassesSay) {
    // Every byte value in every position of a chunk, and random chunks.
    std::mt19937 gen(7);
    for (int round = 0; round < 4096; ++round) {
        alignas(chunk_bytes) char chunk[chunk_bytes];
        for (std::size_t i = 0; i < chunk_bytes; ++i)
            chunk[i] = static_cast<char>(round < 256 ? (round + i * 37) % 256 : gen());
        // The class marks, and the ')' that the next byte may follow or that
        // ends the chunk.
        std::uint64_t want[6] = {}, shut = 0;
        for (std::size_t i = 0; i < chunk_bytes; ++i) {
            for (int m = 0; m < 6; ++m)
                if (marks::table[static_cast<unsigned char>(chunk[i])] >> m & 1)
                    want[m] |= std::uint64_t{1} << i;
            if (chunk[i] == ')' &&
                (i + 1 == chunk_bytes ||
                 marks::table[static_cast<unsigned char>(chunk[i + 1])] & marks::follow))
                shut |= std::uint64_t{1} << i;
        }
        for (const kernel& k : kernels()) {
            chunkmarks got = k.classify(chunk);
            EXPECT_EQ(want[0], got.nl) << k.name << round;
            EXPECT_EQ(want[1], got.open) << k.name << round;
            EXPECT_EQ(want[2], got.pre) << k.name << round;
            EXPECT_EQ(want[4], got.par) << k.name << round;
            ASSERT_EQ(shut, got.shut) << k.name << round;
        }
    }
}

}  // namespace
