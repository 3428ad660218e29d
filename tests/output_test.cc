/*
 * Checks that buffered output reaches its stream whole and in order, that write and read failures
 * are remembered and told apart, and that a held buffer asks its gate before writing. Text is put
 * into an output, which writes through a stream, and the stream keeps the error. The helpers
 * buffered and captured hand a callback an output or a stream and return the text that arrived.
 */
#include "os/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "helpers.h"

namespace {

TEST(Output, KeepsEveryByteInOrderAcrossTheBuffer) {
    std::string big;
    // Running numbers make a lost, repeated or swapped stretch show, which one repeated character
    // would not.
    for (int i = 0; big.size() < 3 * os::output_buffer_size; ++i) big += std::to_string(i) + ' ';
    std::string huge(os::output_buffer_size + 7, 'h');
    std::string text = buffered([&](os::output& out) {
        out.put("start\n");
        for (std::size_t at = 0; at < big.size(); at += 1000) out.put(big.substr(at, 1000));
        out.put(huge);
        out.put('!');
    });
    EXPECT_EQ("start\n" + big + huge + "!", text);
}

// put_over copies a fixed size past the text's end, also where the buffer
// has less room than that left.
TEST(Output, ATextPutOverItsEndKeepsOnlyItsOwnBytes) {
    std::string from;
    for (int i = 0; from.size() < 3 * os::output_buffer_size; ++i) from += std::to_string(i) + ',';
    std::string want;
    std::string text = buffered([&](os::output& out) {
        std::size_t at = 0, n = 0;
        // put_over reads beyond the text it is given, so the loop ends while over_bytes characters
        // still follow that text in from.
        while (at + n + os::output::over_bytes <= from.size()) {
            out.put_over(std::string_view(from).substr(at, n));
            want += from.substr(at, n);
            at += n;
            // Lengths run 0, 7, 14 and so on, wrapping below over_bytes, so the empty text is
            // covered too.
            n = (n + 7) % os::output::over_bytes;
        }
    });
    EXPECT_EQ(want, text);
}

#ifndef _WIN32
TEST(Output, RemembersTheFirstFailedWrite) {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full here";
    os::stream full(fd);
    std::vector<char> buf(64);
    os::output out(full, buf);
    // These ten bytes fit the buffer of 64, so the failure comes to light at the flush.
    out.put("some text\n");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(ENOSPC, full.error());
    out.put("more\n");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(ENOSPC, full.error());
    close(fd);

    os::stream closed(-1);
    os::output none(closed, buf);
    none.put("x");
    EXPECT_FALSE(none.flush());
    EXPECT_EQ(EBADF, closed.error());
}
#endif

#ifndef _WIN32
TEST(Output, TellsASpillFileThatCannotBeReadFromAListingThatCannotBeWritten) {
    // Opened for writing only, so the read side of the copy fails with EBADF while the captured
    // stream could still be written.
    int unreadable = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bool reading = false;
    int err = 0;
    captured([&](os::stream& s) {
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
    os::stream to_full(full);
    to_full.copy(spill, 0, 10);
    EXPECT_EQ(ENOSPC, to_full.error());
    EXPECT_FALSE(to_full.failed_reading());
    close(spill);
    close(full);
}
#endif

TEST(Output, AHeldBufferPassesItsGateBeforeItsFirstWrite) {
    std::string order;
    std::string text = captured([&](os::stream& s) {
        std::vector<char> buf(8);
        bool open = true;
        // The gate captures open by reference, so changing it later changes the answer.
        os::output out(s, buf, [&] {
            order += "gate ";
            return open;
        });
        out.hold();
        out.put("1234");
        order += "put ";
        // Four bytes and five make nine, one more than the buffer of 8 holds.
        out.put("56789");  // past the buffer: the gate, then the write
        out.put("ab");
        out.flush();
        out.hold();
        out.flush();  // held with nothing to write: the gate all the same
        // A gate that says no drops all until the buffer is held again.
        open = false;
        out.hold();
        out.put("dropped, all of it");
        out.flush();
        out.put("and this");
        out.flush();
    });
    EXPECT_EQ("123456789ab", text);
    // The gates come from "56789", the empty flush and the first dropped text; "ab" and "and this"
    // ask none, as each hold leads to one question.
    EXPECT_EQ("put gate gate gate ", order);
}

}  // namespace
