// SSL key pairs keep every key of their file percent-encoded.
#include "storage/transform_ssl_key_pair.h"

#include <gtest/gtest.h>

#include "foundation/queue.h"
#include "schema/resource_ssl_key_pair.h"
#include "storage/key_value_transforms.h"
#include "support/queue_context.h"

namespace vorn {
namespace {

TEST(SslKeysTransformTest, KeysAreEncodedOnDiskAndDecodedOnRead) {
    const ResourceConfigSslKeysKVTransform transform;
    struct Case {
        StorageTable rest;  // REST layout
        StorageTable file;  // file layout
    };
    const Case cases[] = {
        // Values are never touched, only keys.
        {{{"note", "a%20b"}, {"two words", "x y"}, {"t~l", "1"}, {"ok!#:@[]", "2"}},
         {{"note", "a%20b"}, {"two%20words", "x y"}, {"t%7El", "1"}, {"ok!#:@[]", "2"}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        StorageTable table = c.rest;
        transform.BeforeWrite(table);
        EXPECT_EQ(table, c.file);
        transform.AfterRead(table);
        EXPECT_EQ(table, c.rest);
    }

    // Lower-case escapes decode too; a key already in decoded form wins
    // over an encoded twin.
    StorageTable table = {{"a%7e", "1"}, {"b%21", "encoded"}, {"b!", "plain"}};
    transform.AfterRead(table);
    EXPECT_EQ(table, (StorageTable{{"a~", "1"}, {"b!", "plain"}}));
}

TEST(SslKeysTransformTest, KeyPairFileLoadsAndWritesThroughTheTransform) {
    QueueContext scope;
    ResourceConfig pair("k", "/nowhere/ssl/server_keys/k", nullptr,
                        ResourceSSLKeyPair::GetConfigMetadataStatic());
    pair.SetTransform(TransformForType("ssl/server_keys"));
    pair.SetDaemonContext(&scope.ctx);
    std::string error, text;
    ASSERT_EQ(pair.LoadProperties("createdvia\tweb ui\nnote\tmy%20key\n", error), 0) << error;
    EXPECT_EQ(ResourceSSLKeyPair::GetCreatedvia(pair), "web ui");
    EXPECT_EQ(ResourceSSLKeyPair::GetNote(pair), "my key");
    pair.GetStorageData(text);
    EXPECT_EQ(text, "createdvia\tweb ui\nnote\tmy%20key\n");
}

}  // namespace
}  // namespace vorn
