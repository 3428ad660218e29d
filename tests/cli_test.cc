#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "helpers.h"
#include "os/os.h"
#include "scan/kernels.h"

namespace {

// Holds two heads: add(a, b), with its declaration and brace on later lines, and name(p), with
// both on the head's own line. The call puts(p); is none, since ';' behind the ')' rejects the
// line.
const char* const one_c =
    "/* one */\n"
    "#include <stdio.h>\n"
    "int\n"
    "add(a, b)\n"
    "int a, b;\n"
    "{\n"
    "\treturn a + b;\n"
    "}\n"
    "\n"
    "char *name(p) char *p; {\n"
    "\tputs(p);\n"
    "}\n";

// Holds one head, main(argc, argv). The indented lines with parentheses are none: the first word
// of one is the keyword if, and the call of add ends in ';'. With the two heads of one_c this
// makes the nsubs=3 that many tests expect.
const char* const two_c =
    "main(argc, argv)\n"
    "int argc;\n"
    "char **argv;\n"
    "{\n"
    "\tif (argc)\n"
    "\t\treturn add(1, 2);\n"
    "}\n";

// Compares all three results with non-fatal checks, so that one failed run shows its output, its
// messages and its status together.
void expect(const outcome& got, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(out, got.out) << "stdout:\n" << shown(got.out);
    EXPECT_EQ(err, got.err) << "stderr:\n" << shown(got.err);
    EXPECT_EQ(status, got.status);
}

// Gives each test a fresh folder. A listing that took in notes.txt by mistake would show it by a
// count of 4 instead of 3, as its line f(a) passes for a head.
class Cli : public ::testing::Test {
   protected:
    void SetUp() override {
        dir.write("one.c", one_c);
        dir.write("two.c", two_c);
        dir.write("notes.txt", "f(a)\n");
    }
    tempdir dir;
};

TEST_F(Cli, ListsHeadsOfEveryMatchingFile) {
    // The plain listing cuts a head at its '{', which leaves the blank after "char *p;" at the end
    // of the line.
    const std::string plain =
        pad + "one.c\nadd(a, b)\nchar *name(p) char *p; \n" + pad + "two.c\nmain(argc, argv)\n";
    expect(runtool(dir.path(), {"*.c"}), plain, "nsubs=3\n", 0);
    // A pattern without '.' is searched with .c added, so "*" finds the same two files and leaves
    // notes.txt out.
    expect(runtool(dir.path(), {"*"}), plain, "nsubs=3\n", 0);
    expect(runtool(dir.path(), {"-x", "ignored.c", "*.c"}), plain, "nsubs=3\n", 0);
    expect(runtool(dir.path(), {"-f", "*.c"}),
           pad + "one.c\nadd(a, b)\nint a, b;\n\nchar *name(p) char *p; \n/**/\n" + pad +
               "two.c\nmain(argc, argv)\nint argc;\nchar **argv;\n\n",
           "nsubs=3\n", 0);
    expect(runtool(dir.path(), {"*.txt"}), pad + "notes.txt\nf(a)\n", "nsubs=1\n", 0);
}

TEST_F(Cli, FiltersByTheDayGiven) {
    setmtime(dir.path() + "/one.c", utc(2005, 3, 15, 12));
    setmtime(dir.path() + "/two.c", utc(2005, 3, 14, 23, 59, 58));
    dir.write("three.c", "g()\n{\n");
    setmtime(dir.path() + "/three.c", utc(2005, 3, 16));
    const std::string one = pad + "one.c\nadd(a, b)\nint a, b;\n\nchar *name(p) char *p; \n";
    const std::string three = pad + "three.c\ng()\n\n";
    // Only two.c is too old, which leaves two heads of one.c and one of three.c: nsubs=3.
    expect(runtool(dir.path(), {"-f", "-d050315", "*.c"}), one + "/**/\n" + three, "nsubs=3\n", 0);
    // The day's first instant itself does not pass: three.c is stamped exactly at the start of the
    // 16th and is left out. The switch is also taken without its dash.
    expect(runtool(dir.path(), {"-f", "d050316", "*.c"}), "", "nsubs=0\n", 0);
    // The year 99 is read as 1999, so all three files are younger and four heads are counted; read
    // as 2099 it would leave nothing. The capital letter works as well.
    expect(runtool(dir.path(), {"D991231", "-f", "*.c"}),
           one + "/**/\n" + three + "/**/\n" + pad +
               "two.c\nmain(argc, argv)\nint argc;\nchar "
               "**argv;\n\n",
           "nsubs=4\n", 0);
}

TEST(Hostile, AFileTheDateFilterCannotOpenIsListedWithoutHeads) {
    tempdir dir, bin;
    const other_user user(bin.path());
    if (!user.can) GTEST_SKIP() << "run as root, with no setpriv to run as another user";
    const std::vector<std::string>& other = user.under;
    const std::string& program = user.program;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string old = dir.write("old.c", "f(a)\nint a;\n{\n");
    const std::string locked = dir.write("locked.c", "g(b)\n{\n");
    const std::string young = dir.write("young.c", "h(c)\n{\n");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    setmtime(old, utc(1980, 6, 1));
    setmtime(locked, utc(1980, 6, 1));
    setmtime(young, utc(2005, 6, 1));
    // The same where the system refuses to say whether a file can be read,
    // as sandboxes that answer faccessat2 with EPERM do.
    std::vector<std::vector<std::string>> unders = {other};
    std::vector<std::string> refused =
        straced("/dev/null", {"-e", "trace=faccessat2", "-e", "inject=faccessat2:error=EPERM"});
    if (!refused.empty()) {
        refused.insert(refused.end(), other.begin(), other.end());
        unders.push_back(refused);
    }
    for (const auto& under : unders) {
        SCOPED_TRACE(under.empty() ? "" : under[0]);
        auto as_other = [&](const std::vector<std::string>& args) {
            return runtool(dir.path(), args, {.path = "", .under = under, .program = program});
        };
        expect(as_other({"-d850315", "*.c"}), pad + "locked.c\n" + pad + "young.c\nh(c)\n",
               "nsubs=1\n", 0);
        expect(as_other({"-f", "-d850315", "*.c"}),
               pad + "locked.c\n/**/\n" + pad + "young.c\nh(c)\n\n", "nsubs=1\n", 0);
        expect(as_other({"*.c"}),
               pad + "locked.c\n" + pad + "old.c\nf(a)\n" + pad + "young.c\nh(c)\n", "nsubs=2\n",
               0);
    }
}

TEST(Hostile, AFolderWhoseReadFailsPartWayListsWhatWasReadAndIsNamed) {
    if (straced("/dev/null", {}).empty())
        GTEST_SKIP() << "no strace here to make a folder's read fail";
    tempdir dir;
    mkdir((dir.path() + "/sub").c_str(), 0755);
    for (const char* f : {"a.c", "b.c", "c.c", "sub/d.c"}) dir.write(f, "f(a)\n");
    const std::string abc = pad + "a.c\nf(a)\n" + pad + "b.c\nf(a)\n" + pad + "c.c\nf(a)\n";
    const std::string d = pad + "sub/d.c\nf(a)\n";
    struct {
        const char* pattern;
        const char* folder;  // whose reads are counted, below the test's folder
        const char* fails;   // the read of it that fails
        std::string out, err;
    } cases[] = {
        // The first read of a folder gives all its names; the second,
        // which would tell its end, fails.
        {"*.c", "", "2", abc, "nsubs=3\ncheads: .: Input/output error\n"},
        {"**/*.c", "", "2", abc + d, "nsubs=4\ncheads: .: Input/output error\n"},
        {"**/*.c", "/sub", "2", abc + d, "nsubs=4\ncheads: sub: Input/output error\n"},
        // A folder that fails at its first read is named with nothing listed.
        {"**/*.c", "/sub", "1", abc, "nsubs=3\ncheads: sub: Input/output error\n"},
    };
    for (const auto& c : cases) {
        // Only the reads of that folder count, whichever thread reads it.
        const std::vector<std::string> fails =
            straced("/dev/null", {"-P", dir.path() + c.folder, "-e", "trace=getdents64", "-e",
                                  std::string("inject=getdents64:error=EIO:when=") + c.fails});
        SCOPED_TRACE(std::string(c.pattern) + ", read " + c.fails + " of ." + c.folder);
        expect(runtool(dir.path(), {c.pattern}, {.path = "", .under = fails}), c.out, c.err, 1);
    }
}

// A folder of count subfolders with names of 250 bytes, more than the walk
// holds the names of at once, each holding f.c.
void widefolder(const tempdir& dir, const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
        std::string name = std::to_string(10000 + i);
        name.resize(250, 'n');
        ASSERT_EQ(0, mkdir((dir.path() + "/" + folder + name).c_str(), 0755));
        dir.write(folder + name + "/f.c", "f(a)\n");
    }
}

