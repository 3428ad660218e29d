#include "os/os.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if CHEADS_HAVE_UNSHARE
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
        // As root, each sets the real, effective and saved ids at once.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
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
    unsigned long long ino = 0;
    const os::folder_read read =
        os::each_entry((dir.path() + "/d").c_str(), [&](const os::entry& e) {
            if (std::strcmp(e.name, "f.c") == 0) ino = e.id.ino;
        });
    const os::found_in found{&read.id, ino};
    ASSERT_NE(0u, ino);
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

#if CHEADS_HAVE_UNSHARE
// Makes close_range fail with ENOSYS in the calling process from now on, as
// a sandbox's seccomp profile that does not know the call does.
bool refuse_close_range() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0 &&
           syscall(__NR_close_range, 1000, 1000, 0) != 0 && errno == ENOSYS;
}

// In a process of its own: where close_range fails, a thread's table holds
// exactly what it keeps, though the process's first thread has a table of
// its own that lists other descriptors, and /proc is there or hidden.
int table_without_close_range(bool hide_proc) {
    constexpr int cannot = 100, most = 256;
    if (hide_proc && (unshare(CLONE_NEWNS) != 0 ||
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount("none", "/proc", "tmpfs", 0, nullptr) != 0))
        return cannot;
    const rlimit lim{most, most};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0 || !refuse_close_range()) return cannot;
    const int kept = open("/dev/null", O_RDONLY), gone = open("/dev/null", O_RDONLY);
    std::atomic<bool> go{false};
    std::vector<int> held;
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        // One it opened itself, in the table it had.
        if (open("/dev/null", O_RDONLY) < 0) return;
        const int keep[] = {kept, 2};
        if (!os::own_descriptors(keep, std::size(keep))) return;
        for (int fd = 0; fd < most; ++fd)
            if (os::is_open(fd)) held.push_back(fd);
    });
    // The first thread's table, which /dev/fd lists, no longer the worker's:
    // one closed in it, one opened.
    if (unshare(CLONE_FILES) != 0) return cannot;
    close(gone);
    if (open("/dev/null", O_RDONLY) < 0) return cannot;
    go = true;
    worker.join();
    return held == std::vector<int>{2, kept} ? 0 : 1 + static_cast<int>(held.size());
}
#endif

TEST(OwnDescriptors, WithoutCloseRangeAThreadsWholeTableHoldsOnlyWhatItKeeps) {
#if !CHEADS_HAVE_UNSHARE
    GTEST_SKIP() << "no table of a thread's own here";
#else
    if (emulated) GTEST_SKIP() << "a filter would refuse the emulator's own calls";
    for (bool hide_proc : {false, true}) {
        const pid_t pid = fork();
        if (pid == 0) _exit(table_without_close_range(hide_proc));
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) {
            if (!hide_proc) GTEST_SKIP() << "no seccomp filter can be set here";
            GTEST_SKIP() << "no mount namespace to hide /proc in";
        }
        EXPECT_EQ(0, WEXITSTATUS(status)) << (hide_proc ? "/proc hidden" : "/proc there");
    }
#endif
}

}  // namespace
