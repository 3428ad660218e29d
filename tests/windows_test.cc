// The rules of the Windows program: drives, '\' written, attributes,
// case-blind matching, device names, long paths, any letters in names, CR LF
// on both streams, failed writes and a reader that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/dofiles.h"
#include "driver/run.h"
#include "files/search.h"
#include "helpers.h"
#include "os/os.h"

namespace {

// Converts UTF-8 to UTF-16 in two calls, the first of which only measures. The length -1 means up
// to the NUL, so n counts the NUL as well and the last resize takes it off; an empty string gives
// n = 1 and comes back empty.
std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

// The text with every CR LF read as LF, and whether it held a bare LF.
std::string unix_lines(const std::string& text, bool* bare = nullptr) {
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays in the text and would show
        // up in a comparison.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // Looks back in text and not in s, where the CR has already been left out. The flag is
        // only ever set to true, so the caller has to start it at false.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r') && bare != nullptr) *bare = true;
        s += text[i];
    }
    return s;
}

// A run whose streams are read back with CR LF as LF.
outcome run(const std::string& dir, const std::vector<std::string>& args) {
    outcome o = runtool(dir, args);
    o.out = unix_lines(o.out);
    o.err = unix_lines(o.err);
    return o;
}

// Each test starts with two files of one head each, so "*.c" gives nsubs=2 unless the test adds or
// filters files. util.c has its type on a line of its own, which the listing leaves out.
class Windows : public ::testing::Test {
   protected:
    void SetUp() override {
        dir.write("main.c", "main(argc, argv)\nint argc;\n{\n");
        dir.write("util.c", "int\nput(c)\n{\n");
    }
    tempdir dir;
};

TEST_F(Windows, BothStreamsEndTheirLinesWithCrLf) {
    // Calls runtool directly, since run would turn the CR LF under test into LF.
    outcome raw = runtool(dir.path(), {"-f", "*.c"});
    bool bare = false;
    EXPECT_EQ(pad + "main.c\nmain(argc, argv)\nint argc;\n\n/**/\n" + pad + "util.c\nput(c)\n\n",
              unix_lines(raw.out, &bare));
    EXPECT_FALSE(bare) << shown(raw.out);
    EXPECT_EQ("nsubs=2\r\n", raw.err);
    EXPECT_EQ(0, raw.status);
}

TEST_F(Windows, TheProgramExpandsTheLiteralPatternItself) {
    // Expanded before the program started, "*.c" would arrive as main.c
    // util.c, and only util.c would be listed.
    EXPECT_EQ(pad + "main.c\nmain(argc, argv)\n" + pad + "util.c\nput(c)\n",
              run(dir.path(), {"*.c"}).out);
}

TEST_F(Windows, PrefixesAreWrittenWithABackslashOrAsTheDriveHasThem) {
    CreateDirectoryW(wide(dir.path() + "\\src").c_str(), nullptr);
    dir.write("src\\lib.c", "lib(x)\n");
    // A drive with no backslash after it means the current folder on that drive, which for the run
    // is the test's folder.
    const std::string drive = dir.path().substr(0, 2);  // "C:"
    const std::string lib = "lib(x)\n";
    struct {
        std::string pattern, listed;
    } cases[] = {
        {"src/*.c", "src\\lib.c"},
        {"src\\*.c", "src\\lib.c"},
        {"src\\..\\src/l?b.c", "src\\..\\src\\lib.c"},
        {drive + "*.c", drive + "main.c"},
        {dir.path() + "/src/*.c", dir.path() + "/src\\lib.c"},
    };
    for (const auto& c : cases) {
        outcome got = run(dir.path(), {c.pattern});
        // Compares just the first banner, as some patterns match more files than the one named. A
        // separator typed before the last one stays as typed, while the last is written as a
        // backslash: "src\\..\\src/l?b.c" lists "src\\..\\src\\lib.c".
        EXPECT_EQ(pad + c.listed + "\n", got.out.substr(0, pad.size() + c.listed.size() + 1))
            << c.pattern;
        EXPECT_EQ(0, got.status) << c.pattern;
    }
    // A missing drive or folder is treated like a pattern that matches nothing: an empty listing,
    // a count of 0 and status 0.
    for (const char* nowhere : {"q:*.c", "q:\\src\\*.c", "missing\\*.c"}) {
        outcome got = run(dir.path(), {nowhere});
        EXPECT_EQ("", got.out) << nowhere;
        EXPECT_EQ("nsubs=0\n", got.err) << nowhere;
        EXPECT_EQ(0, got.status) << nowhere;
    }
}