// Runs the tool where no scratch file can be made: a wide folder is then
// read again for each slice of its subfolders' names.
std::vector<std::string> without_scratch(const std::vector<std::string>& under) {
    std::vector<std::string> command = {"/usr/bin/env", "TMPDIR=/nonexistent"};
    command.insert(command.end(), under.begin(), under.end());
    return command;
}

TEST(Hostile, WhatEndsTheListingEndsItWhereItHappenedAndNamesIt) {
    if (straced("/dev/null", {}).empty()) GTEST_SKIP() << "no strace here to make a call fail";
    tempdir dir;
    for (const char* f : {"a.c", "b.c", "c.c"}) dir.write(f, "f(a)\n");
    ASSERT_EQ(0, mkdir((dir.path() + "/t").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir.path() + "/t/a").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir.path() + "/t/b").c_str(), 0755));
    widefolder(dir, "t/a/", 2000);
    dir.write("t/b/b.c", "b(x)\n");
    const std::string a = pad + "a.c\nf(a)\n", b = pad + "b.c\n", c = pad + "c.c\nf(a)\n";
    const std::string nomem = os::error_text(ENOMEM), nofd = os::error_text(EMFILE);
    const outcome tree = runtool(dir.path(), {"t/**/*.c"});
    ASSERT_EQ("nsubs=2001\n", tree.err);
    const std::string tail = pad + "t/b/b.c\nb(x)\n";
    const std::string before_b = tree.out.substr(0, tree.out.find(tail));
    struct {
        const char* pattern;
        const char* path;  // as the run opens it; none for every call
        const char* call;
        const char* fails;  // how, and which of the calls
        bool scratch;       // a scratch file can be made
        std::string out, err;
        int status;
    } cases[] = {
        // A file the system has no memory to open, or to tell of once open,
        // ends the listing; one it cannot read is a banner.
        {"*.c", "b.c", "openat", "error=ENOMEM", true, a, "nsubs=1\ncheads: b.c: " + nomem + "\n",
         1},
        {"*.c", "b.c", "%fstat", "error=ENOMEM", true, a, "nsubs=1\ncheads: b.c: " + nomem + "\n",
         1},
        {"*.c", "b.c", "openat", "error=EIO", true, a + b + c, "nsubs=2\n", 0},
        {"*.c", "b.c", "%fstat", "error=EIO", true, a + b + c, "nsubs=2\n", 0},
        // A wide folder read again for its next subfolders ends the listing
        // there: nothing behind it is listed.
        {"t/**/*.c", "t/a", "openat", "error=EMFILE:when=2+", false, "",
         "cheads: t/a: " + nofd + "\n", 1},
        {"t/**/*.c", "t/a", "openat", "error=ENOMEM:when=2+", false, "",
         "cheads: t/a: " + nomem + "\n", 1},
        // One whose names spilled, and cannot be read back, is named, and
        // the listing goes on behind it.
        {"t/**/*.c", "", "pread64", "", true, tail,
         "cheads: t/a: " + std::string(os::error_text(EIO)) + "\n", 1},
    };
    // The program's loader reads libraries with pread64 too: those reads are
    // counted in a run that spills nothing, and the first read behind them
    // fails.
    tempdir counts;
    const std::string loaded = counts.path() + "/preads";
    runtool(dir.path(), {"--version"},
            {.path = "/dev/null", .under = straced(loaded, {"-e", "trace=pread64"})});
    std::ifstream in(loaded);
    int loader = 0;
    for (std::string line; std::getline(in, line);)
        loader += line.find("pread64(") != std::string::npos;
    const std::string spill_fails = "error=EIO:when=" + std::to_string(loader + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + ", " + c.call + " of " + c.path + ": " + c.fails);
        const std::string fails_how = *c.fails != '\0' ? c.fails : spill_fails;
        std::vector<std::string> options = {"-e", std::string("trace=") + c.call, "-e",
                                            std::string("inject=") + c.call + ":" + fails_how};
        if (*c.path != '\0') options.insert(options.begin(), {"-P", c.path});
        const std::vector<std::string> fails = straced("/dev/null", options);
        outcome got = runtool(dir.path(), {c.pattern},
                              {.path = "", .under = c.scratch ? fails : without_scratch(fails)});
        // strace says where a relative path it was given leads.
        if (got.err.rfind("/usr/bin/strace: ", 0) == 0) got.err.erase(0, got.err.find('\n') + 1);
        if (c.pattern == std::string("t/**/*.c")) {
            // Cut where the reading ended, behind a whole file, or behind the
            // folder named.
            const std::string listed = got.out.substr(
                0, got.out.size() - (got.out.size() >= c.out.size() ? c.out.size() : 0));
            EXPECT_EQ(c.out, got.out.substr(listed.size()));
            EXPECT_EQ(0u, before_b.rfind(listed, 0));
            if (c.out.empty()) {
                EXPECT_NE(before_b, got.out);
            }
            EXPECT_EQ(0u, got.err.rfind("nsubs=", 0)) << got.err;
            EXPECT_EQ(c.err, got.err.substr(got.err.find('\n') + 1));
            EXPECT_EQ(c.status, got.status);
            continue;
        }
        expect(got, c.out, c.err, c.status);
    }
}

