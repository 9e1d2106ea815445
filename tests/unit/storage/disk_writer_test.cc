/*
 * Tests DiskWriter::WriteFile, which starts a future that writes content to a temporary file and
 * renames it onto the target, then reports the outcome to a FutureCallback. The fixture gives each
 * test a fresh root holding conf and internal directories, wires a poll multiplexer and a queue
 * into a DaemonContext, and Run pumps both until the callback has fired. Targets inside the
 * configuration directory put their temporary in conf/.internal-configd, and other targets use the
 * internal directory. The tests check outcome codes and messages, and that no temporary is left
 * after success, failure or cancellation.
 */
#include "storage/disk_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "foundation/process.h"

namespace vorn {
namespace {

// done lets Run stop as soon as either path fires; code stays 0 on success, so done == 1 with code
// == 0 means the write succeeded.
struct Outcome : FutureCallback<WriteSuccess> {
    int done = 0;
    int code = 0;
    std::string message;
    void FutureComplete(const Future<WriteSuccess>&, int, const WriteSuccess&) override { ++done; }
    void FutureFailed(const Future<WriteSuccess>&, int, int c, std::string_view m) override {
        ++done;
        code = c;
        message = m;
    }
};

class DiskWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the template must be a writable array, and every
        // test gets its own root.
        char tmpl[] = "/tmp/diskwriter-XXXXXX";
        root_ = mkdtemp(tmpl);
        conf_ = root_ + "/conf";
        mkdir(conf_.c_str(), 0755);
        mkdir((root_ + "/internal").c_str(), 0755);
        ctx_.mx = mx_.get();
        ctx_.queue = &queue_;
        ctx_.conf_dir = conf_;
        ctx_.internal_dir = root_ + "/internal";
    }
    void TearDown() override {
        // DeleteDir only empties root_, so rmdir is still needed to remove the directory itself.
        DeleteDir(root_, nullptr);
        rmdir(root_.c_str());
    }
    void Run(const Outcome& o) {
        // The loop is bounded at 200 rounds of a 10 ms poll, about two seconds, so a write that
        // never finishes fails the test instead of hanging it.
        for (int i = 0; i < 200 && !o.done; ++i) {
            mx_->Poll(0, 10);
            queue_.Process();
        }
    }
    std::string Slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int CountEntries(const std::string& dir) {
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    DaemonContext ctx_;
    std::string root_, conf_;
};

TEST_F(DiskWriterTest, ReplacesTheTargetWholeAndMovesTheContent) {
    std::string target = conf_ + "/pool";
    std::ofstream(target) << "old\n";
    std::string content(300000, 'x');
    Outcome o;
    // WriteFile takes the content by reference and moves it out, so the string is already empty
    // before any completion.
    DiskWriter::WriteFile(ctx_, target, content)->RegisterAndStart(queue_, &o);
    EXPECT_TRUE(content.empty());
    Run(o);
    EXPECT_EQ(o.done, 1);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(Slurp(target), std::string(300000, 'x'));
    // No entry is left in the temporary directory because the temporary was renamed onto the
    // target.
    EXPECT_EQ(CountEntries(conf_ + "/.internal-configd"), 0);
}

TEST_F(DiskWriterTest, MissingDirectoryFailsTheRenameAndLeavesNothing) {
    std::string content = "data\n";
    Outcome o;
    // The parent directory "gone" does not exist, so the temporary can be created but the rename
    // fails with ENOENT, and the temporary is removed.
    DiskWriter::WriteFile(ctx_, conf_ + "/gone/pool", content)->RegisterAndStart(queue_, &o);
    Run(o);
    EXPECT_EQ(o.code, DiskWriter::kRenameFailed);
    EXPECT_EQ(o.message, "Failed to write to disk: Rename failed - No such file or directory");
    EXPECT_EQ(CountEntries(conf_ + "/.internal-configd"), 0);
}

TEST_F(DiskWriterTest, TargetsOutsideTheConfigurationUseTheInternalDirectory) {
    std::string content = "a";
    Outcome a, b;
    // A second copy is needed because the first WriteFile call empties content.
    std::string other = content;
    // Two writers in the same second still get distinct temporary files.
    DiskWriter::WriteFile(ctx_, root_ + "/one", content)->RegisterAndStart(queue_, &a);
    DiskWriter::WriteFile(ctx_, root_ + "/two", other)->RegisterAndStart(queue_, &b);
    // Both temporaries already exist before the loop runs, so RegisterAndStart creates them at
    // once.
    EXPECT_EQ(CountEntries(root_ + "/internal"), 2);
    Run(a);
    Run(b);
    EXPECT_EQ(a.code + b.code, 0);
    EXPECT_EQ(Slurp(root_ + "/one"), "a");
    EXPECT_EQ(CountEntries(root_ + "/internal"), 0);
}

// The internal directory is missing, so the temporary cannot be created for a target outside conf.
TEST_F(DiskWriterTest, CreateFailureIsDeliveredOnTheNextQueueRun) {
    ctx_.internal_dir = root_ + "/no-such-internal";
    std::string content = "a";
    Outcome o;
    DiskWriter::WriteFile(ctx_, root_ + "/one", content)->RegisterAndStart(queue_, &o);
    // The failure is not reported from inside RegisterAndStart; only the queue run below delivers
    // it.
    EXPECT_EQ(o.done, 0);
    queue_.Process();
    EXPECT_EQ(o.code, DiskWriter::kCreateFailed);
    // rfind(prefix, 0) == 0 is a starts-with test, because the file name ends in a generated
    // suffix.
    EXPECT_EQ(o.message.rfind("Failed to create temporary output file: '" + root_ +
                                  "/no-such-internal/file-write.",
                              0),
              0u);
}

TEST_F(DiskWriterTest, CancelledWriterRemovesItsTemporaryFile) {
    // One MiB keeps the write pending while the callback is deleted, before any loop run.
    std::string content(1 << 20, 'y');
    auto* o = new Outcome;
    DiskWriter::WriteFile(ctx_, conf_ + "/pool", content)->RegisterAndStart(queue_, o);
    EXPECT_EQ(CountEntries(conf_ + "/.internal-configd"), 1);
    delete o;  // the caller goes away: the future is cancelled
    EXPECT_EQ(CountEntries(conf_ + "/.internal-configd"), 0);
    // The target was never created, because the rename never happened.
    EXPECT_NE(access((conf_ + "/pool").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vorn
