#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "helpers.h"

namespace {

const std::string pad(39, ' ');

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

const char* const two_c =
    "main(argc, argv)\n"
    "int argc;\n"
    "char **argv;\n"
    "{\n"
    "\tif (argc)\n"
    "\t\treturn add(1, 2);\n"
    "}\n";

void expect(const outcome& got, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(out, got.out) << "stdout:\n" << shown(got.out);
    EXPECT_EQ(err, got.err) << "stderr:\n" << shown(got.err);
    EXPECT_EQ(status, got.status);
}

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
    const std::string plain =
        pad + "one.c\nadd(a, b)\nchar *name(p) char *p; \n" + pad + "two.c\nmain(argc, argv)\n";
    expect(runtool(dir.path(), {"*.c"}), plain, "nsubs=3\n", 0);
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
    expect(runtool(dir.path(), {"-f", "-d050315", "*.c"}), one + "/**/\n" + three, "nsubs=3\n", 0);
    expect(runtool(dir.path(), {"-f", "d050316", "*.c"}), "", "nsubs=0\n", 0);
    expect(runtool(dir.path(), {"D991231", "-f", "*.c"}),
           one + "/**/\n" + three + "/**/\n" + pad +
               "two.c\nmain(argc, argv)\nint argc;\nchar "
               "**argv;\n\n",
           "nsubs=4\n", 0);
}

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
    ASSERT_LT(sockpath.size(), sizeof addr.sun_path);
    sockpath.copy(addr.sun_path, sockpath.size());
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    outcome got = runtool(dir.path(), {"-f", "-d800101", "*.c"});
    close(sock);
    EXPECT_EQ(std::string::npos, got.out.find("dir.c"));
    EXPECT_EQ(std::string::npos, got.out.find("fifo.c"));
    EXPECT_EQ(std::string::npos, got.out.find("zero.c"));
    EXPECT_EQ(std::string::npos, got.out.find("dangling.c"));
    EXPECT_EQ(std::string::npos, got.out.find("dirlink.c"));
    EXPECT_EQ(std::string::npos, got.out.find("sock.c"));
    EXPECT_EQ("nsubs=3\n", got.err);
    EXPECT_EQ(0, got.status);
}

TEST_F(Cli, TakesThePatternFromTheLastArgumentAlone) {
    dir.write("-f.c", "dash(x)\n");
    expect(runtool(dir.path(), {"-f"}), pad + "-f.c\ndash(x)\n", "nsubs=1\n", 0);
    expect(runtool(dir.path(), {"none*.c"}), "", "nsubs=0\n", 0);
    // With no argument the program's own name is the pattern.
    dir.write("cheads.c", "self(x)\n");
    expect(runtool(dir.path(), {}), pad + "cheads.c\nself(x)\n", "nsubs=1\n", 0);
}

TEST_F(Cli, ReportsAListingThatCouldNotBeWritten) {
    expect(runtool(dir.path(), {"*.c"}, {.path = "/dev/full"}), "",
           "nsubs=3\ncheads: write error: No space left on device\n", 1);
    // Nothing to write is no failure.
    expect(runtool(dir.path(), {"*.h"}, {.path = "/dev/full"}), "", "nsubs=0\n", 0);
}

}  // namespace
