#include "os/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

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

}  // namespace
