#include "os/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "helpers.h"

namespace {

TEST(Output, KeepsEveryByteInOrderAcrossTheBuffer) {
    std::string big;
    for (int i = 0; big.size() < 3 * os::output_buffer_size; ++i) big += std::to_string(i) + ' ';
    std::string huge(os::output_buffer_size + 7, 'h');
    std::string text = captured([&](os::output& out) {
        out.put("start\n");
        for (std::size_t at = 0; at < big.size(); at += 1000) out.put(big.substr(at, 1000));
        out.put(huge);
        out.put('!');
    });
    EXPECT_EQ("start\n" + big + huge + "!", text);
}

TEST(Output, RemembersTheFirstFailedWrite) {
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    auto out = std::make_unique<os::output>(fd);
    out->put("some text\n");
    EXPECT_FALSE(out->flush());
    EXPECT_EQ(ENOSPC, out->error());
    out->put("more\n");
    EXPECT_FALSE(out->flush());
    EXPECT_EQ(ENOSPC, out->error());
    close(fd);

    auto closed = std::make_unique<os::output>(-1);
    closed->put("x");
    EXPECT_FALSE(closed->flush());
    EXPECT_EQ(EBADF, closed->error());
}

}  // namespace