TEST(Hostile, AFolderOfMoreSubfoldersThanMemoryHoldsIsReadAtMostTwice) {
    tempdir dir, traced;
    const std::string calls = traced.path() + "/calls";
    const std::vector<std::string> counted = straced(calls, {"-P", "w", "-e", "trace=openat"});
    if (counted.empty()) GTEST_SKIP() << "no strace here to count the opens";
    ASSERT_EQ(0, mkdir((dir.path() + "/w").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir.path() + "/x").c_str(), 0755));
    widefolder(dir, "w/", 5000);
    dir.write("x/x.c", "x(a)\n");
    // As without a scratch file, where the folder is read a slice at a time.
    const outcome whole =
        runtool(dir.path(), {"**/*.c"}, {.path = "", .under = without_scratch({})});
    ASSERT_EQ("nsubs=5001\n", whole.err);
    std::vector<std::vector<std::string>> cpus = {{}};
    if (access("/usr/bin/taskset", X_OK) == 0) cpus.push_back({"/usr/bin/taskset", "-c", "0"});
    for (const auto& on : cpus) {
        std::vector<std::string> under = on;
        under.insert(under.end(), counted.begin(), counted.end());
        const outcome got = runtool(dir.path(), {"**/*.c"}, {.path = "", .under = under});
        EXPECT_TRUE(whole.out == got.out) << got.out.size() << " bytes of " << whole.out.size();
        EXPECT_EQ(whole.err, got.err.substr(got.err.find("nsubs=")));
        std::ifstream in(calls);
        int opens = 0;
        for (std::string line; std::getline(in, line);)
            opens += line.find("openat(") != std::string::npos;
        EXPECT_GE(2, opens) << (on.empty() ? "every CPU" : "one CPU");
        EXPECT_LE(1, opens);
    }
}

TEST(Hostile, AWideTopFolderWhoseSecondReadFailsKeepsWhatItReadAndIsNamed) {
    tempdir dir, traced;
    const std::string calls = traced.path() + "/calls";
    const std::vector<std::string> counted =
        straced(calls, {"-P", dir.path(), "-e", "trace=getdents64"});
    if (counted.empty()) GTEST_SKIP() << "no strace here to make a read fail";
    widefolder(dir, "", 2000);
    // Where no scratch file holds the names that do not fit, the top is read
    // again for them.
    const outcome whole =
        runtool(dir.path(), {"**/*.c"}, {.path = "", .under = without_scratch(counted)});
    ASSERT_EQ("nsubs=2000\n", whole.err);
    // The walk alone reads the top, twice, each time to its end.
    std::ifstream in(calls);
    std::size_t reads = 0;
    for (std::string line; std::getline(in, line);)
        reads += line.find("getdents64(") != std::string::npos;
    ASSERT_EQ(0u, reads % 2) << reads;
    std::vector<std::string> listed;
    for (std::size_t into : {std::size_t{1}, std::size_t{3}}) {
        const std::vector<std::string> fails = straced(
            "/dev/null", {"-P", dir.path(), "-e", "trace=getdents64", "-e",
                          "inject=getdents64:error=EIO:when=" + std::to_string(reads / 2 + into)});
        const outcome got =
            runtool(dir.path(), {"**/*.c"}, {.path = "", .under = without_scratch(fails)});
        SCOPED_TRACE(into);
        EXPECT_EQ(1, got.status);
        EXPECT_EQ(std::string(os::error_text(EIO)) + "\n",
                  got.err.substr(got.err.find("\ncheads: .: ") + 12));
        // What is listed is in the listing's order, the folders of the first
        // read and those that the second gave before it failed.
        std::size_t at = 0;
        for (std::size_t line = 0; line < got.out.size(); line = got.out.find('\n', line) + 1) {
            at = whole.out.find(got.out.substr(line, got.out.find('\n', line) + 1 - line), at);
            ASSERT_NE(std::string::npos, at) << got.out.substr(line, 300);
        }
        listed.push_back(got.out);
    }
    EXPECT_LT(listed[0].size(), listed[1].size());
}

// The path is listed as the pattern gave it, with backslashes turned into slashes and "../" kept,
// not reduced to a full path.
TEST_F(Cli, ListsFilesInAnotherDirectoryUnderTheirPath) {
    mkdir((dir.path() + "/src").c_str(), 0755);
    dir.write("src/lib.c", "lib(x)\n{\n");
    const std::string lib = pad + "src/lib.c\nlib(x)\n";
    expect(runtool(dir.path(), {"src/*.c"}), lib, "nsubs=1\n", 0);
    expect(runtool(dir.path(), {"src\\*.c"}), lib, "nsubs=1\n", 0);
    expect(runtool(dir.path() + "/src", {"../src/l?b.c"}), pad + "../src/lib.c\nlib(x)\n",
           "nsubs=1\n", 0);
    // No '.' in the pattern: a directory name becomes a file pattern.
    expect(runtool(dir.path(), {"src"}), "", "nsubs=0\n", 0);
    expect(runtool(dir.path(), {"missing/*.c"}), "", "nsubs=0\n", 0);
}

// Each entry matches *.c, but opening some of them would do harm: a FIFO without a writer blocks
// the open, and /dev/zero never ends. A link counts as what it points to, so links to a device, to
// a folder and to nothing are left out as well.
TEST_F(Cli, NeverListsNorOpensWhatIsNoRegularFile) {
    mkdir((dir.path() + "/dir.c").c_str(), 0755);
    mkfifo((dir.path() + "/fifo.c").c_str(), 0644);
    symlink("/dev/zero", (dir.path() + "/zero.c").c_str());
    symlink("nowhere", (dir.path() + "/dangling.c").c_str());
    symlink("dir.c", (dir.path() + "/dirlink.c").c_str());
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockpath = dir.path() + "/sock.c";
    // Strictly less, so that a zero byte of the cleared address stays behind the copied path and
    // ends it.
    ASSERT_LT(sockpath.size(), sizeof addr.sun_path);
    sockpath.copy(addr.sun_path, sockpath.size());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // Both switches are on, so that the date filter, which looks at files before they are read, is
    // put to the same test.
    outcome got = runtool(dir.path(), {"-f", "-d800101", "*.c"});
    close(sock);
    EXPECT_EQ(std::string::npos, got.out.find("dir.c"));
    EXPECT_EQ(std::string::npos, got.out.find("fifo.c"));
    EXPECT_EQ(std::string::npos, got.out.find("zero.c"));
    EXPECT_EQ(std::string::npos, got.out.find("dangling.c"));
    EXPECT_EQ(std::string::npos, got.out.find("dirlink.c"));
    EXPECT_EQ(std::string::npos, got.out.find("sock.c"));
    // Three heads are those of one.c and two.c alone; nothing else added to the count.
    EXPECT_EQ("nsubs=3\n", got.err);
    EXPECT_EQ(0, got.status);
}

// The last argument is the pattern even when it looks like a switch: "-f" alone is searched as
// -f.c and does not turn the full listing on.
TEST_F(Cli, TakesThePatternFromTheLastArgumentAlone) {
    dir.write("-f.c", "dash(x)\n");
    expect(runtool(dir.path(), {"-f"}), pad + "-f.c\ndash(x)\n", "nsubs=1\n", 0);
    expect(runtool(dir.path(), {"none*.c"}), "", "nsubs=0\n", 0);
    // With no argument the program's own name is the pattern.
    dir.write("cheads.c", "self(x)\n");
    expect(runtool(dir.path(), {}), pad + "cheads.c\nself(x)\n", "nsubs=1\n", 0);
}