TEST_F(Windows, OrdinaryFilesAreThoseNotHiddenNorSystem) {
    struct {
        const char* name;
        DWORD attributes;
        bool listed;
    } cases[] = {
        {"hidden.c", FILE_ATTRIBUTE_HIDDEN, false},    {"system.c", FILE_ATTRIBUTE_SYSTEM, false},
        {"readonly.c", FILE_ATTRIBUTE_READONLY, true}, {"archive.c", FILE_ATTRIBUTE_ARCHIVE, true},
        {".dot.c", FILE_ATTRIBUTE_ARCHIVE, true},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, "f(a)\n");
        // Attributes are set after the file is written, because a read-only file could not then be
        // opened for writing.
        ASSERT_TRUE(SetFileAttributesW(wide(path).c_str(), c.attributes)) << c.name;
    }
    // A folder whose name fits the pattern must not be taken for a file.
    CreateDirectoryW(wide(dir.path() + "\\folder.c").c_str(), nullptr);
    outcome got = run(dir.path(), {"*.c"});
    for (const auto& c : cases)
        EXPECT_EQ(c.listed, got.out.find(pad + c.name + "\n") != std::string::npos) << c.name;
    EXPECT_EQ(std::string::npos, got.out.find("folder.c"));
    // Windows refuses to delete a read-only file, so the attributes are reset before the test's
    // folder is removed.
    for (const auto& c : cases)
        SetFileAttributesW(wide(dir.path() + "\\" + c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Windows, ATreeEntersNoFolderHiddenSystemOrDottedAndWritesTheBackslash) {
    for (const char* d : {"src", "src\\lib", "src\\hidden", "src\\system", "src\\.dot"})
        ASSERT_TRUE(CreateDirectoryW(wide(dir.path() + "\\" + d).c_str(), nullptr)) << d;
    dir.write("src\\top.c", "top(a)\n");
    dir.write("src\\lib\\lib.c", "lib(b)\n");
    for (const char* d : {"hidden", "system", ".dot"})
        dir.write(std::string("src\\") + d + "\\in.c", "in(c)\n");
    ASSERT_TRUE(
        SetFileAttributesW(wide(dir.path() + "\\src\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(
        SetFileAttributesW(wide(dir.path() + "\\src\\system").c_str(), FILE_ATTRIBUTE_SYSTEM));
    for (const char* pattern : {"src\\**\\*.c", "src/**/*"}) {
        outcome got = run(dir.path(), {pattern});
        EXPECT_EQ(pad + "src\\top.c\ntop(a)\n" + pad + "src\\lib\\lib.c\nlib(b)\n", got.out)
            << pattern;
        EXPECT_EQ("nsubs=2\n", got.err) << pattern;
        EXPECT_EQ(0, got.status) << pattern;
    }
}

TEST_F(Windows, PrototypesFindTheHeadersOfTheTreeByEitherSeparator) {
    for (const char* d : {"src", "src\\h"})
        ASSERT_TRUE(CreateDirectoryW(wide(dir.path() + "\\" + d).c_str(), nullptr)) << d;
    dir.write("src\\h\\types.h", "typedef unsigned char byte;\r\n");
    dir.write("src\\a.c",
              "#include \"h\\types.h\"\r\n#include \"h/types.h\"\r\nchar *\r\nput(b, s)\r\n"
              "byte b; char *s;\r\n{\r\n}\r\n");
    outcome got = run(dir.path(), {"--prototypes", "src\\**\\*.c"});
    EXPECT_EQ("/* src\\a.c */\nchar *put(int b, char *s);\n", got.out);
    EXPECT_EQ("nsubs=1\n", got.err);
    EXPECT_EQ(0, got.status);
}

// Matching ignores case but sorting does not: 'Z' is 0x5A and 'm' is 0x6D, so Zeta.c comes before
// main.c.
TEST_F(Windows, LettersMatchInEitherCaseAndNamesSortByTheirBytes) {
    dir.write("Zeta.c", "z(a)\n");
    struct {
        const char* pattern;
        std::string listed;
    } cases[] = {
        {"*.C", pad + "Zeta.c\n" + pad + "main.c\n" + pad + "util.c\n"},
        {"MAIN.c", pad + "main.c\n"},
        {"m?IN.*", pad + "main.c\n"},
    };
    for (const auto& c : cases) {
        std::string got = run(dir.path(), {"-x", c.pattern}).out;
        std::string banners;
        // Picks out the banner lines alone, each from its pad to its line end, so that the heads
        // between them don't matter. Going on from end keeps the same banner from being found
        // twice.
        for (std::size_t at = 0; (at = got.find(pad, at)) != std::string::npos;) {
            std::size_t end = got.find('\n', at);
            banners += got.substr(at, end + 1 - at);
            at = end;
        }
        EXPECT_EQ(c.listed, banners) << c.pattern;
    }
}

TEST_F(Windows, DeviceNamesAreTheFilesOfThatName) {
    const char* names[] = {"aux.h", "com1.c", "con.c", "nul.c"};
    for (const char* name : names) {
        std::wstring path = L"\\\\?\\" + wide(dir.path() + "\\" + name);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << name;
        DWORD put = 0;
        WriteFile(h, "dev(x)\n", 7, &put, nullptr);
        CloseHandle(h);
    }
    outcome got = run(dir.path(), {"*.*"});
    for (const char* name : names)
        EXPECT_NE(std::string::npos, got.out.find(pad + name + "\ndev(x)\n")) << name;
    // Four files with device names plus main.c and util.c, with one head each.
    EXPECT_EQ("nsubs=6\n", got.err);
}

TEST_F(Windows, NamesInAnyLettersAreListedAndRead) {
    // Some literals are split before an e because a hex escape takes in every hex digit that
    // follows: "\x9fe" would be read as one number.
    const std::string names[] = {"\xce\xb1\xce\xb2\xce\xb3.c", "\xe4\xb8\xad\xe6\x96\x87.c",
                                 "\xf0\x9f\x98\x80.c",
                                 "gr\xc3\xb6\xc3\x9f"
                                 "e.c"};
    for (const std::string& n : names) dir.write(n, "f(a)\n");
    outcome got = run(dir.path(), {"*.c"});
    // In the byte order of their UTF-8 names.
    std::string want = pad +
                       "gr\xc3\xb6\xc3\x9f"
                       "e.c\nf(a)\n" +
                       pad + "main.c\nmain(argc, argv)\n" + pad + "util.c\nput(c)\n" + pad +
                       names[0] + "\nf(a)\n" + pad + names[1] + "\nf(a)\n" + pad + names[2] +
                       "\nf(a)\n";
    EXPECT_EQ(want, got.out) << shown(got.out);
    // The pattern itself holds a letter outside ASCII, so arguments have to reach the program as
    // UTF-8 too.
    EXPECT_EQ(pad + names[0] + "\nf(a)\n", run(dir.path(), {"\xce\xb1*.c"}).out);
}

TEST(WindowsNames, TheNameAreaCountsTheirUtf8Bytes) {
    // "α" takes two bytes in UTF-8 and one unit in UTF-16: each name
    // and its NUL take 6 bytes, so with 66 kept free behind each, five fit in
    // 100 bytes (six would, counted in UTF-16).
    tempdir dir;
    for (int i = 0; i < 8; ++i) dir.write("\xce\xb1" + std::to_string(i) + ".c", "");
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    // A bare "*.c" is looked up in the current folder, which belongs to the whole process and so
    // is put back right after expand, before an ASSERT can leave the test.
    ASSERT_TRUE(SetCurrentDirectoryW(wide(dir.path()).c_str()));
    // The fifth name starts at byte 24 and needs 24 + 6 + 66 = 96 bytes, which fit. The sixth
    // would need 30 + 6 + 66 = 102. Counted as 5 units a name, it would need 25 + 5 + 66 = 96 and
    // be let in.
    char area[100];
    int count = expand("*.c", area, sizeof area);
    SetCurrentDirectoryW(here);
    ASSERT_EQ(5, count);
    // Five names of 6 bytes make 30, and one more NUL ends the list. The length is given because a
    // string built without it would stop at the first NUL.
    EXPECT_EQ(std::string("\xce\xb1"
                          "0.c\0\xce\xb1"
                          "1.c\0\xce\xb1"
                          "2.c\0\xce\xb1"
                          "3.c\0\xce\xb1"
                          "4.c\0\0",
                          31),
              std::string(area, 31));
}

TEST(WindowsPaths, AFolderPathLongerThan260CharactersIsListed) {
    tempdir dir;
    std::string folder = dir.path();
    while (folder.size() < 300) {
        folder += "\\" + std::string(40, 'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide(folder)).c_str(), nullptr));
    }
    std::wstring file = L"\\\\?\\" + wide(folder + "\\deep.c");
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD put = 0;
    WriteFile(h, "deep(x)\n", 8, &put, nullptr);
    CloseHandle(h);
    char names[names_size];
    ASSERT_EQ(1, expand((folder + "\\*.c").c_str(), names, sizeof names));
    EXPECT_EQ(folder + "\\deep.c", std::string(names));
    long long nsubs = 0;
    std::string out = captured([&](output::stream& s) {
        nsubs = listfiles({0, 0}, s, names, {1, 1 << 16});
    });
    EXPECT_EQ(pad + folder + "\\deep.c\ndeep(x)\n", out);
    EXPECT_EQ(1, nsubs);
}

TEST_F(Windows, AFailedWriteIsReportedWithTheSystemsText) {
    // A listing into a file opened for reading only.
    std::string path = dir.write("out.txt", "");
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // From here the descriptor owns the handle, so closing fd closes both and h must not be closed
    // by itself.
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    outcome got = runtool(dir.path(), {"*.c"}, {.path = "", .fd = fd});
    os::close_file(fd);
    // The failed write does not stop the count: nsubs is still reported in full, and the error
    // follows on a line of its own with status 1.
    EXPECT_EQ("nsubs=2\r\ncheads: write error: " +
                  std::string(os::error_text(ERROR_ACCESS_DENIED)) + "\r\n",
              got.err);
    EXPECT_EQ(1, got.status);
    // System messages normally end in a line break, which would split the report, so error_text
    // has to return them without it.
    EXPECT_EQ(std::string::npos,
              std::string(os::error_text(ERROR_ACCESS_DENIED)).find_first_of("\r\n"));
}

TEST_F(Windows, AReaderThatGoesAwayEndsTheRunAtOnce) {
    // 200000 lines of 5 bytes make a listing of about a million bytes, far more than the small
    // pipe holds, so the tool is still writing when the reader leaves.
    repeat(dir.path() + "\\big.c", "f(a)\n", 200000);
    HANDLE rd, wr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 1 << 12));
    int outfd = _open_osfhandle(reinterpret_cast<intptr_t>(wr), _O_WRONLY);
    int errfd = memfile();
    int pid = starttool(dir.path(), {"*.c"}, outfd, errfd);
    os::close_file(outfd);
    char buf[64];
    DWORD got = 0;
    // Waits for the first bytes, so that the pipe breaks in the middle of the listing and not
    // before it starts.
    ReadFile(rd, buf, sizeof buf, &got, nullptr);
    CloseHandle(rd);
    // Waits for the tool to end before reading errfd. The status is 1, but neither a count nor an
    // error is written, unlike after other failed writes.
    EXPECT_EQ(1, waittool(pid).status);
    EXPECT_EQ("", contents(errfd));
    os::close_file(errfd);
}

TEST_F(Windows, AFileTheDateFilterCannotOpenIsListedWithoutHeads) {
    const std::string locked = dir.write("locked.c", "g(b)\n{\n");
    setmtime(dir.path() + "\\main.c", utc(1980, 6, 1));
    // Old enough for the filter to skip, as it skips main.c, but the lock keeps its stamp from
    // being read. It therefore keeps its banner and adds nothing to the count, which comes from
    // util.c alone.
    setmtime(locked, utc(1980, 6, 1));
    setmtime(dir.path() + "\\util.c", utc(2005, 6, 1));
    // Held open and shared with no one: no other open can read it.
    HANDLE h = CreateFileW(wide(locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    outcome got = run(dir.path(), {"-f", "-d850315", "*.c"});
    // The lock has to last until the run is over, so the handle is closed only here.
    CloseHandle(h);
    EXPECT_EQ(pad + "locked.c\n/**/\n" + pad + "util.c\nput(c)\n\n", got.out);
    EXPECT_EQ("nsubs=1\n", got.err);
    EXPECT_EQ(0, got.status);
}

// The output file fits the pattern too. It is named on the error stream and left out, the other
// two are still counted, and the status stays 0.
TEST_F(Windows, TheListingsOwnFileIsLeftOut) {
    std::string path = dir.write("zz.c", "");
    int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY);
    outcome got = runtool(dir.path(), {"*.c"}, {.path = "", .fd = fd});
    os::close_file(fd);
    EXPECT_EQ("nsubs=2\r\ncheads: zz.c: input file is also the output\r\n", got.err);
    EXPECT_EQ(0, got.status);
}

TEST_F(Windows, AFailedCloseOfTheListingIsAWriteError) {
    int (*const saved)(int) = os::close_call;
    // Really closes the descriptor and then reports a full disk, so the failure is simulated
    // without leaking the file.
    os::close_call = [](int fd) {
        os::close_file(fd);
        return static_cast<int>(ERROR_DISK_FULL);
    };
    const std::string pattern = dir.path() + "\\*.c";
    const char* argv[] = {"cheads", pattern.c_str()};
    int errfd = memfile();
    // Runs the tool inside this process, because a child process would not see the replaced
    // close_call.
    EXPECT_EQ(1, runcheads(2, argv, memfile(), errfd));
    EXPECT_EQ(
        "nsubs=2\r\ncheads: write error: " + std::string(os::error_text(ERROR_DISK_FULL)) + "\r\n",
        contents(errfd));
    os::close_file(errfd);
    // close_call is shared by the whole process. The checks above are EXPECTs, which carry on
    // after a failure, so this line is still reached.
    os::close_call = saved;
}

TEST(WindowsWalk, TheListingIsTheSameOnAnyNumberOfThreads) {
    tempdir dir;
    for (unsigned i = 0; i < 16; ++i)
        dir.write("f" + std::to_string(100 + i) + ".c", mixture(i, (i * 7919) % 150000));
    char names[names_size];
    ASSERT_EQ(16, expand((dir.path() + "\\*.c").c_str(), names, sizeof names));
    auto listed = [&](pool p) {
        return captured([&](output::stream& s) { listfiles({1, 0}, s, names, p); });
    };
    const std::string one = listed({1, output::buffer_size});
    for (pool p : {pool{2, 1}, pool{4, 100}, pool{8, 4096}, pool{16, 1 << 20}})
        EXPECT_TRUE(one == listed(p)) << p.threads << " " << p.pending;
}

}  // namespace
