// Pools on disk: the three state lists, weights and priorities of the file
// against the one node table of the REST layout, through a real pool
// object so that the table writer and reader take part.
#include "storage/transform_pool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "foundation/process.h"
#include "foundation/queue.h"
#include "schema/config_types.h"
#include "schema/resource_pool.h"
#include "storage/key_value_transforms.h"
#include "storage/resource_config_dir.h"
#include "support/queue_context.h"

namespace vorn {
namespace {

// One row as "node state weight priority".
std::vector<std::string> Rows(const Resource& pool) {
    // Missing fields print "-", and a pool without a nodes table gives no rows, which is how the
    // empty cases compare equal to {}.
    std::vector<std::string> out;
    const TableProperty* table = ResourcePool::GetNodesTable(pool);
    if (!table) return out;
    for (const auto& row : table->GetRows()) {
        std::string text;
        for (const char* field : {"node", "state", "weight", "priority"}) {
            if (!text.empty()) text += ' ';
            const ResourceProperty* value = row->GetField(field);
            text += value ? value->DumpToString() : "-";
        }
        out.push_back(text);
    }
    return out;
}

// The file text the pool would store, produced through its transform.
std::string Written(const ResourceConfig& pool) {
    std::string text;
    pool.GetStorageData(text);
    return text;
}

class PoolTransformTest : public ::testing::Test {
  protected:
    PoolTransformTest()
        : pool_("p", "/nowhere/pools/p", nullptr, ResourcePool::GetConfigMetadataStatic()) {
        // The transform must be set before LoadProperties so that the file layout is converted
        // into the nodes table on read.
        pool_.SetTransform(TransformForType("pools"));
        pool_.SetDaemonContext(&scope_.ctx);
    }
    void Load(std::string_view text) {
        std::string error;
        // An ASSERT inside a helper ends only the helper, so a failed load is reported but the
        // calling test keeps going.
        ASSERT_EQ(pool_.LoadProperties(text, error), 0) << error;
    }

    QueueContext scope_;
    ResourceConfig pool_;
};

// Files in the form the daemon writes: reading gives the rows, writing
// gives the same bytes back.
TEST_F(PoolTransformTest, FileRoundTrips) {
    struct Case {
        const char* what;
        std::string_view file;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"one node per state, with weights and priorities",
         "disabled\t10.0.0.2:80\n"
         "draining\t10.0.0.3:80\n"
         "load_balancing!weighting!10.0.0.1:80\t5\n"
         "load_balancing!weighting!10.0.0.2:80\t1\n"
         "load_balancing!weighting!10.0.0.3:80\t7\n"
         "load_balancing!weighting!web.example.com:8080\t1\n"
         "nodes\t10.0.0.1:80 web.example.com:8080\n"
         "priority!values\t10.0.0.1:80:2 10.0.0.2:80:1 10.0.0.3:80:1 "
         "web.example.com:8080:9\n",
         {"10.0.0.1:80 active 5 2", "10.0.0.2:80 disabled 1 1", "10.0.0.3:80 draining 7 1",
          "web.example.com:8080 active 1 9"}},
        {"names that need escapes in lists and keys",
         "draining\t\"my host:80\"\n"
         "load_balancing!weighting![::1]:80\t2\n"
         "load_balancing!weighting!my%20host:80\t3\n"
         "nodes\t\\[::1\\]:80\n"
         "priority!values\t\\[::1\\]:80:5 \"my host:80:4\"\n",
         {"[::1]:80 active 2 5", "my host:80 draining 3 4"}},
        {"no nodes, other settings kept", "nodes\t\nnote\ta%20pool\n", {}},
    };
    // All cases load into the same pool_, so each load must replace the rows of the previous case
    // entirely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.file);
        EXPECT_EQ(Rows(pool_), c.rows);
        EXPECT_EQ(Written(pool_), c.file);
    }
}