TEST_F(Cli, HelpAndVersionAloneAreAnsweredAndEveryOtherLineIsAListing) {
    dir.write("-h.c", "h(x)\n");
    dir.write("--help.c", "help(x)\n");
    const std::string usage_start = "usage: cheads [option ...] pattern\n";
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"--version"}, "cheads " CHEADS_VERSION "\n", ""},
        // Any other word is a pattern, and --help before one an option.
        {{"-h"}, pad + "-h.c\nh(x)\n", "nsubs=1\n"},
        {{"--help", "two.c"}, pad + "two.c\nmain(argc, argv)\n", "nsubs=1\n"},
        {{"--version", "--help"}, pad + "--help.c\nhelp(x)\n", "nsubs=1\n"},
        {{"--HELP"}, "", "nsubs=0\n"},
    };
    for (const auto& c : cases) expect(runtool(dir.path(), c.args), c.out, c.err, 0);
    const outcome help = runtool(dir.path(), {"--help"});
    EXPECT_EQ(usage_start, help.out.substr(0, usage_start.size()));
    for (const char* names : {" -f ", " -dYYMMDD ", "**", "man cheads"})
        EXPECT_NE(std::string::npos, help.out.find(names)) << names;
    EXPECT_EQ("", help.err);
    EXPECT_EQ(0, help.status);
}

TEST_F(Cli, ReportsAListingThatCouldNotBeWritten) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    expect(runtool(dir.path(), {"*.c"}, {.path = "/dev/full"}), "",
           "nsubs=3\ncheads: write error: No space left on device\n", 1);
    // Nothing to write is no failure.
    expect(runtool(dir.path(), {"*.h"}, {.path = "/dev/full"}), "", "nsubs=0\n", 0);
    expect(runtool(dir.path(), {"--version"}, {.path = "/dev/full"}), "",
           "cheads: write error: No space left on device\n", 1);
}

// A shell opens the output file before the program starts, so the file may match the pattern and
// would be read while it grows. The run has to leave it out, name it on standard error and still
// end with status 0.
TEST_F(Cli, NeverListsTheFileItsListingGoesTo) {
    mkdir((dir.path() + "/src").c_str(), 0755);
    dir.write("src/lib.c", "lib(x)\n{\n");
    struct {
        std::vector<std::string> args;
        std::string output;  // where the listing goes, below dir
        std::string before;  // what that file held, appended to
        std::string name;    // as it would have been listed
    } cases[] = {
        {{"*.c"}, "zz.c", "", "zz.c"},
        {{"-f", "*.*"}, "heads.txt", "", "heads.txt"},
        {{"*.c"}, "one.c", "", "one.c"},
        {{"-f", "*.c"}, "two.c", two_c, "two.c"},
        {{"src/*.c"}, "src/out.c", "old(y)\n", "src/out.c"},
    };
    // Each case compares two runs: one while the output file is absent, and one that writes to it.
    // Files left by earlier cases, such as zz.c, are inputs of both runs and so do not disturb the
    // comparison.
    for (const auto& c : cases) {
        const std::string path = dir.path() + "/" + c.output;
        unlink(path.c_str());
        // Where the file held text before, that text has heads of its own, so reading it would
        // change both the listing and the count.
        if (!c.before.empty()) dir.write(c.output, c.before);
        // The listing without the output file among the inputs.
        std::string saved = c.before.empty() ? "" : path + ".saved";
        // The name ending in .saved no longer matches *.c, which takes the file out of the first
        // run without losing its text.
        if (!saved.empty()) rename(path.c_str(), saved.c_str());
        const outcome want = runtool(dir.path(), c.args);
        if (!saved.empty()) rename(saved.c_str(), path.c_str());

        // Append mode keeps the earlier text in front, and the open creates the file where it is
        // missing, so that the search of the second run finds it.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        outcome got = runtool(dir.path(), c.args, {.path = "", .fd = fd});
        close(fd);
        std::ifstream in(path, std::ios::binary);
        const std::string listed((std::istreambuf_iterator<char>(in)), {});
        // The file holds its old text followed by exactly the listing of the first run, with no
        // banner or separator for itself.
        EXPECT_EQ(c.before + want.out, listed) << c.output;
        EXPECT_EQ(want.err + "cheads: " + c.name + ": input file is also the output\n", got.err)
            << c.output;
        EXPECT_EQ(0, got.status) << c.output;
    }
    dir.write("one.c", one_c);
    dir.write("two.c", two_c);
}

// Runs the program inside this process, because the close is replaced through a function pointer
// that a separate process would not share.
TEST_F(Cli, AFailedCloseOfTheListingIsAWriteError) {
    // A file system that reports at the close that it could not store the
    // listing, or a close that was interrupted and is no failure.
    int (*const saved)(int) = os::close_call;
    // Static, since a lambda turned into a plain function pointer can capture nothing.
    static int fail_with = 0;
    // Really closes the descriptor, so that none leaks, and then returns the error number chosen
    // for this round.
    os::close_call = [](int fd) {
        close(fd);
        return fail_with;
    };
    const std::string pattern = dir.path() + "/*.c";
    const char* argv[] = {"cheads", pattern.c_str()};
    // EIO and EDQUOT mean that the listing may not have been stored and give status 1. EINTR gives
    // status 0 and no message.
    for (int err : {EIO, EDQUOT, EINTR}) {
        fail_with = err;
        int errfd = memfile();
        const int status = runcheads(2, argv, memfile(), errfd);
        std::string said = contents(errfd);
        close(errfd);
        if (err == EINTR) {
            EXPECT_EQ(0, status);
            EXPECT_EQ("nsubs=3\n", said);
        } else {
            EXPECT_EQ(1, status) << err;
            EXPECT_EQ("nsubs=3\ncheads: write error: " + std::string(os::error_text(err)) + "\n",
                      said);
        }
    }
    // Put back for the tests that follow in this process. The checks above do not end the test
    // when they fail, so this line is reached then too.
    os::close_call = saved;
}

TEST(Hostile, ShortOfDescriptorsTheListingIsAsOnOneThread) {
    tempdir dir;
    for (int i = 0; i < 40; ++i)
        repeat(dir.path() + "/t" + std::to_string(i) + ".c", "f(a)\nint a;\n{\ng(b);\n", 40000);
    const outcome one = runtool(dir.path(), {"-f", "*.c"});
    ASSERT_EQ("nsubs=1600000\n", one.err);
    // Low limits, and descriptors left open by the parent, all but a few of
    // the limit.
    const struct { int limit, inherited; } cases[] = {{16, 0}, {1016, 1000}, {9, 0}};
    // With 1016 and 1000 the limit looks generous, but the inherited descriptors leave about as
    // few free as a limit of 16 does. A run that judged by the limit alone would expect far too
    // many.
    for (const auto& c : cases) {
        std::vector<int> inherited;
        // Opened without O_CLOEXEC, so that they stay open in the program started below.
        for (int i = 0; i < c.inherited; ++i) inherited.push_back(open("/dev/null", O_RDONLY));
        outcome got =
            runtool(dir.path(), {"-f", "*.c"}, {.path = "", .under = descriptor_limit(c.limit)});
        for (int fd : inherited) close(fd);
        // Compared as a plain truth value: on a difference, an equality check would print both
        // listings, megabytes each.
        EXPECT_TRUE(one.out == got.out) << c.limit;
        EXPECT_EQ(one.err, got.err) << c.limit;
        EXPECT_EQ(0, got.status) << c.limit;
    }
}

