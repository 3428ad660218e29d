#include "os/os.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "helpers.h"

namespace {

TEST(OpenRegular, AFifoIsRefusedForWhatItIsNotForWantOfADescriptor) {
    tempdir dir;
    const std::string fifo = dir.path() + "/fifo.c";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    // What an earlier failed open of the same thread left behind.
    errno = EMFILE;
    os::source got = os::open_regular(fifo.c_str());
    EXPECT_EQ(-1, got.fd);
    EXPECT_FALSE(os::out_of_descriptors(got.err)) << got.err;
}

// What fn returns, from 0 to 255, run in a process of its own as a user
// with no rights of root's: another user where the test runs as root.
int as_plain_user(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(255);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

os::file_id idof(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

TEST(EachEntryBelow, AFolderThatCannotBeSearchedIsReadInItsParentAndNeverThroughALink) {
    tempdir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    for (const char* d : {"tree", "tree/d", "tree/d/sub", "out", "out/sub"})
        ASSERT_EQ(0, mkdir((dir.path() + "/" + d).c_str(), 0755)) << d;
    dir.write("tree/d/sub/in.c", "");
    dir.write("out/sub/out.c", "");
    for (const char* d : {"tree/d/sub", "out/sub"})
        ASSERT_EQ(0, chmod((dir.path() + "/" + d).c_str(), 0444));
    const os::file_id parent = idof(dir.path() + "/tree/d");
    const std::string sub = dir.path() + "/tree/d/sub";
    // Opened, refused, or failed; and the names it gave.
    const auto read = [&] {
        return as_plain_user([&] {
            int names = 0;
            const os::folder_read got = os::each_entry_below(
                sub.c_str(), parent, [](const os::file_id&) { return true; },
                [&](const os::entry& e) { names += e.name[0] != '.'; });
            return (got.opened ? 1 : got.err == 0 ? 2 : 3) + 4 * names;
        });
    };
    EXPECT_EQ(1 + 4 * 1, read());
    // The parent swapped for a link to a folder that holds one of the same
    // name: never read.
    ASSERT_EQ(0, rename((dir.path() + "/tree/d").c_str(), (dir.path() + "/tree/d.away").c_str()));
    ASSERT_EQ(0, symlink("../out", (dir.path() + "/tree/d").c_str()));
    EXPECT_EQ(2, read());
    for (const char* d : {"tree/d.away/sub", "out/sub"})
        chmod((dir.path() + "/" + d).c_str(), 0755);
}

TEST(OpenRegular, OpensOnlyTheFileItsFolderHoldsUnderItsName) {
    tempdir dir;
    for (const char* d : {"d", "out"}) ASSERT_EQ(0, mkdir((dir.path() + "/" + d).c_str(), 0755));
    const std::string f = dir.write("d/f.c", "inside\n");
    dir.write("out/f.c", "outside\n");
    // What reading the folder found.
    os::found_in found;
    const os::folder_read read =
        os::each_entry((dir.path() + "/d").c_str(), [&](const os::entry& e) {
            if (std::strcmp(e.name, "f.c") == 0) found = {e.id, {}};
        });
    found.folder = read.id;
    ASSERT_FALSE(found.file == os::file_id{});
    const auto opened = [&](const os::found_in& in) {
        const os::source got = os::open_regular(f.c_str(), in);
        char text[16] = {};
        if (got.fd >= 0) {
            EXPECT_LT(0, os::read_block(got.fd, text, sizeof text - 1));
            close(got.fd);
        } else {
            EXPECT_EQ(0, got.err);
        }
        return std::string(text);
    };
    EXPECT_EQ("inside\n", opened(found));
    // Saved anew, as an editor saves it: another file in the same folder.
    const std::string saved = dir.write("d/f.c.new", "saved\n");
    ASSERT_EQ(0, rename(saved.c_str(), f.c_str()));
    EXPECT_EQ("saved\n", opened(found));
    // The folder swapped for a link to one that holds a file of that name.
    ASSERT_EQ(0, rename((dir.path() + "/d").c_str(), (dir.path() + "/d.away").c_str()));
    ASSERT_EQ(0, symlink("out", (dir.path() + "/d").c_str()));
    EXPECT_EQ("", opened(found));
    // Where nothing was found, it is a plain open.
    EXPECT_EQ("outside\n", opened({}));
}

TEST(OwnDescriptors, AThreadsTableHoldsWhatItKeepsAndTheProcessLosesNothing) {
    // Kept ones at the ends, between others and beside each other, and
    // one given twice.
    std::array<int, 6> fds{};
    for (int& fd : fds) ASSERT_LE(0, fd = open("/dev/null", O_RDONLY | O_CLOEXEC));
    const std::array<int, 4> keep{fds[1], fds[2], fds[5], fds[2]};
    std::array<bool, 6> held{};
    bool own = false;
    std::thread([&] {
        own = os::own_descriptors(keep.data(), keep.size());
        for (std::size_t k = 0; k < fds.size(); ++k) held[k] = os::is_open(fds[k]);
    }).join();
#if CHEADS_HAVE_UNSHARE
    ASSERT_TRUE(own);
    EXPECT_EQ((std::array<bool, 6>{false, true, true, false, false, true}), held);
#else
    EXPECT_FALSE(own);
    EXPECT_EQ((std::array<bool, 6>{true, true, true, true, true, true}), held);
#endif
    for (int fd : fds) {
        EXPECT_TRUE(os::is_open(fd));
        close(fd);
    }
}

}  // namespace
