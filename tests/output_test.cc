/*
 * Checks that an output::buffer passes on every byte in order, to its stream or to a drain given
 * in the stream's place, and that an output::stream keeps the errno of a failed write or copy. The
 * helpers buffered and captured run a callback on a buffer or a stream and return the text
 * written.
 */
#include "output/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helpers.h"

namespace {

TEST(Output, KeepsEveryByteInOrderAcrossTheBuffer) {
    std::string big;
    for (int i = 0; big.size() < 3 * output::buffer_size; ++i) big += std::to_string(i) + ' ';
    std::string huge(output::buffer_size + 7, 'h');
    std::string text = buffered([&](output::buffer& out) {
        out.put("start\n");
        for (std::size_t at = 0; at < big.size(); at += 1000) out.put(big.substr(at, 1000));
        // Seven bytes longer than the whole buffer, so it cannot fit however empty the buffer is.
        out.put(huge);
        out.put('!');
    });
    EXPECT_EQ("start\n" + big + huge + "!", text);
}

// put_over copies a fixed size past the text's end, also where the buffer
// has less room than that left.
TEST(Output, ATextPutOverItsEndKeepsOnlyItsOwnBytes) {
    std::string from;
    for (int i = 0; from.size() < 3 * output::buffer_size; ++i) from += std::to_string(i) + ',';
    std::string want;
    std::string text = buffered([&](output::buffer& out) {
        std::size_t at = 0, n = 0;
        // The bound keeps over_bytes readable characters behind each text, since put_over reads
        // past its end. Lengths run 0, 7, 14 and on, wrapped below over_bytes, so an empty text
        // comes first.
        while (at + n + output::buffer::over_bytes <= from.size()) {
            out.put_over(std::string_view(from).substr(at, n));
            want += from.substr(at, n);
            at += n;
            n = (n + 7) % output::buffer::over_bytes;
        }
    });
    EXPECT_EQ(want, text);
}

#ifndef _WIN32
TEST(Output, RemembersTheFirstFailedWrite) {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    output::stream full(fd);
    std::vector<char> buf(64);
    output::buffer out(full, buf);
    out.put("some text\n");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(ENOSPC, full.error());
    out.put("more\n");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(ENOSPC, full.error());
    close(fd);

    output::stream closed(-1);
    output::buffer none(closed, buf);
    none.put("x");
    EXPECT_FALSE(none.flush());
    EXPECT_EQ(EBADF, closed.error());
}
#endif

#ifndef _WIN32
TEST(Output, TellsASpillFileThatCannotBeReadFromAListingThatCannotBeWritten) {
    int unreadable = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool reading = false;
    int err = 0;
    captured([&](output::stream& s) {
        // /dev/null is open for writing only, so the read side of the copy fails with EBADF.
        s.copy(unreadable, 0, 10);
        err = s.error();
        reading = s.failed_reading();
    });
    EXPECT_EQ(EBADF, err);
    EXPECT_TRUE(reading);
    close(unreadable);

    int spill = memfile("0123456789");
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full here";
    output::stream to_full(full);
    // Here the ten bytes can be read, and /dev/full refuses them with ENOSPC.
    to_full.copy(spill, 0, 10);
    EXPECT_EQ(ENOSPC, to_full.error());
    EXPECT_FALSE(to_full.failed_reading());
    close(spill);
    close(full);
}
#endif

TEST(Output, ABufferWithADrainHandsItEveryByteInOrderAndTheStreamNone) {
    std::string drained;
    std::vector<std::size_t> pieces;
    const std::string text = captured([&](output::stream& s) {
        std::vector<char> buf(8);
        output::buffer out(s, buf, [&](std::string_view data) {
            drained += data;
            pieces.push_back(data.size());
        });
        out.put("1234");
        out.put("56789");  // past the buffer: what it holds, then the rest
        out.put("a longer text than the buffer");
        out.put('b');
        out.flush();
    });
    EXPECT_EQ("", text);
    EXPECT_EQ("123456789a longer text than the bufferb", drained);
    // With room for 8, the held 4 and the new 5 do not fit together, so the 4 go first. The 29
    // exceed even an empty buffer and arrive as one piece; the last 1 waits for the flush.
    EXPECT_EQ((std::vector<std::size_t>{4, 5, 29, 1}), pieces);
}

}  // namespace
