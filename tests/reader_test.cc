#include "scan/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

using lines = std::vector<std::string>;

// Every line nextline yields for bytes, NUL bytes included.
lines pieces(const std::string& bytes, std::size_t bound) {
    int fd = memfile(bytes);
    auto src = std::make_unique<textreader>(fd);
    std::vector<char> buf(bound);
    lines got;
    while (std::size_t n = nextline(*src, buf.data(), bound)) {
        EXPECT_EQ('\0', buf[n]);
        got.emplace_back(buf.data(), n);
    }
    EXPECT_EQ(0u, nextline(*src, buf.data(), bound)) << "the end must stay the end";
    close(fd);
    return got;
}

TEST(Nextline, AppliesTheTextRules) {
    struct {
        const char* name;
        std::string bytes;
        lines expected;
    } cases[] = {
        {"empty", "", {}},
        {"plain", "a\nb\n", {"a\n", "b\n"}},
        {"no final newline", "a\nb", {"a\n", "b"}},
        {"crlf", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"cr inside", "ab\rcd\n", {"abcd\n"}},
        {"cr runs", "\r\r\n\r", {"\n"}},
        {"ctrl-z",
         "a\nb\x1a"
         "c\nd\n",
         {"a\n", "b"}},
        {"ctrl-z first",
         "\x1a"
         "a\n",
         {}},
        {"nul kept", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {"blank lines", "\n\n", {"\n", "\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, pieces(c.bytes, 200)) << c.name;
}

TEST(Nextline, CutsLinesAtTheBound) {
    const std::string a199(199, 'a'), a198(198, 'a'), a99(99, 'a');
    EXPECT_EQ((lines{a198 + "\n"}), pieces(a198 + "\n", 200));
    EXPECT_EQ((lines{a199, "\n"}), pieces(a199 + "\n", 200));
    EXPECT_EQ((lines{a199, "bb\n"}), pieces(a199 + "bb\n", 200));
    EXPECT_EQ((lines{a99, a99, "a\n"}), pieces(a199 + "\n", 100));
    // A carriage return does not take a place in the piece.
    EXPECT_EQ((lines{a199, "\n"}), pieces(a199 + "\r\n", 200));
    EXPECT_EQ((lines{a199, "\n"}),
              pieces(a199.substr(0, 100) + "\r" + a199.substr(100) + "\n", 200));
    // Carriage returns alone make one long line, delivered in pieces.
    std::string crs, joined;
    for (int i = 0; i < 100; ++i) {
        crs += "abc\r";
        joined += "abc";
    }
    EXPECT_EQ((lines{joined.substr(0, 199), joined.substr(199)}), pieces(crs, 200));
}

TEST(Nextline, ReadsAcrossBlockBoundaries) {
    // Lines of every length from 0 to 250 with carriage returns sprinkled in,
    // long enough to cross several blocks.
    std::string bytes, text;
    for (int round = 0; bytes.size() < 3 * read_block_size; ++round) {
        for (int len = 0; len <= 250; ++len) {
            for (int i = 0; i < len; ++i) {
                char c = static_cast<char>('a' + (i + round) % 26);
                bytes += c;
                text += c;
                if ((i + len) % 37 == 0) bytes += '\r';
            }
            bytes += "\r\n";
            text += '\n';
        }
    }
    lines expected;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        std::size_t len = std::min<std::size_t>(nl + 1 - at, 199);
        expected.push_back(text.substr(at, len));
        at += len;
    }
    EXPECT_EQ(expected, pieces(bytes, 200));
}

// Reads the file at path line by line, calling between after the first line.
std::string readall(const std::string& path, const std::function<void()>& between) {
    int fd = open(path.c_str(), O_RDONLY);
    auto src = std::make_unique<textreader>(fd);
    char line[200];
    std::string text;
    for (bool first = true; std::size_t n = nextline(*src, line, sizeof line); first = false) {
        text.append(line, n);
        if (first) between();
    }
    close(fd);
    return text;
}

#ifndef _WIN32
// A file open for reading cannot be cut short on Windows.
TEST(Reader, AFileThatShrinksWhileReadEndsWhereItsDataEnds) {
    tempdir dir;
    std::string unit = "0123456789abcdef\n";
    std::string path = dir.path() + "/t.c";
    repeat(path, unit, 100000);
    const std::size_t keep = 2 * read_block_size + 5;
    std::string text = readall(path, [&] { ASSERT_EQ(0, truncate(path.c_str(), keep)); });
    std::string whole;
    for (int i = 0; i < 100000; ++i) whole += unit;
    EXPECT_EQ(whole.substr(0, keep), text);
}
#endif

TEST(Reader, AFileThatGrowsWhileReadIsReadToItsNewEnd) {
    tempdir dir;
    std::string path = dir.write("t.c", "first\n");
    std::string text = readall(path, [&] { std::ofstream(path, std::ios::app) << "second\n"; });
    // The first block held all there was; the growth comes with the next read.
    EXPECT_EQ("first\nsecond\n", text);
}

}  // namespace
