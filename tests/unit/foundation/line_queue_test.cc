#include "foundation/line_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorn {
namespace {

// A non-blocking stream socket pair: the queue writes to fds_[0], the test
// reads fds_[1].
class LineQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
    }
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    std::string Drain() {
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = read(fds_[1], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
        return got;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(LineQueueTest, WritesInOrderAndResumesWhereAWriteStopped) {
    for (auto kind : {LineQueue::Descriptor::kFile, LineQueue::Descriptor::kSocket}) {
        LineQueue queue;
        std::string expected;
        // Far more than a socket buffer holds, so writes stop part-way.
        for (char c : std::string("abcdefgh")) {
            std::string line(100000, c);
            line += '\n';
            expected += line;
            EXPECT_TRUE(queue.Push(line));
        }
        EXPECT_EQ(queue.PendingBytes(), expected.size());
        std::string got;
        int blocked = 0;
        int rc;
        while ((rc = queue.WriteTo(fds_[0], kind)) == 0) {
            ++blocked;
            // Lines are kept whole for the owner, however much was written.
            EXPECT_EQ(queue.Lines().front().size(), 100001u);
            // Every byte written has left the pending count.
            got += Drain();
            EXPECT_EQ(got.size(), expected.size() - queue.PendingBytes());
            ASSERT_LT(blocked, 100000);
        }
        got += Drain();
        EXPECT_EQ(rc, 1);
        EXPECT_GT(blocked, 0);
        EXPECT_TRUE(queue.Empty());
        EXPECT_EQ(queue.PendingBytes(), 0u);
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(LineQueueTest, PushKeepsTheBoundAndClearEmpties) {
    LineQueue queue;
    EXPECT_TRUE(queue.Push("0123456789", 16));
    EXPECT_FALSE(queue.Push("0123456", 16));
    EXPECT_TRUE(queue.Push("012345", 16));
    EXPECT_FALSE(queue.Push(std::string(17, 'x'), 16));
    EXPECT_TRUE(queue.Push(std::string(100, 'x')));  // unbounded
    EXPECT_EQ(queue.PendingBytes(), 116u);
    ASSERT_EQ(queue.Lines().size(), 3u);
    EXPECT_EQ(queue.Lines()[1], "012345");
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.PendingBytes(), 0u);
}

// A peer that has gone is an error with errno, never a SIGPIPE, and the
// lines stay queued for the owner to save elsewhere.
TEST_F(LineQueueTest, GonePeerFailsAndKeepsTheLines) {
    close(fds_[1]);
    fds_[1] = -1;
    LineQueue queue;
    queue.Push("lost?\n");
    errno = 0;
    EXPECT_EQ(queue.WriteTo(fds_[0], LineQueue::Descriptor::kSocket), -1);
    EXPECT_EQ(errno, EPIPE);
    ASSERT_EQ(queue.Lines().size(), 1u);
    EXPECT_EQ(queue.Lines().front(), "lost?\n");
}

}  // namespace
}  // namespace vorn
