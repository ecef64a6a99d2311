#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "mac/io/UniqueFd.h"

namespace {

using mic::io::UniqueFd;

/// A new pipe whose read end never blocks: the write end is what the cases own.
struct Pipe {
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read = UniqueFd(ends[0]);
        write = ends[1];
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }

    /// Whether every owner of the write end has closed it: the read end then reads the end of the
    /// stream rather than finding nothing to read yet.
    bool writeEndClosed() const {
        char byte;
        const ssize_t count = ::read(read.get(), &byte, 1);
        EXPECT_TRUE(count == 0 || (count < 0 && errno == EAGAIN)) << "read gave " << count;
        return count == 0;
    }

    UniqueFd read;
    int write = -1;
};

TEST(UniqueFd, ClosesWhatItOwnsOnceAndOnlyOnceItGoes) {
    const struct {
        const char* name;
        std::function<UniqueFd(int fd)> use;  // Gets the write end; what it returns still lives.
        bool closed;
    } cases[] = {
        {"destroyed",
         [](int fd) {
             { const UniqueFd owner(fd); }
             return UniqueFd();
         },
         true},
        {"reset",
         [](int fd) {
             UniqueFd owner(fd);
             owner.reset();
             return owner;
         },
         true},
        {"assigned over",
         [](int fd) {
             UniqueFd owner(fd);
             owner = UniqueFd();
             return owner;
         },
         true},
        {"released",
         [](int fd) {
             UniqueFd owner(fd);
             return UniqueFd(owner.release());
         },
         false},
        {"moved to a new owner",
         [](int fd) {
             UniqueFd owner(fd);
             UniqueFd other(std::move(owner));
             return other;
         },
         false},
        {"moved over an owner of nothing",
         [](int fd) {
             UniqueFd owner(fd);
             UniqueFd other;
             other = std::move(owner);
             return other;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        {
            const UniqueFd kept = c.use(pipe.write);
            EXPECT_EQ(pipe.writeEndClosed(), c.closed);
            EXPECT_EQ(kept.get(), c.closed ? -1 : pipe.write);
        }
        EXPECT_TRUE(pipe.writeEndClosed()) << "the last owner closes it";
    }
}

TEST(UniqueFd, OwnsNothingForAFailedCallsResult) {
    for (const int fd : {-1, -9}) {
        SCOPED_TRACE(fd);
        UniqueFd none(fd);
        EXPECT_FALSE(none);
        EXPECT_EQ(none.get(), -1);
        EXPECT_EQ(none.release(), -1);
    }
    EXPECT_FALSE(UniqueFd());
}

}  // namespace