// A limit of 4 allows the numbers 0 to 3, so only number 3 can be opened. Searching the folder,
// looking at dates and reading the files have to take turns with it, and no file may be lost.
TEST(Hostile, WithOneDescriptorFreeTheListingIsWhole) {
    tempdir dir;
    dir.write("a.c", "f(a)\nint a;\n{\n");
    dir.write("b.c", "g(b)\n");
    // Standard input, output and error, and room for one more: the shell
    // closes what the test's own runner left open.
    const std::vector<std::string> one_free = {
        "/bin/sh", "-c",
        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4 && exec \"$0\" \"$@\""};
    outcome got = runtool(dir.path(), {"-f", "-d800101", "*.c"}, {.path = "", .under = one_free});
    expect(got, pad + "a.c\nf(a)\nint a;\n\n/**/\n" + pad + "b.c\ng(b)\n", "nsubs=2\n", 0);
}

// A folder that cannot be opened for want of descriptors must not pass for an empty one: the
// status is 1 and the message names the folder, while the count line still appears.
TEST(Hostile, WithNoDescriptorFreeTheRunSaysSo) {
    tempdir dir;
    dir.write("a.c", "f(a)\n");
    // Every open of the run fails: the folder's first.
    const std::string pattern = dir.path() + "/*.c";
    const char* argv[] = {"cheads", pattern.c_str()};
    int outfd = memfile(), errfd = memfile();
    // The lowest free number becomes the limit, so no new descriptor can be had, while those
    // already open keep working. It has to be asked for after both memory files are open.
    const long was = limit_descriptors(lowest_free());
    const int status = runcheads(2, argv, outfd, errfd);
    // Put back before the checks, as the limit holds for the whole test process.
    limit_descriptors(was);
    EXPECT_EQ(1, status);
    EXPECT_EQ("", contents(outfd));
    EXPECT_EQ("nsubs=0\ncheads: " + dir.path() + "/: " + os::error_text(EMFILE) + "\n",
              contents(errfd));
    close(outfd);
    close(errfd);
}

TEST(Hostile, AFileSizeLimitNeitherEndsTheRunNorCutsAPipedListing) {
    tempdir dir;
    // Listings far larger than a thread holds back: they pass through spill
    // files, which the limit stops growing.
    for (int i = 0; i < 16; ++i)
        repeat(dir.path() + "/t" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 160000);
    const outcome whole = runtool(dir.path(), {"-f", "*.c"});
    ASSERT_EQ("nsubs=2560000\n", whole.err);
    const std::vector<std::string> limited = file_size_limit_blocks(200);
    int fds[2];
    makepipe(fds);
    int errfd = memfile();
    int pid = starttool(dir.path(), {"-f", "*.c"}, fds[1], errfd, false, limited);
    close(fds[1]);
    std::string out;
    char buf[1 << 16];
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    EXPECT_EQ(0, waittool(pid).status);
    EXPECT_EQ(whole.err, contents(errfd));
    EXPECT_TRUE(out == whole.out) << out.size() << " bytes of " << whole.out.size();
    close(errfd);
    // A listing written to a file that reaches the limit is a write error,
    // which ends the run: the count is that of the files scanned by then.
    const outcome cut =
        runtool(dir.path(), {"-f", "*.c"}, {.path = dir.path() + "/heads.txt", .under = limited});
    EXPECT_EQ(1, cut.status);
    const std::string said = "cheads: write error: " + std::string(os::error_text(EFBIG)) + "\n";
    ASSERT_GT(cut.err.size(), said.size());
    EXPECT_EQ(said, cut.err.substr(cut.err.size() - said.size())) << cut.err;
    EXPECT_LT(std::stol(cut.err.substr(6)), 2560000) << cut.err;
}

