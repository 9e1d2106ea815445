/*
 * Tests the event daemon logger: how a message is framed, when frames are written, and where
 * messages go when the daemon cannot be reached. A frame is the text between two NUL bytes,
 * followed by a newline. NUL bytes inside the text become spaces. The fixture builds a temporary
 * installation root with a Unix socket path for the daemon and a fallback error file, and it fixes
 * the clock so that reconnection timing is exact. Tests that call Listen() act as the daemon and
 * read frames straight from the accepted socket. The others use the fallback file. Once
 * InitAsyncLogging has run, Log queues frames and the multiplexer writes them when polled. Before
 * that, and after StopAsyncLogging, frames are written during the call.
 */
#include "daemon/eventd_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::string_literals;

// Binary mode keeps NUL bytes. A file that does not exist reads as an empty string, which the
// checks that nothing reached the fallback file rely on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits on '\n'. A last line without a newline still counts, so each fallback entry is one
// element.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(EventdFrameTest, NulBytesBecomeSpacesInsideTheFrame) {
    struct Case {
        std::string in, want;
    };
    // The s suffix makes these std::string literals, so the embedded NULs are kept rather than
    // ending the string.
    const Case cases[] = {
        {"INFO\thello", "\0INFO\thello\0\n"s},
        {"a\0b\0"s, "\0a b \0\n"s},
        {"two\nlines", "\0two\nlines\0\n"s},
        {"", "\0\0\n"s},
    };
    for (const Case& c : cases) EXPECT_EQ(MXWorkerLogger::Frame(c.in), c.want);
}

// An installation root with a listening stand-in for the event daemon that
// the test reads from directly.
class EventdLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/eventdlogXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The socket and the fallback file live under brix/internal and brix/log, so both
        // directories must exist before the logger is built.
        mkdir((root_ + "/brix").c_str(), 0700);
        mkdir((root_ + "/brix/internal").c_str(), 0700);
        mkdir((root_ + "/brix/log").c_str(), 0700);
        sock_path_ = root_ + "/brix/internal/eventd";
        fallback_ = root_ + "/brix/log/errors";
        // The clock starts at 1000 s, so the reconnection test can count from a known attempt
        // time.
        now_ = TimePoint{1000, 0};
        Clock::SetForTest(&now_);
        logger_ = std::make_unique<EventdLogger>(root_);
        logger_->SetConsole(false);
    }
    void TearDown() override {
        // The logger is destroyed first, while its socket directory and the test clock still
        // exist.
        logger_.reset();
        for (int fd : peers_) close(fd);
        if (listener_ >= 0) close(listener_);
        Clock::SetForTest(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    void Listen() {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zero-filled, so copying the path without its terminator still leaves sun_path
        // NUL-terminated, as long as the path is shorter than the field.
        sock_path_.copy(addr.sun_path, sock_path_.size());
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener_, 8), 0);
    }
    // Accepts the logger's connection (it is in the backlog once made).
    int Accept() {
        // Waits at most one second. It answers -1 when no connection is pending, which the
        // callers' ASSERT_GE turns into a failure.
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return -1;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) peers_.push_back(fd);
        return fd;
    }
    // Everything readable on fd now, polling the logger's multiplexer in
    // between so that queued frames are written.
    std::string Drain(int fd) {
        std::string got;
        // At most 200 passes of up to 5 ms each. The loop ends early only when nothing is left
        // queued and the last recv found nothing to read (n < 0).
        for (int i = 0; i < 200; ++i) {
            // mx_ may already be reset after StopAsyncLogging, and then this only reads.
            if (mx_) mx_->Poll(0, 5);
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
            if (!logger_->HasWritesRemaining() && n < 0) break;
        }
        return got;
    }
    void Advance(int64_t millis) {
        // Works in total milliseconds, then splits them into whole seconds and the remaining
        // milliseconds. For example, 1000.000 s plus 2000 ms gives 3000.000 s.
        int64_t t = now_.Millis() + millis;
        now_ = TimePoint{t / 1000, int32_t(t % 1000)};
    }

    std::string root_, sock_path_, fallback_;
    TimePoint now_;
    int listener_ = -1;
    std::vector<int> peers_;
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    std::unique_ptr<EventdLogger> logger_;
};

TEST_F(EventdLoggerTest, LogSendsOneFrameAndBlockingLogOneFramePerLine) {
    Listen();
    logger_->InitAsyncLogging(mx_.get());
    logger_->Log(WARN, "first\nsecond", Tags{"t1"});
    int peer = Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(logger_->HasWritesRemaining());  // queued until the loop writes it
    // Log sends the whole message as one frame, newline included, with level, tag and text
    // separated by tabs.
    EXPECT_EQ(Drain(peer), "\0WARN\tt1\tfirst\nsecond\0\n"s);

    logger_->BlockingLog(FATAL, "one\ntwo\n", "configdfatal", "x");
    EXPECT_FALSE(logger_->HasWritesRemaining());  // written before returning
    // BlockingLog writes one frame per line, and the trailing newline adds no empty frame.
    EXPECT_EQ(Drain(peer),
              "\0FATAL\tconfigdfatal\tx\tone\0\n"
              "\0FATAL\tconfigdfatal\tx\ttwo\0\n"s);
    EXPECT_EQ(ReadFile(fallback_), "");
}

TEST_F(EventdLoggerTest, WritesSynchronouslyBeforeAsyncLoggingAndFiltersByLevel) {
    Listen();
    logger_->SetLevel(WARN);
    // With the level set to WARN, INFO is dropped and SERIOUS passes.
    logger_->Log(INFO, "too detailed", {});
    logger_->Log(SERIOUS, "kept", Tags{"tag"});
    int peer = Accept();
    ASSERT_GE(peer, 0);
    // No multiplexer: the frame is already on the socket.
    char buf[256];
    // Without InitAsyncLogging the frame was written during Log, so a single non-blocking recv
    // finds it.
    ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "\0SERIOUS\ttag\tkept\0\n"s);
}