// Files written by hand or by other programs: what is read, and the form
// it is written back in.
TEST_F(PoolTransformTest, ReadsFilesInOtherForms) {
    struct Case {
        const char* what;
        std::string_view file;
        std::vector<std::string> rows;
        std::string_view written;
    };
    // First case: b:1 is both disabled and draining and ends up disabled, so disabled ranks above
    // draining and both above active. On write, every node gets explicit weight and priority 1.
    // Second case: commas separate nodes too, entries for the unlisted ghost:1 are dropped,
    // "nocolon" is ignored, and the empty priority of "b:1:" becomes 1. Third case: a missing
    // nodes key is written back as an empty one.
    const Case cases[] = {
        {"a node in several lists takes the state with the least traffic",
         "nodes\ta:1 b:1 c:1\ndisabled\tb:1\ndraining\tc:1 b:1\n",
         {"a:1 active 1 1", "b:1 disabled 1 1", "c:1 draining 1 1"},
         "disabled\tb:1\ndraining\tc:1\nload_balancing!weighting!a:1\t1\n"
         "load_balancing!weighting!b:1\t1\nload_balancing!weighting!c:1\t1\n"
         "nodes\ta:1\npriority!values\ta:1:1 b:1:1 c:1:1\n"},
        {"weights, priorities and table keys of unlisted nodes bring no node in",
         "nodes\ta:1,b:1\nload_balancing!weighting!ghost:1\t9\n"
         "priority!values\tghost:1:3 a:1:2 nocolon b:1:\n"
         "nodestable!ghost:1!state\tactive\n",
         {"a:1 active 1 2", "b:1 active 1 1"},
         "load_balancing!weighting!a:1\t1\nload_balancing!weighting!b:1\t1\n"
         "nodes\ta:1 b:1\npriority!values\ta:1:2 b:1:1\n"},
        {"no node keys at all", "note\tx\n", {}, "nodes\t\nnote\tx\n"},
    };
    // The pool is reused here as well, so state from an earlier case must not leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.file);
        EXPECT_EQ(Rows(pool_), c.rows);
        EXPECT_EQ(Written(pool_), c.written);
    }
}

TEST(PoolTransformDeathTest, UnknownStateStopsTheProcess) {
    // EXPECT_DEATH runs the write in a child process and matches the abort message naming the node
    // and the unknown state.
    StorageTable table = {{"nodestable!10.0.0.1:80!state", "bogus"}};
    EXPECT_DEATH(ResourceConfigPoolKVTransform().BeforeWrite(table),
                 "Node 10.0.0.1:80 has unhandled state bogus");
}

// The type directory gives the children it makes the type's transform,
// both when loading from disk and for objects created later.
TEST(PoolTransformDirTest, DirectoryChildrenUseTheTransform) {
    QueueContext scope;
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
    // literal.
    char tmpl[] = "/tmp/pool_transform_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/p1") << "nodes\tn1:80\ndraining\tn2:80\n";

    const ConfigTypeInfo* type = FindConfigTypeByURL("pools");
    ASSERT_NE(type, nullptr);
    // The directory is built with no parent. LoadFromDisk turns each file in it into a child, so
    // p1 comes back with n1 active and n2 draining.
    ResourceConfigTypeDir pools(*type, nullptr, dir);
    pools.SetDaemonContext(&scope.ctx);
    std::string error;
    ASSERT_EQ(pools.LoadFromDisk(error), 0) << error;
    auto* p1 = dynamic_cast<ResourceConfig*>(pools.GetChild("p1"));
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(Rows(*p1), (std::vector<std::string>{"n1:80 active 1 1", "n2:80 draining 1 1"}));
    // A child created after loading gets the very same transform object that TransformForType
    // returns, since the pointers are compared.
    EXPECT_EQ(pools.CreateNewChild("p2")->GetTransform(), TransformForType("pools"));

    // Cleanup runs only when every ASSERT above has passed.
    unlink((dir + "/p1").c_str());
    rmdir(dir.c_str());
}

TEST(KeyValueTransformsTest, TypesWithTheirOwnFileLayout) {
    struct Case {
        std::string_view url;
        bool has_transform;
    };
    const Case cases[] = {{"pools", true},
                          {"virtual_servers", true},
                          {"monitors", true},
                          {"ssl/server_keys", true},
                          {"ssl/client_keys", true},
                          {"rate", false},
                          {"ssl/ticket_keys", false},
                          {"", false}};
    // Unknown types and the empty URL give a null transform, and the server and client key types
    // share a single transform object.
    for (const Case& c : cases)
        EXPECT_EQ(TransformForType(c.url) != nullptr, c.has_transform) << c.url;
    EXPECT_EQ(TransformForType("ssl/server_keys"), TransformForType("ssl/client_keys"));
}

}  // namespace
}  // namespace vorn