TEST(Hostile, ASpilledListingAppendedToAFileIsWholeAndTriesTheKernelCopyOnce) {
    tempdir dir;
    // Listings larger than a thread holds back, which pass through spill files.
    for (int i = 0; i < 16; ++i)
        repeat(dir.path() + "/t" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 160000);
    const outcome whole = runtool(dir.path(), {"-f", "*.c"});
    const std::string path = dir.path() + "/heads.txt", calls = dir.path() + "/calls";
    // A file opened for appending, which copy_file_range refuses. Whether a
    // page fills before its turn is the threads' timing: the run is tried
    // again until one did, a few times.
    const std::vector<std::string> traced =
        straced(calls, {"--seccomp-bpf", "-e", "trace=copy_file_range,pwrite64"});
    if (traced.empty()) GTEST_SKIP() << "no strace here to see the spill files written";
    std::size_t spills = 0, tries = 0;
    unsigned long long peak = 0;
    for (int attempt = 0; attempt < 5 && spills == 0; ++attempt) {
        dir.write("heads.txt", "before\n");
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const outcome got =
            runtool(dir.path(), {"-f", "*.c"}, {.path = "", .fd = fd, .under = traced});
        close(fd);
        std::ifstream in(path, std::ios::binary);
        const std::string listed((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(listed == "before\n" + whole.out)
            << listed.size() << " bytes of " << whole.out.size();
        EXPECT_EQ(whole.err, got.err);
        EXPECT_EQ(0, got.status);
        std::ifstream trace(calls);
        spills = tries = 0;
        peak = 0;
        for (std::string line; std::getline(trace, line);) {
            unsigned long long n = 0, at = 0;
            if (std::sscanf(line.c_str(), "%*d pwrite64(%*d, %*[^,], %llu, %llu)", &n, &at) == 2) {
                ++spills;
                peak = std::max(peak, at + n);
            }
            tries += line.find("copy_file_range(") != std::string::npos;
        }
    }
    if (os::cpus() < 2) GTEST_SKIP() << "one CPU: one thread, which never spills";
    EXPECT_GT(spills, 0u);
#if CHEADS_HAVE_COPY_FILE_RANGE
    EXPECT_EQ(1u, tries);
#else
    EXPECT_EQ(0u, tries);
#endif
    // A spill file holds no more than one run's output, here one file's.
    EXPECT_LE(peak, whole.out.size() / 16 + 64);
}

// Each kernel offered here has to give the same result as the run that chooses for itself. A
// refused name ends the run before any search: no listing, no count line, status 1.
TEST_F(Cli, CheadsKernelPicksAKernelAndRefusesOneTheProcessorLacksOrThatIsUnknown) {
    const outcome want = runtool(dir.path(), {"-f", "*.c"});
    for (const kernel& k : kernels()) {
        outcome got = runtool(
            dir.path(), {"-f", "*.c"},
            {.path = "", .under = {"/usr/bin/env", "CHEADS_KERNEL=" + std::string(k.name)}});
        expect(got, want.out, want.err, 0);
    }
    // Each name brings its own leading blank, so the list can follow the message directly and a
    // name can be looked up from its start.
    std::string usable;
    for (const kernel& k : kernels()) usable += std::string(" ") + k.name;
    // avx512 and neon are known names that this processor may lack, and they are skipped where it
    // has them; the other three are unknown. AVX2 in capitals is among those, because case counts
    // in these names.
    for (std::string name : {"avx512", "neon", "sse9", "nosuch", "AVX2"}) {
        if (usable.find(" " + name) != std::string::npos) continue;
        outcome got = runtool(dir.path(), {"-f", "*.c"},
                              {.path = "", .under = {"/usr/bin/env", "CHEADS_KERNEL=" + name}});
        const std::string why = name == "avx512" || name == "neon"
                                    ? "this processor cannot run that kernel; it runs"
                                    : "there is no kernel of that name; this processor runs";
        expect(got, "", "cheads: CHEADS_KERNEL=" + name + ": " + why + usable + "\n", 1);
    }
    for (const kernel& k : kernels()) EXPECT_TRUE(known_kernel(k.name)) << k.name;
}

TEST(Hostile, ALeasedFileIsReadOnceItsHolderGivesTheLeaseUp) {
#if !CHEADS_HAVE_F_SETLEASE
    GTEST_SKIP() << "leases are Linux's alone";
#else
    if (emulated) GTEST_SKIP() << "the emulator's signals are not the kernel's";
    tempdir dir;
    dir.write("a.c", "f(a)\n");
    const std::string path = dir.write("b.c", "g(b)\nint b;\n{\n");
    dir.write("c.c", "h(c)\n");
    int asks[2], answers[2];
    makepipe(asks);
    makepipe(answers);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Takes a write lease on b.c when asked ('l', or 'r' to take it
        // again as soon as it has given it up) and gives it up when the
        // kernel asks (SIGIO); says whether it was asked ('?').
        static int leased = open(path.c_str(), O_RDONLY);
        static volatile std::sig_atomic_t given = 0, again = 0;
        std::signal(SIGIO, [](int) {
            fcntl(leased, F_SETLEASE, F_UNLCK);
            if (again) fcntl(leased, F_SETLEASE, F_WRLCK);
            given = 1;
        });
        for (char ask;;) {
            // The kernel's SIGIO may cut a read short, as a sanitizer's
            // handling of signals lets it.
            const ssize_t got = read(asks[0], &ask, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) break;
            char said = 'n';
            if (ask == 'l' || ask == 'r') {
                given = 0;
                again = ask == 'r';
                said = fcntl(leased, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            } else if (given) {
                said = 'y';
            }
            if (write(answers[1], &said, 1) != 1) _exit(1);
        }
        _exit(0);
    }
    close(asks[0]);
    close(answers[1]);
    // A holder that has gone is told of by the writes failing, not by SIGPIPE.
    auto signalled = std::signal(SIGPIPE, SIG_IGN);
    auto ask = [&](char what) {
        char said = 'n';
        return write(asks[1], &what, 1) == 1 && read(answers[0], &said, 1) == 1 && said == 'y';
    };
    // Standard input, output and error, and room for one more.
    const std::vector<std::string> one_free = {
        "/bin/sh", "-c",
        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4 && exec \"$0\" \"$@\""};
    // A mount namespace of the run's own, in which /proc is an empty folder.
    const std::vector<std::string> no_proc = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                              "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
    // A sanitizer needs /proc of its own.
    const bool hides_proc =
        !sanitized && access(no_proc[0].c_str(), X_OK) == 0 &&
        std::system("/usr/bin/unshare -m /bin/sh -c 'mount -t tmpfs none /proc' 2>/dev/null") == 0;
    const std::string plain = pad + "a.c\nf(a)\n" + pad + "b.c\ng(b)\n" + pad + "c.c\nh(c)\n";
    const struct {
        char holder;
        std::vector<std::string> args;
        std::vector<std::string> under;
        std::string out;
    } runs[] = {
        {'l', {"*.c"}, {}, plain},
        {'l',
         {"-d800101", "-f", "*.c"},
         {},
         pad + "a.c\nf(a)\n/**/\n" + pad + "b.c\ng(b)\nint b;\n\n/**/\n" + pad + "c.c\nh(c)\n"},
        {'l', {"*.c"}, one_free, plain},
        // A blocked open counts as a reader, so the lease cannot be taken
        // again while the run waits.
        {'r', {"*.c"}, {}, plain},
        {'r', {"-d800101", "*.c"}, {}, plain},
        // Without /proc, the open is tried again, and the run still waits.
        {'l', {"*.c"}, hides_proc ? no_proc : std::vector<std::string>{}, plain},
    };
    bool leased = true;
    for (const auto& r : runs) {
        if (!(leased = ask(r.holder))) break;
        expect(runtool(dir.path(), r.args, {.path = "", .under = r.under}), r.out, "nsubs=3\n", 0);
        EXPECT_TRUE(ask('?')) << "the run never asked for the lease";
    }
    close(asks[1]);
    close(answers[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    std::signal(SIGPIPE, signalled);
    if (!leased) GTEST_SKIP() << "no lease can be taken here";
#endif
}

// Peak memory is measured against a run over one empty file, so the program's own size drops out
// and what remains is growth with the input.
TEST(Hostile, HugeAndBinaryFilesFinishInFlatMemory) {
    tempdir dir;
    dir.write("empty.c", "");
    // Under an emulator only the listing is checked, not the memory.
    const long baseline = emulated ? 0 : peak_kb(dir.path(), {"-f", "*.c"});
    if (!emulated && baseline < 0) GTEST_SKIP() << "no GNU time at /usr/bin/time to measure memory";
    ASSERT_TRUE(emulated || baseline > 0);

    struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* err;
    } cases[] = {
        {"one 200 MB line",
         [](const std::string& p) {
             {
                 // The inner block closes this stream, which puts its bytes on disk before the
                 // second stream appends to the file.
                 std::ofstream f(p, std::ios::binary);
                 f << "f(x) ";
             }
             std::ofstream f(p, std::ios::binary | std::ios::app);
             // The letters follow "f(x) ", and a letter behind the ')' is allowed, so this huge
             // line is itself one head.
             std::string block(1 << 20, 'a');
             for (int i = 0; i < 200; ++i) f.write(block.data(), block.size());
         },
         "nsubs=1\n"},
        {"ten million short lines",
         [](const std::string& p) {
             std::string unit;
             // 1001 lines to a unit, written 10000 times, give about ten million lines with one
             // head in each unit.
             for (int i = 0; i < 999; ++i) unit += "x;\n";
             unit += "a(b)\n{\n";
             repeat(p, unit, 10000);
         },
         "nsubs=10000\n"},
        {"random bytes",
         [](const std::string& p) {
             // The fixed seed gives the same bytes on every run, so a failure can be repeated. How
             // many heads they hold is not foretold, hence no expected text.
             std::mt19937 gen(42);
             std::string bytes(8 << 20, '\0');
             for (char& c : bytes) c = static_cast<char>(gen());
             std::ofstream(p, std::ios::binary) << bytes;
         },
         nullptr},
        {"an executable",
         [](const std::string& p) {
             std::ifstream in(CHEADS_BINARY, std::ios::binary);
             std::ofstream(p, std::ios::binary) << in.rdbuf();
         },
         nullptr},
    };
    for (const auto& c : cases) {
        tempdir big;
        c.make(big.path() + "/big.c");
        for (const char* mode : {"-x", "-f"}) {
            outcome got = runtool(big.path(), {mode, "*.c"}, {.path = "/dev/null"});
            EXPECT_EQ(0, got.status) << c.name << mode;
            if (c.err != nullptr) {
                EXPECT_EQ(c.err, got.err) << c.name << mode;
            }
            // Where the count is not known, standard error must at least begin with the count line
            // and not with a message.
            EXPECT_EQ(0u, got.err.rfind("nsubs=", 0)) << c.name << mode;
            if (!emulated) {
                // An allowance of 4 MB over the baseline, far below the 200 MB of the largest
                // input, so a file kept in memory would show.
                EXPECT_LT(peak_kb(big.path(), {mode, "*.c"}), baseline + 4096) << c.name << mode;
            }
        }
    }
    EXPECT_EQ(pad + "empty.c\n", runtool(dir.path(), {"-f", "*.c"}).out);
}

// Many files at once instead of one huge one: 32 of about 2 MB each. The 12 MB allowed over the
// baseline is far below their 64 MB together.
TEST(Hostile, MemoryStaysBoundedWithEveryCoreBusy) {
    if (sanitized || emulated) GTEST_SKIP() << "a sanitizer or emulator keeps memory of its own";
    tempdir dir;
    dir.write("empty.c", "");
    const long baseline = peak_kb(dir.path(), {"-f", "*.c"});
    if (baseline < 0) GTEST_SKIP() << "no GNU time at /usr/bin/time to measure memory";
    ASSERT_GT(baseline, 0);
    // Files whose full listings are far larger than what a thread may hold
    // back, and long lines among them.
    tempdir tree;
    for (int i = 0; i < 32; ++i) {
        // Odd files repeat a 14-byte unit about 150000 times, even ones a line of 3006 bytes 697
        // times, so short and long lines are in work together.
        std::string unit = i % 2 ? "f(a)\nint a;\n{\n" : "g(b) " + std::string(3000, 'b') + "\n";
        repeat(tree.path() + "/t" + std::to_string(i) + ".c", unit, (2 << 20) / unit.size());
    }
    for (const char* mode : {"-x", "-f"})
        EXPECT_LT(peak_kb(tree.path(), {mode, "*.c"}), baseline + 12 * 1024) << mode;
}

// What a run short of memory says: its count line, then what could not be
// had, with the folder or file where the listing ended where there is one.
// The name a run that ran short of memory ends its standard error with, ""
// where it names none; false where it does not say so.
bool said_short_of_memory(const std::string& err, std::string& named) {
    const std::string short_of = std::string(os::error_text(ENOMEM)) + "\n";
    const std::size_t said = err.rfind("\ncheads: ");
    if (err.rfind("nsubs=", 0) != 0 || said == std::string::npos || err.size() < short_of.size() ||
        err.compare(err.size() - short_of.size(), short_of.size(), short_of) != 0)
        return false;
    const std::size_t from = said + std::strlen("\ncheads: ");
    const std::size_t to = err.size() - short_of.size();
    named = to >= from + 2 ? err.substr(from, to - from - 2) : "";
    return to == from || err.compare(to - 2, 2, ": ") == 0;
}

#ifdef CHEADS_FAILALLOC
// The listing whole cut before the first file of what name names, and the
// separator before it: a file, or a folder with the files below it ("." the
// top); the whole where no file is. A file's banner, or its name in a comment
// before its prototypes.
std::string cut_before(const std::string& whole, const std::string& name) {
    const std::string_view sep = "/**/\n";
    for (std::size_t at = 0; at < whole.size(); at = whole.find('\n', at) + 1) {
        const std::string line = whole.substr(at, whole.find('\n', at) - at);
        std::string file;
        if (line.rfind(pad, 0) == 0) {
            file = line.substr(pad.size());
        } else if (line.rfind("/* ", 0) == 0 && line.size() >= 6 &&
                   line.compare(line.size() - 3, 3, " */") == 0) {
            file = line.substr(3, line.size() - 6);
        } else {
            continue;
        }
        if (name != "." && file != name && file.rfind(name + "/", 0) != 0) continue;
        const bool after_sep =
            at >= sep.size() && whole.compare(at - sep.size(), sep.size(), sep) == 0;
        return whole.substr(0, at - (after_sep ? sep.size() : 0));
    }
    return whole;
}
#endif

TEST(Hostile, EveryAllocationThatFailsEndsTheRunWholeOrAtWhatItNames) {
#ifndef CHEADS_FAILALLOC
    GTEST_SKIP() << "no allocator here that fails on demand";
#else
    if (emulated) GTEST_SKIP() << "the emulator would load the allocator itself";
    const auto shim = [](const std::string& setting) {
        return std::vector<std::string>{"/usr/bin/env", setting,
                                        std::string("LD_PRELOAD=") + CHEADS_FAILALLOC};
    };
    // A sanitizer's allocator, built in through the compiler's flags, comes
    // before any preloaded one: then the shim sees no call.
    {
        const tempdir probe;
        const std::string counted = probe.path() + "/allocations";
        runtool(probe.path(), {"*.c"},
                {.path = "/dev/null", .under = shim("CHEADS_ALLOC_COUNT=" + counted)});
        std::ifstream in(counted);
        unsigned long calls = 0;
        if (!(in >> calls) || calls == 0)
            GTEST_SKIP() << "the preloaded allocator sees no call here";
    }
    tempdir small, wide, tree, deep;
    for (int i = 0; i < 3; ++i) small.write("f" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n");
    // Work enough for threads side by side.
    for (int i = 0; i < 6; ++i)
        repeat(wide.path() + "/f" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 100000);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, mkdir((tree.path() + "/d" + std::to_string(i)).c_str(), 0755));
        tree.write("d" + std::to_string(i) + "/f.c", "g(b)\nint b;\n{\n");
    }
    // A folder in a folder, each with a file: the one named is the one lost,
    // never the folder above it.
    ASSERT_EQ(0, mkdir((deep.path() + "/d0").c_str(), 0755));
    ASSERT_EQ(0, mkdir((deep.path() + "/d0/d0").c_str(), 0755));
    for (const char* f : {"a.c", "d0/b.c", "d0/d0/c.c"}) deep.write(f, "h(c)\n");
    const struct {
        const tempdir& dir;
        std::vector<std::string> args;
    } cases[] = {{small, {"*.c"}},
                 {wide, {"-f", "*.c"}},
                 {tree, {"**/*.c"}},
                 {tree, {"-f", "**/*.c"}},
                 {tree, {"--prototypes", "**/*.c"}},
                 {wide, {"--prototypes", "*.c"}},
                 {deep, {"**/*.c"}}};
    for (const auto& c : cases) {
        const outcome whole = runtool(c.dir.path(), c.args);
        const tempdir counts;
        const std::string counted = counts.path() + "/allocations";
        runtool(c.dir.path(), c.args,
                {.path = "/dev/null", .under = shim("CHEADS_ALLOC_COUNT=" + counted)});
        std::ifstream in(counted);
        unsigned long calls = 0;
        ASSERT_TRUE(in >> calls) << "the allocator counted nothing";
        // The threads' order moves some allocations: a few more points.
        for (unsigned long n = 1; n <= calls + 8; ++n) {
            const outcome got =
                runtool(c.dir.path(), c.args,
                        {.path = "", .under = shim("CHEADS_FAIL_AT=" + std::to_string(n))});
            std::string named;
            const bool as_whole = got.status == 0 && got.out == whole.out && got.err == whole.err;
            // What it names is where the listing was cut; naming nothing, it
            // listed nothing.
            const bool said = got.status == 1 && said_short_of_memory(got.err, named) &&
                              got.out == (named.empty() ? "" : cut_before(whole.out, named));
            EXPECT_TRUE(as_whole || said)
                << c.args.back() << ", allocation " << n << " failed: " << got.status << "\n"
                << got.err << shown(got.out);
        }
    }
#endif
}

TEST(Hostile, UnderATightMemoryLimitTheRunNeverAborts) {
    if (sanitized || emulated)
        GTEST_SKIP() << "a sanitizer's or emulator's own memory does not fit";
    tempdir dir;
    for (int i = 0; i < 20; ++i)
        repeat(dir.path() + "/t" + std::to_string(i) + ".c", "f(a)\n", 50000);
    // Below some limit the program cannot even be loaded; above it, every
    // run ends with its count line, listing all, or nothing and saying why.
    int loaded = 0;
    std::string named;
    for (long limit = 256 << 10; limit <= 16 << 20; limit += 256 << 10) {
        outcome got = runtool(dir.path(), {"*.c"},
                              {.path = "/dev/null", .under = data_limit_kb(limit >> 10)});
        if (got.status == 127) continue;
        ++loaded;
        EXPECT_TRUE((got.status == 0 && got.err == "nsubs=1000000\n") ||
                    (got.status == 1 && said_short_of_memory(got.err, named)))
            << limit << ": " << got.status << "\n"
            << got.err;
    }
    EXPECT_GT(loaded, 0);
}

// Names with a line break, percent signs or bytes that are no valid UTF-8 come out unchanged. The
// pattern finds -f.c like any other file and does not take it for a switch.
TEST(Hostile, NamesWithAnyBytesAreListedAsTheyAre) {
    tempdir dir;
    std::vector<std::string> names = {"a b.c",      "new\nline.c", "100%s.c", "back\\slash.c",
                                      "\xff\xfe.c", "-f.c",        "%n%n.c"};
    for (const std::string& n : names) dir.write(n, "f(a)\n");
    // Strings compare by unsigned bytes, which is the order of the listing; the name starting with
    // byte 255 comes last.
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& n : names) expected += pad + n + "\nf(a)\n";
    outcome got = runtool(dir.path(), {"*.c"});
    EXPECT_EQ(expected, got.out) << shown(got.out);
    EXPECT_EQ("nsubs=" + std::to_string(names.size()) + "\n", got.err);
}

TEST(Hostile, LongPatternsAreCutAtSixtyThreeCharacters) {
    tempdir dir;
    dir.write("x.c", "f(a)\n");
    dir.write("x.txt", "g(a)\n");
    // Cut to 63 stars, which hold no '.': searched as "***...*.c".
    outcome got = runtool(dir.path(), {std::string(66, '*') + ".txt"});
    EXPECT_EQ(pad + "x.c\nf(a)\n", got.out);
    // After the cut, x and 62 stars remain, again without a '.', so .c is added and x.c is found.
    got = runtool(dir.path(),
                  {"x"
                   "*********************************************************************"});
    EXPECT_EQ(pad + "x.c\nf(a)\n", got.out);
    // The cut falls among the 70 slashes, so neither the folder's name nor *.c is left of the
    // pattern. The run finds nothing and reports no error.
    got = runtool(dir.path(), {std::string(70, '/') + "nowhere/*.c"});
    EXPECT_EQ("", got.out);
    EXPECT_EQ("nsubs=0\n", got.err);
}

// A closed standard output is an error only when there is something to write: the same run with a
// pattern that matches nothing ends with status 0.
TEST(Hostile, ClosedOrFullOutputIsReported) {
    tempdir dir;
    dir.write("a.c", "f(a)\n");
    outcome got = runtool(dir.path(), {"*.c"}, {.path = "", .closed = true});
    EXPECT_EQ("nsubs=1\ncheads: write error: Bad file descriptor\n", got.err);
    EXPECT_EQ(1, got.status);
    got = runtool(dir.path(), {"*.h"}, {.path = "", .closed = true});
    EXPECT_EQ("nsubs=0\n", got.err);
    EXPECT_EQ(0, got.status);
}

// Waits until the pipe whose writing end is fd takes no more; false when it
// still takes more after a minute.
bool filled(int fd) {
    for (int waited = 0; waited < 60000; ++waited) {
        pollfd p{fd, POLLOUT, 0};
        // With a zero timeout poll returns 0 only while nothing is ready, here while the pipe has
        // no room.
        if (poll(&p, 1, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(Hostile, ASlowReaderGetsTheWholeListingAlsoThroughANonBlockingPipe) {
    tempdir dir;
    for (int i = 0; i < 24; ++i)
        repeat(dir.path() + "/t" + std::to_string(i) + ".c", "f(a)\nint a;\n{\n", 40000);
    const outcome whole = runtool(dir.path(), {"-f", "*.c"});
    ASSERT_EQ(0, whole.status);
    // In a blocking pipe a write waits for room; in a non-blocking one it fails at once with
    // EAGAIN, and the run has to try again without losing or doubling bytes.
    for (bool nonblocking : {false, true}) {
        int fds[2];
        makepipe(fds);
        if (nonblocking) {
            // The flag belongs to the open pipe and not to the descriptor number, so the program
            // started below gets it too.
            ASSERT_EQ(0, fcntl(fds[1], F_SETFL, O_NONBLOCK));
        }
        int errfd = memfile();
        int pid = starttool(dir.path(), {"-f", "*.c"}, fds[1], errfd);
        // The reader takes nothing until the run has filled the pipe, so that
        // a writer finds it full.
        ASSERT_TRUE(filled(fds[1])) << nonblocking;
        // Kept open until now for the poll in filled; from here on it would hide the end of the
        // listing.
        close(fds[1]);
        std::string out;
        char buf[1 << 12];
        for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(got));
        close(fds[0]);
        EXPECT_EQ(0, waittool(pid).status) << nonblocking;
        EXPECT_EQ(whole.err, contents(errfd)) << nonblocking;
        EXPECT_TRUE(out == whole.out)
            << nonblocking << ": " << out.size() << " bytes of " << whole.out.size();
        close(errfd);
    }
}

TEST(Hostile, AReaderThatGoesAwayEndsTheRun) {
    tempdir dir;
    // A listing larger than the widest pipe the run makes and its buffer:
    // once the reader has gone, the run still has bytes to write.
    constexpr std::size_t lines = 800000;
    repeat(dir.path() + "/a.c", "f(a)\n", lines);
    int fds[2];
    makepipe(fds);
    int errfd = memfile();
    int pid = starttool(dir.path(), {"*.c"}, fds[1], errfd);
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
    }
    ASSERT_GT(lines * 5, pipe_holds(fds[0]) + output::buffer_size);
    close(fds[0]);
    EXPECT_EQ(128 + SIGPIPE, waittool(pid).status);
    close(errfd);
}

}  // namespace
