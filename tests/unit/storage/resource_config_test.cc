// Configuration objects against real files: the key/value text they read
// and write, directory loading, and the create / replace / delete
// operations with their failure paths.
#include "storage/resource_config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "foundation/process.h"
#include "resource/property_metadata.h"
#include "schema/resource_rate_shaping_class.h"
#include "storage/disk_writer.h"
#include "storage/resource_config_dir.h"
#include "storage/resource_file_ops.h"
#include "support/queue_context.h"

namespace vorn {
namespace {

using Rate = ResourceRateShapingClass;

// Each line splits into a key and the rest of the line as its value. CR and leading blanks are
// dropped, whole-line comments are skipped, and trailing blanks stay in the value, as "2 3 "
// shows.
TEST(ResourceConfigTextTest, ParseKeyValueText) {
    struct Case {
        std::string_view text;
        StorageTable want;
    };
    const Case cases[] = {
        // CRLF line ends, a comment after blanks, no final newline.
        {"a 1\r\n   # comment\r\nb\t\t2 3 ", {{"a", "1"}, {"b", "2 3 "}}},
        // Later duplicates win; a lone key has an empty value; a value may
        // start with "#"; blank lines are ignored.
        {"k one\n\n \t\nk two\nlone\nh #x\n", {{"k", "two"}, {"lone", ""}, {"h", "#x"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ResourceConfig::ParseKeyValueText(c.text), c.want);
}

// The text checks several rules at once. Keys outside the schema are dropped, the later
// max_rate_per_minute (600) overrides the earlier 5, and the value is decoded so that %20 becomes
// a space, & a newline and %7E a tilde.
TEST(ResourceConfigTextTest, LoadsAndWritesTheFileFormat) {
    QueueContext scope;
    // The path is never read; LoadProperties parses the text it is given, but the path must still
    // end in a name.
    ResourceConfig rate("r1", "/nowhere/rate/r1", nullptr, Rate::GetConfigMetadataStatic());
    rate.SetDaemonContext(&scope.ctx);
    std::string error;
    ASSERT_EQ(rate.LoadProperties("# written by hand\r\n"
                                  "max_rate_per_minute 5\r\n"
                                  "unknown_key\tkept nowhere\n"
                                  "max_rate_per_second\t0\n"
                                  "max_rate_per_minute\t600\r\n"
                                  "   note  two%20words&line%7E",
                                  error),
              0)
        << error;
    EXPECT_EQ(Rate::GetMaxRatePerMinute(rate), 600u);
    EXPECT_EQ(Rate::GetMaxRatePerSecond(rate), 0u);
    EXPECT_EQ(Rate::GetNote(rate), "two words\nline~");
    // Every schema property is present after a load, defaults included.
    EXPECT_EQ(rate.GetProperties().size(), 3u);

    std::string text;
    rate.GetStorageData(text);
    // Writing back re-encodes the note the same way and uses a tab separator. max_rate_per_second
    // is left out because 0 is its default, as the empty output below confirms.
    EXPECT_EQ(text, "max_rate_per_minute\t600\nnote\ttwo%20words&line%7E\n");

    // All defaults: an empty file.
    ASSERT_EQ(rate.LoadProperties("", error), 0);
    text.clear();
    rate.GetStorageData(text);
    EXPECT_EQ(text, "");
}

TEST(ResourceConfigTextTest, PathWithoutNameIsRefused) {
    QueueContext scope;
    // The path ends in "/", so it has no name part: the load returns -1 and leaves no properties.
    ResourceConfig bad("x", "rate/", nullptr, Rate::GetConfigMetadataStatic());
    bad.SetDaemonContext(&scope.ctx);
    std::string error;
    EXPECT_EQ(bad.LoadProperties("note x\n", error), -1);
    EXPECT_EQ(error, "Bad path load from rate/");
    EXPECT_TRUE(bad.GetProperties().empty());
}

// Completions are ignored; Run polls the action's state instead.
struct Action : ResourceActionCallback {
    void ActionComplete(const ResourceAction&) override {}
};

class ResourceConfigDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/resconfig-XXXXXX";
        root_ = mkdtemp(tmpl);
        conf_ = root_ + "/conf";
        mkdir(conf_.c_str(), 0755);
        mkdir((conf_ + "/rate").c_str(), 0755);
        mkdir((root_ + "/internal").c_str(), 0755);
        ctx_.mx = mx_.get();
        ctx_.queue = &queue_;
        ctx_.conf_dir = conf_;
        ctx_.internal_dir = root_ + "/internal";
        // The watcher registry is set up before the directory and shut down only after dir_ is
        // reset in TearDown.
        ResourceWatcher::Init();
        dir_ = std::make_unique<ResourceConfigDir<Rate>>(nullptr, conf_);
        dir_->SetDaemonContext(&ctx_);
    }
    void TearDown() override {
        dir_.reset();
        ResourceWatcher::Shutdown();
        DeleteDir(root_, nullptr);
        rmdir(root_.c_str());
    }
    void Put(const std::string& name, const std::string& text) {
        std::ofstream(conf_ + "/rate/" + name) << text;
    }
    std::string Slurp(const std::string& name) {
        std::ifstream in(conf_ + "/rate/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string ChildNames() {
        std::string names;
        for (const std::string& n : dir_->GetChildSortCache()) names += n + " ";
        return names;
    }
    ResourceConfig* Child(std::string_view name) {
        return dynamic_cast<ResourceConfig*>(dir_->GetChild(name));
    }
    // Runs the loop until the action has an outcome.
    int Run(ResourceAction& action) {
        // Actions that finish inside InternalStart return at once. A pending one is marked
        // asynchronous, then the loop is pumped for up to 500 rounds of 10 ms.
        int state = action.InternalStart();
        if (state != ResourceAction::kPending) return state;
        action.SetAsynchronous(true);
        for (int i = 0; i < 500 && action.GetState() == ResourceAction::kPending; ++i) {
            mx_->Poll(0, 10);
            queue_.Process();
        }
        return action.GetState();
    }
    // Each key must be a storage key of the schema, because the metadata lookup is dereferenced
    // unchecked. Any creation error fails the test through the EXPECT.
    Resource::PropertyTable Props(std::initializer_list<std::pair<std::string, std::string>> kv) {
        Resource::PropertyTable table;
        RestErrorInfoStore errors;
        for (const auto& [key, value] : kv) {
            const PropertyMetadata* meta = dir_->GetTypeMetadata()->GetPropertyByStorage(key);
            auto prop = meta->Create(value, errors);
            table[prop->GetName()] = std::move(prop);
        }
        EXPECT_TRUE(errors.Empty()) << errors.DumpToString();
        return table;
    }
    // Counts the visible temporaries DiskWriter left in the configuration directory's temporary
    // area.
    int TempEntries() {
        int n = 0;
        if (DIR* d = opendir((conf_ + "/.internal-configd").c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    DaemonContext ctx_;
    std::string root_, conf_;
    std::unique_ptr<ResourceConfigDir<Rate>> dir_;
    Action callback_;
};

TEST_F(ResourceConfigDirTest, LoadSkipsDotEntriesAndDropsVanishedFiles) {
    Put("a", "max_rate_per_minute\t10\n");
    Put("b", "note\tb\n");
    Put(".x", "note\thidden\n");
    mkdir((conf_ + "/rate/sub").c_str(), 0755);
    std::string error;
    ASSERT_EQ(dir_->LoadFromDisk(error), 0) << error;
    // The children come back sorted, and neither the dot file nor the sub directory becomes an
    // object.
    EXPECT_EQ(ChildNames(), "a b ");
    EXPECT_EQ(Child("a")->GetFilePath(), conf_ + "/rate/a");
    EXPECT_EQ(Rate::GetMaxRatePerMinute(*Child("a")), 10u);

    ResourceConfig* a = Child("a");
    Put("a", "max_rate_per_minute\t20\n");
    unlink((conf_ + "/rate/b").c_str());
    ASSERT_EQ(dir_->LoadFromDisk(error), 0);
    EXPECT_EQ(ChildNames(), "a ");
    EXPECT_EQ(Child("a"), a);  // the same object, reloaded
    EXPECT_EQ(Rate::GetMaxRatePerMinute(*a), 20u);

    // A directory that does not exist is an empty type.
    DeleteDir(conf_ + "/rate", nullptr);
    rmdir((conf_ + "/rate").c_str());
    ASSERT_EQ(dir_->LoadFromDisk(error), 0);
    EXPECT_EQ(ChildNames(), "");
}

TEST_F(ResourceConfigDirTest, ReplaceChangesOnlyWhatItNamesAndRewritesTheFile) {
    Put("a", "max_rate_per_minute\t600\nnote\tx\n");
    std::string error;
    ASSERT_EQ(dir_->LoadFromDisk(error), 0);
    // The edit names only max_rate_per_second, so the existing 600 and note stay. The whole file
    // is rewritten, with the new line placed between them.
    ResourceFileEditOp edit(Child("a"), &callback_, Props({{"max_rate_per_second", "7"}}), "",
                            nullptr);
    ASSERT_EQ(Run(edit), ResourceAction::kSucceeded) << edit.GetError().Dump();
    EXPECT_EQ(Slurp("a"), "max_rate_per_minute\t600\nmax_rate_per_second\t7\nnote\tx\n");
    EXPECT_EQ(TempEntries(), 0);

    // Setting a value back to its default drops its line.
    ResourceFileEditOp reset(Child("a"), &callback_, Props({{"max_rate_per_minute", "0"}}), "",
                             nullptr);
    ASSERT_EQ(Run(reset), ResourceAction::kSucceeded);
    EXPECT_EQ(Slurp("a"), "max_rate_per_second\t7\nnote\tx\n");
}

TEST_F(ResourceConfigDirTest, RefusedValidationLeavesObjectAndFile) {
    Put("a", "note\tx\n");
    std::string error;
    ASSERT_EQ(dir_->LoadFromDisk(error), 0);
    // The note is valid, but the extra entry is a note-typed property renamed to basic/bogus,
    // which the schema does not know.
    Resource::PropertyTable incoming = Props({{"note", "y"}});
    static const PropertyName kBogus("basic", "bogus");
    RestErrorInfoStore errors;
    incoming[kBogus] =
        Rate::GetConfigMetadataStatic()->GetPropertyByStorage("note")->Create("z", errors);
    incoming[kBogus]->SetName(kBogus);
    ResourceFileEditOp edit(Child("a"), &callback_, std::move(incoming), "", nullptr);
    // Validation rejects the whole edit, so even the valid note y is not applied; the per-property
    // error for basic/bogus is json.unknown_property.
    ASSERT_EQ(Run(edit), ResourceAction::kFailed);
    EXPECT_EQ(edit.GetError().id(), "resource.validation_error");
    EXPECT_EQ(edit.GetError().text(), "The resource provided is invalid");
    ASSERT_TRUE(edit.GetError().info());
    std::string id;
    EXPECT_EQ(edit.GetError().info()->GetErrorID("basic/bogus", id), 0);
    EXPECT_EQ(id, "json.unknown_property");
    EXPECT_EQ(Rate::GetNote(*Child("a")), "x");
    EXPECT_EQ(Slurp("a"), "note\tx\n");
}

TEST_F(ResourceConfigDirTest, FailedWriteRestoresMemory) {
    Put("a", "max_rate_per_minute\t600\n");
    std::string error;
    ASSERT_EQ(dir_->LoadFromDisk(error), 0);
    // Removing the type directory makes the rewrite of a fail after the object was changed in
    // memory. The test then checks that the old 600 comes back and that no temporary remains.
    DeleteDir(conf_ + "/rate", nullptr);
    ASSERT_EQ(rmdir((conf_ + "/rate").c_str()), 0);

    ResourceFileEditOp edit(Child("a"), &callback_, Props({{"max_rate_per_minute", "5"}}), "",
                            nullptr);
    ASSERT_EQ(Run(edit), ResourceAction::kFailed);
    EXPECT_EQ(edit.GetError().id(), "disk_io.write_error");
    EXPECT_EQ(
        edit.GetError().text().rfind("Failed to write configuration resource 'a' todisk: ", 0), 0u)
        << edit.GetError().text();
    EXPECT_EQ(Rate::GetMaxRatePerMinute(*Child("a")), 600u);
    EXPECT_EQ(TempEntries(), 0);

    // A create that cannot be written leaves no object behind.
    auto create = dir_->MakeCreateOperation("new", Props({{"note", "n"}}), &callback_, "", nullptr);
    EXPECT_NE(Child("new"), nullptr);  // present while in flight
    ASSERT_EQ(Run(*create), ResourceAction::kFailed);
    EXPECT_EQ(create->GetError().id(), "disk_io.write_error");
    EXPECT_EQ(Child("new"), nullptr);
    EXPECT_EQ(ChildNames(), "a ");
}

TEST_F(ResourceConfigDirTest, CreateWritesNewFileWithDefaultsLeftOut) {
    auto create = dir_->MakeCreateOperation("fresh", Props({{"max_rate_per_second", "3"}}),
                                            &callback_, "", nullptr);
    ASSERT_EQ(Run(*create), ResourceAction::kSucceeded) << create->GetError().Dump();
    // Only the non-default value is written; the note reads back as its default, the empty string.
    EXPECT_EQ(Slurp("fresh"), "max_rate_per_second\t3\n");
    ASSERT_NE(Child("fresh"), nullptr);
    EXPECT_EQ(Rate::GetNote(*Child("fresh")), "");
}

TEST_F(ResourceConfigDirTest, DeleteOfMissingFileFailsAndKeepsObject) {
    Put("a", "note\tx\n");
    std::string error;
    ASSERT_EQ(dir_->LoadFromDisk(error), 0);
    unlink((conf_ + "/rate/a").c_str());
    // The file was removed behind the object's back, so the unlink fails with the system error
    // text and the object stays. After the file is put back, a second delete removes both the file
    // and the object.
    ResourceFileDeleteOp del(Child("a"), &callback_, "");
    ASSERT_EQ(Run(del), ResourceAction::kFailed);
    EXPECT_EQ(del.GetError().id(), "disk_io.delete_error");
    EXPECT_EQ(del.GetError().text(), "Failed to delete configuration file '" + conf_ +
                                         "/rate/a': No such file or directory");
    EXPECT_NE(Child("a"), nullptr);

    Put("a", "note\tx\n");
    ResourceFileDeleteOp again(Child("a"), &callback_, "");
    ASSERT_EQ(Run(again), ResourceAction::kSucceeded);
    EXPECT_EQ(Child("a"), nullptr);
    EXPECT_NE(access((conf_ + "/rate/a").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vorn
