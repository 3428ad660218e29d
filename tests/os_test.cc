#include "os/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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