TEST_F(EventdLoggerTest, NoEventDaemonWritesDatedLinesToTheFallbackFile) {
    logger_->InitAsyncLogging(mx_.get());
    logger_->Log(WARN, "line one\nline two", Tags{"tag"});
    logger_->BlockingLog(FATAL, "a\nb", "fatal");
    // Log's message stays on one line with its newline escaped, while BlockingLog gives one line
    // per input line. That makes three lines.
    std::vector<std::string> lines = Lines(ReadFile(fallback_));
    ASSERT_EQ(lines.size(), 3u);
    const std::string want[] = {"WARN\ttag\tline one\\nline two", "FATAL\tfatal\ta",
                                "FATAL\tfatal\tb"};
    for (size_t i = 0; i < 3; ++i) {
        // "[dd/Mon/yyyy:hh:mm:ss +zzzz] " then the line.
        ASSERT_GT(lines[i].size(), 29u);
        EXPECT_EQ(lines[i][0], '[');
        EXPECT_EQ(lines[i].substr(lines[i].find("] ") + 2), want[i]);
    }

    // %vornhome% is replaced by the root the logger was built with.
    logger_->SetFallbackFile("%vornhome%/brix/log/other");
    EXPECT_EQ(logger_->FallbackFile(), root_ + "/brix/log/other");
}

TEST_F(EventdLoggerTest, ReconnectsAtMostEveryThreeSeconds) {
    logger_->InitAsyncLogging(mx_.get());
    // Trace: the failed attempt is at 1000.000. m1 at 3000.000 and m2 at 4000.000 both go to the
    // fallback file. m3 at 4000.001, more than three seconds after the attempt, connects.
    logger_->Log(WARN, "m0", {});  // attempt at t=1000.000 fails: no socket
    Listen();
    Advance(2000);
    logger_->Log(WARN, "m1", {});
    Advance(1000);  // exactly 3 s after the attempt: still too early
    logger_->Log(WARN, "m2", {});
    EXPECT_EQ(Lines(ReadFile(fallback_)).size(), 3u);

    Advance(1);
    logger_->Log(WARN, "m3", {});
    int peer = Accept();
    ASSERT_GE(peer, 0);
    // An empty Tags gives no tag field, only level and text.
    EXPECT_EQ(Drain(peer), "\0WARN\tm3\0\n"s);
    EXPECT_EQ(Lines(ReadFile(fallback_)).size(), 3u);
}

TEST_F(EventdLoggerTest, LostConnectionMovesQueuedMessagesToTheFallbackFile) {
    Listen();
    logger_->InitAsyncLogging(mx_.get());
    logger_->Log(WARN, "hello", {});
    int peer = Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(Drain(peer), "\0WARN\thello\0\n"s);

    close(peer);
    peers_.clear();
    // Writing to the closed peer fails. The queued message then goes to the fallback file and is
    // not lost, and the queue empties.
    logger_->Log(WARN, "after close", {});
    for (int i = 0; i < 20 && logger_->HasWritesRemaining(); ++i) mx_->Poll(0, 5);
    EXPECT_FALSE(logger_->HasWritesRemaining());
    std::vector<std::string> lines = Lines(ReadFile(fallback_));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] WARN\tafter close"), std::string::npos);
}

TEST_F(EventdLoggerTest, QueueBeyondOneMebibyteSpillsToTheFallbackFile) {
    Listen();
    logger_->InitAsyncLogging(mx_.get());
    const std::string body(1000, 'x');
    // 1200 frames of about 1000 bytes each exceed kMaxQueuedBytes before any poll writes to the
    // socket.
    const int total = 1200;  // about 1.2 MB of frames, nothing written yet
    for (int i = 0; i < total; ++i) logger_->Log(INFO, body, {});
    size_t spilled = Lines(ReadFile(fallback_)).size();
    EXPECT_GT(spilled, 0u);
    EXPECT_LT(spilled, size_t(total));

    int peer = Accept();
    ASSERT_GE(peer, 0);
    std::string got = Drain(peer);
    // Every frame has the same size, so dividing counts them, and a zero remainder shows that no
    // frame was cut.
    size_t frames = got.size() / MXWorkerLogger::Frame("INFO\t" + body).size();
    EXPECT_EQ(got.size() % MXWorkerLogger::Frame("INFO\t" + body).size(), 0u);
    // Each message was either sent or spilled to the file, never both.
    EXPECT_EQ(frames + spilled, size_t(total));  // every message went somewhere
    EXPECT_LE(got.size(), MXWorkerLogger::kMaxQueuedBytes);
}

TEST_F(EventdLoggerTest, StopAsyncLoggingFlushesAndDetaches) {
    Listen();
    logger_->InitAsyncLogging(mx_.get());
    logger_->Log(WARN, "queued", {});
    int peer = Accept();
    ASSERT_GE(peer, 0);
    // StopAsyncLogging writes the queue before returning. It leaves the logger free of the
    // multiplexer, so destroying it is allowed and later logs are written during the call.
    logger_->StopAsyncLogging();
    EXPECT_FALSE(logger_->HasWritesRemaining());
    mx_.reset();  // the logger no longer refers to it
    EXPECT_EQ(Drain(peer), "\0WARN\tqueued\0\n"s);
    logger_->Log(WARN, "sync", {});
    EXPECT_EQ(Drain(peer), "\0WARN\tsync\0\n"s);
}

}  // namespace
}  // namespace vorn
