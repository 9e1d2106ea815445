/*
 * Tests ReadWholeFile against a table of cases in a temporary directory: a file larger than one
 * read block that holds NUL bytes, an empty file, a missing path, the directory itself and a FIFO,
 * each with its options. Each case expects either 0 and the whole content, or -1 with a given
 * errno and an empty output. The output starts as "stale", so the checks also show that it is
 * emptied on failure.
 */
#include "foundation/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vorn {
namespace {

class ReadWholeFileTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    TempDir tmp_{"fileio"};
    // Declared after tmp_, so the directory already exists when its path is copied.
    const std::string dir_ = tmp_.path();
};

// Larger than one read block, with NUL bytes and no final newline.
std::string BigText() {
    std::string text;
    // Appends "line N" and then a NUL until the text reaches 200000 bytes, so the file has NULs
    // and does not end in a newline.
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + '\0';
    return text;
}

TEST_F(ReadWholeFileTest, ReadsWholeFilesAndRefusesWithErrno) {
    const std::string big = BigText();
    const std::string big_path = Write("big", big);
    const std::string empty_path = Write("empty", "");
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        ReadWholeFileOptions options;
        int want_errno;  // 0: read
        std::string want;
    };
    const Case cases[] = {
        {big_path, {}, 0, big},
        {big_path, {.regular_only = true}, 0, big},
        {big_path, {.max_size = big.size()}, 0, big},
        {big_path, {.max_size = big.size() - 1}, EFBIG, ""},
        {empty_path, {.max_size = 0}, 0, ""},
        {dir_ + "/missing", {}, ENOENT, ""},
        {dir_, {}, EISDIR, ""},
        {dir_, {.regular_only = true}, EINVAL, ""},
        // Would block for ever in open() without a writer were it not
        // refused first.
        {dir_ + "/fifo", {.regular_only = true}, EINVAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " max " + std::to_string(c.options.max_size));
        std::string out = "stale";
        // Cleared so that a stale errno cannot pass a case.
        errno = 0;
        const int rc = ReadWholeFile(c.path, out, c.options);
        EXPECT_EQ(rc, c.want_errno ? -1 : 0);
        if (c.want_errno) {
            EXPECT_EQ(errno, c.want_errno);
        }
        // The sizes are compared first, so a failure shows a readable number; the full comparison
        // then checks every byte, including the NULs.
        EXPECT_EQ(out.size(), c.want.size());
        EXPECT_TRUE(out == c.want);
    }
}

}  // namespace
}  // namespace vorn
