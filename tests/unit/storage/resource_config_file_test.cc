/*
 * Tests ResourceConfigFileDir for the monitor_scripts type, whose objects are raw uploaded files
 * rather than key/value text. A Create action moves the upload's temporary file into the objects
 * directory and sets the type's mode, and LoadFromDisk rebuilds the children from the directory
 * listing. Upload imitates a received body, and Store runs a Create action straight through
 * InternalStart and can copy out its error. The failure table checks that each error carries its
 * id and text prefix, that a failed create leaves no child, and that an existing child and its
 * file survive.
 */
#include "storage/resource_config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "resource/incoming_resource.h"
#include "schema/config_types.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The file is read in binary mode so that bytes after an embedded NUL are kept.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class RawFileTest : public ::testing::Test {
  protected:
    // url_ and tmp_ are declared before dir_, so they are initialised before dir_ uses them; the
    // objects directory itself is made in the body, after dir_ has its path.
    RawFileTest() : dir_(*FindConfigTypeByURL(url_), nullptr, tmp_.path() + "/objects") {
        std::filesystem::create_directory(tmp_.path() + "/objects");
    }
    // An upload as the body receiver leaves it: a temporary file of mode
    // 0600 beside the objects.
    std::unique_ptr<IncomingRawResource> Upload(const std::string& name, const std::string& bytes) {
        auto upload = std::make_unique<IncomingRawResource>(name);
        const std::string tmp = tmp_.path() + "/uploaded." + name;
        std::ofstream(tmp, std::ios::binary) << bytes;
        // The upload starts at 0600, so the 0755 seen after a store must come from the store
        // itself.
        chmod(tmp.c_str(), 0600);
        upload->SetTmpFilename(tmp);
        return upload;
    }
    int Store(IncomingRawResource& upload, RestError* error = nullptr) {
        auto action =
            dir_.CreateOperationAction(Resource::Create, &upload, nullptr, nullptr, nullptr);
        // InternalStart returns the outcome directly, and the tests compare it with kSucceeded or
        // kFailed.
        int result = action->InternalStart();
        if (error) *error = action->GetError();
        return result;
    }

    const char* url_ = "monitor_scripts";
    TempDir tmp_{"raw-file"};
    ResourceConfigFileDir dir_;
};

TEST_F(RawFileTest, StoresTheUploadWithTheTypesModeAndLoadsItBack) {
    // The explicit length of 18 keeps the NUL and the bytes after it; without it the literal would
    // end at the NUL.
    auto upload = Upload("probe", std::string("#!/bin/sh\0exit 0\n", 18));
    ASSERT_EQ(Store(*upload), ResourceAction::kSucceeded);
    const std::string path = tmp_.path() + "/objects/probe";
    EXPECT_EQ(ReadAll(path), std::string("#!/bin/sh\0exit 0\n", 18));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission and special bits and drops the file-type bits from st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The upload now is the object's file: it is not removed with the body.
    upload.reset();
    EXPECT_TRUE(std::filesystem::exists(path));

    // Hidden entries and directories are not objects; a file that went is
    // no object any more.
    std::ofstream(tmp_.path() + "/objects/.hidden") << "x";
    std::filesystem::create_directory(tmp_.path() + "/objects/sub");
    std::string error;
    // A second directory object over the same path, so its children come only from what is on
    // disk.
    ResourceConfigFileDir fresh(*FindConfigTypeByURL(url_), nullptr, tmp_.path() + "/objects");
    ASSERT_EQ(fresh.LoadFromDisk(error), 0);
    EXPECT_EQ(fresh.GetChildren().size(), 1u);
    ASSERT_NE(fresh.GetChild("probe"), nullptr);
    EXPECT_GT(fresh.GetChild("probe")->GetMTime(), 0);
    std::filesystem::remove(path);
    ASSERT_EQ(fresh.LoadFromDisk(error), 0);
    EXPECT_EQ(fresh.GetChild("probe"), nullptr);
}

TEST_F(RawFileTest, FailuresLeaveNoNewObjectAndKeepAnOldOne) {
    struct Case {
        const char* name;
        bool exists_before;
        bool block_target;  // a directory with content where the file goes
        bool lose_upload;   // the temporary file has gone
        const char* error_id;
        const char* text_start;
    };
    // new-move puts a non-empty directory where the file goes, so the rename fails. The other two
    // cases delete the upload, so the chmod step fails, once with no object yet and once with an
    // old object present.
    const Case cases[] = {
        {"new-move", false, true, false, "disk_io.move_error",
         "The temporary could not be renamed: "},
        {"new-chmod", false, false, true, "disk_io.chmod_error",
         "The permissions of the temporary could not be modified: "},
        {"old-chmod", true, false, true, "disk_io.chmod_error",
         "The permissions of the temporary could not be modified: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = tmp_.path() + "/objects/" + c.name;
        if (c.exists_before) {
            auto first = Upload(c.name, "old");
            ASSERT_EQ(Store(*first), ResourceAction::kSucceeded);
        }
        if (c.block_target) {
            std::filesystem::create_directory(target);
            std::ofstream(target + "/x") << "x";
        }
        auto upload = Upload(c.name, "new");
        // With the temporary gone, the chmod error is reported rather than a move error, so chmod
        // runs before the rename.
        if (c.lose_upload) std::filesystem::remove(upload->GetTmpFilename());
        RestError error;
        EXPECT_EQ(Store(*upload, &error), ResourceAction::kFailed);
        EXPECT_EQ(error.id(), c.error_id);
        EXPECT_EQ(error.text().rfind(c.text_start, 0), 0u) << error.text();
        // A failed store must not add a child, and it must not remove one that was already there.
        EXPECT_EQ(dir_.GetChild(c.name) != nullptr, c.exists_before);
        if (c.exists_before) {
            EXPECT_EQ(ReadAll(target), "old");
        }
    }
}

}  // namespace
}  // namespace vorn
