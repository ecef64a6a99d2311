/*
 * Checks writeAll and readExactly on pipe descriptors. Each returns 0 on success or an errno
 * value; writeAll keeps writing until the whole span or string is out, and readExactly keeps
 * reading until its span is full. A 1 MiB run shows that no bytes are lost, repeated or reordered.
 * End of input before the span is full gives EIO and keeps the bytes read so far, and empty spans
 * return 0 even on descriptor -1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <span>
#include <vector>

#include "mac/io/DescriptorIo.h"
#include "mac/io/UniqueFd.h"
#include "tests/support/Hex.h"

namespace {

using mic::io::readExactly;
using mic::io::UniqueFd;
using mic::io::writeAll;

/// The two ends of a new pipe: [0] reads, [1] writes.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe makePipe() {
    int ends[2] = {-1, -1};
    // EXPECT rather than ASSERT, since ASSERT_* works only in functions that return void; a
    // failure still marks the test as failed.
    EXPECT_EQ(::pipe(ends), 0);
    Pipe made{UniqueFd(ends[0]), UniqueFd(ends[1])};
    // Close-on-exec, as pipe2(O_CLOEXEC) would make them at once; a Mac has no pipe2.
    EXPECT_EQ(::fcntl(made.read.get(), F_SETFD, FD_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(made.write.get(), F_SETFD, FD_CLOEXEC), 0);
    return made;
}

TEST(DescriptorIo, MovesAWholeRunFarLargerThanThePipeInOrder) {
    Pipe pipe = makePipe();
    std::vector<std::uint8_t> sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The i / 251 term shifts the i * 7 pattern as i grows, so a shifted or repeated block
        // would not match.
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    auto writing =
        std::async(std::launch::async, [&pipe, &sent] { return writeAll(pipe.write.get(), sent); });

    // Pieces of several sizes, each of which the pipe hands out in shorter reads.
    std::vector<std::uint8_t> received(sent.size());
    const std::span<std::uint8_t> whole(received);
    // Three reads of 1, 200000 and the remaining 848575 bytes: 1 + 200000 + 848575 = 1048576.
    EXPECT_EQ(readExactly(pipe.read.get(), whole.first(1)), 0);
    EXPECT_EQ(readExactly(pipe.read.get(), whole.subspan(1, 200000)), 0);
    EXPECT_EQ(readExactly(pipe.read.get(), whole.subspan(200001)), 0);

    EXPECT_EQ(writing.get(), 0);
    EXPECT_TRUE(received == sent) << "the bytes arrived out of order, repeated or lost";
}

TEST(DescriptorIo, WritesTextAsItsBytes) {
    Pipe pipe = makePipe();
    EXPECT_EQ(writeAll(pipe.write.get(), "ok\n"), 0);
    std::vector<std::uint8_t> received(3);
    EXPECT_EQ(readExactly(pipe.read.get(), received), 0);
    EXPECT_EQ(mic::test::hex(received), "6f 6b 0a");
}

TEST(DescriptorIo, ADescriptorThatEndsFirstIsAnInputError) {
    Pipe pipe = makePipe();
    EXPECT_EQ(writeAll(pipe.write.get(), "abc"), 0);
    // Closing the only write end makes the reader see end of input after "abc".
    pipe.write.reset();
    std::vector<std::uint8_t> received(5, 0xee);

    EXPECT_EQ(readExactly(pipe.read.get(), received), EIO);
    // readExactly kept the three bytes it got and left the rest of the span untouched.
    EXPECT_EQ(mic::test::hex(received), "61 62 63 ee ee");
}

TEST(DescriptorIo, AFailedCallGivesItsError) {
    Pipe pipe = makePipe();
    std::vector<std::uint8_t> one(1);
    EXPECT_EQ(readExactly(-1, one), EBADF);
    EXPECT_EQ(writeAll(-1, "x"), EBADF);
    EXPECT_EQ(writeAll(pipe.read.get(), "x"), EBADF) << "the read end of a pipe cannot be written";
}

TEST(DescriptorIo, NothingToMoveCallsNothing) {
    EXPECT_EQ(readExactly(-1, std::span<std::uint8_t>()), 0);
    EXPECT_EQ(writeAll(-1, ""), 0);
}

}  // namespace
