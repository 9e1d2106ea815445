/*
 * Tests the crash log, which writes fatal lines and stack traces to a file. SafeText builds text
 * in a buffer of fixed capacity. CrashLog::FormatDate must give the same text as the regular
 * logger's LogDate. CrashLog::Line must write the logger's line form, and CrashLog::Stack writes
 * to the file named in Open. Each fixture test gets a fresh file in its own temporary directory.
 * The fixture saves TZ and restores it afterwards, and closes the crash log so the next test's
 * Open starts clean.
 */
#include "foundation/crash_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/log.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

class CrashLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // TZ is saved only when it is set, so an empty saved value means "unset" and TearDown
        // unsets it again.
        if (const char* tz = getenv("TZ")) saved_tz_ = tz;
    }
    void TearDown() override {
        CrashLog::Close();
        if (saved_tz_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_tz_.c_str(), 1);
        // tzset makes the C library read TZ again, so later tests convert local times in the
        // restored zone.
        tzset();
    }
    std::string Contents() const {
        std::stringstream text;
        text << std::ifstream(path_).rdbuf();
        return text.str();
    }

    TempDir tmp_{"crashlog"};
    // This must stay declared after tmp_, because members are initialised in declaration order and
    // path_ reads tmp_.path().
    const std::string path_ = tmp_.path() + "/errors";
    std::string saved_tz_;
};

TEST(SafeTextTest, FormatsWithoutAllocatingAndCutsWhatDoesNotFit) {
    SafeText t;
    // LONG_MIN has no positive counterpart in a long, and AddHex(0) must still give "0x0" rather
    // than a bare prefix.
    t.Add("pid ").Add(0L).Add(" ").Add(-42L).Add(" ").Add(LONG_MIN).Add(" ").AddHex(0).Add(" ");
    t.AddHex(0xdeadbeefUL);
    EXPECT_STREQ(t.c_str(), "pid 0 -42 -9223372036854775808 0x0 0xdeadbeef");

    SafeText full;
    // 1000 bytes are offered, but the text stops at kCapacity - 1 so the terminating NUL still
    // fits. The c_str length matching size() shows no NUL was written inside the text.
    for (int i = 0; i < 100; ++i) full.Add("0123456789");
    EXPECT_EQ(full.size(), SafeText::kCapacity - 1);
    EXPECT_EQ(std::string(full.c_str()).size(), full.size());
}

// The crash lines carry the same dates as the logger's, in any zone, across
// leap days, year ends and the epoch.
TEST_F(CrashLogTest, DatesMatchTheLoggersDates) {
    // The last two zones have half-hour offsets; in POSIX TZ syntax "NST+3:30" lies west of UTC
    // and "IST-5:30" east.
    for (const char* tz : {"UTC0", "IST-5:30", "NST+3:30"}) {
        setenv("TZ", tz, 1);
        tzset();
        ASSERT_TRUE(CrashLog::Open(path_.c_str()));
        // Values one second apart straddle the boundaries named above, including one second before
        // the epoch.
        for (time_t when :
             {time_t(0), time_t(-1), time_t(951782400), time_t(951868799), time_t(1798761599),
              time_t(1798761600), time_t(4107542399), time_t(4107542400)}) {
            // The result is read back by the returned length, so the buffer need not hold a
            // terminator.
            char out[CrashLog::kDateSize];
            size_t n = CrashLog::FormatDate(when, out);
            EXPECT_EQ(std::string(out, n), LogDate(when)) << tz << " " << when;
        }
    }
}

TEST_F(CrashLogTest, LinesTakeTheLoggersFormInOneWrite) {
    ASSERT_TRUE(CrashLog::Open(path_.c_str()));
    // before and after bracket the writes; the clock may tick between them, so either second's
    // date is accepted.
    const time_t before = time(nullptr);
    // The tab and the 0x01 byte are checked against whatever ConstructLogLine makes of them, so
    // crash lines treat control bytes exactly as the logger does.
    CrashLog::Line("configdfatal", "vorn.restd 7 caught\tsignal 11\x01", false);
    // An empty tag must come out the same as a line with no tags.
    CrashLog::Line("", "untagged", false);
    const time_t after = time(nullptr);

    std::string text = Contents();
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    auto expect_line = [&](const std::string& line, const std::string& rest) {
        EXPECT_TRUE(line == LogDate(before) + " " + rest || line == LogDate(after) + " " + rest)
            << line;
    };
    expect_line(
        first, ConstructLogLine(FATAL, "vorn.restd 7 caught\tsignal 11\x01", Tags{"configdfatal"}));
    expect_line(second, ConstructLogLine(FATAL, "untagged", Tags{}));
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(CrashLogTest, StackGoesToTheOpenFile) {
    ASSERT_TRUE(CrashLog::Open(path_.c_str()));
    CrashLog::Stack();
    std::string text = Contents();
    // A trace of at least three lines, naming the test binary in some frame.
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("unit_tests"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn
