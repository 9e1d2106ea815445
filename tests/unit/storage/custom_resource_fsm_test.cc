#include "storage/custom_resource_fsm.h"

#include <gtest/gtest.h>

#include <fstream>

#include "resource/config_metadata.h"
#include "resource/incoming_resource.h"
#include "resource/resource_property.h"
#include "schema/config_types.h"
#include "storage/resource_config.h"
#include "support/queue_context.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using FSM = CustomResourceOperationFSMContext;

// Records what the machine asks of its owner; the asynchronous steps answer
// "later" unless told otherwise.
struct Owner : CustomResourceOpBase {
    std::vector<std::string> calls;
    bool at_once = false;
    RestErrorInfoStore errors;
    RestError general;
    Resource::PropertyTable outgoing;

    void CompleteWithSuccess(Resource*) override { calls.push_back("success"); }
    void CompleteWithFailure(const RestError& g, const RestErrorInfoStore& e) override {
        calls.push_back("failure");
        general = g;
        errors = e;
    }
    bool StoreKeyValues(Resource::PropertyTable kv) override {
        calls.push_back("store " + std::to_string(kv.size()));
        return at_once;
    }
    bool DeleteKeys() override {
        calls.push_back("delete keys");
        return at_once;
    }
    bool DeleteKeyValueResource() override {
        calls.push_back("delete resource");
        return at_once;
    }
    void SetOutgoingProperty(std::unique_ptr<ResourceProperty> value) override {
        PropertyName name = value->GetName();
        outgoing[name] = std::move(value);
    }
};

const ConfigMetadata& KeyPairs() {
    return *FindConfigTypeByURL("ssl/server_keys")->metadata();
}

TEST(CustomResourceFSM, WithoutFileHooksTheFileStatesArePassedBy) {
    QueueContext q;
    ConfigMetadata plain;  // no property has a file hook
    ResourceConfig object("obj", "/nonexistent/obj", nullptr, &plain);
    Owner owner;
    FSM fsm(owner, object, plain, q.queue);

    IncomingResource none("obj", &plain);
    // 0 -> 2: the key/value store is asked for at once, and waited for.
    EXPECT_TRUE(fsm.StartWrite(none));
    EXPECT_EQ(fsm.State(), FSM::CROStoreIncomingKeyValues);
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"store 0"}));
    // 2 -> 3 -> 9.
    fsm.KeyValuesStored();
    EXPECT_EQ(fsm.State(), FSM::CROComplete);
    EXPECT_EQ(owner.calls.back(), "success");

    // A read goes from 3 straight to 9.
    owner.calls.clear();
    EXPECT_FALSE(fsm.StartRead());
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"success"}));

    // A delete: 5 -> 7, 8 (each waited for), 9.
    owner.calls.clear();
    EXPECT_TRUE(fsm.StartDelete());
    EXPECT_EQ(fsm.State(), FSM::CRODeleteKeyValues);
    fsm.KeyValuesDeleted();
    EXPECT_EQ(fsm.State(), FSM::CRODeleteResource);
    fsm.KeyValueResourceDeleted();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"delete keys", "delete resource", "success"}));
}

TEST(CustomResourceFSM, ReadsEveryFileAndCollectsEachFailure) {
    QueueContext q;
    TempDir dir("cro-read");
    const std::string base = dir.path() + "/kp";
    std::ofstream(base + ".private") << "KEY";
    // No certificate: that read fails, the others still finish; the
    // signing request is optional and reads as empty.
    ResourceConfig object("kp", base, nullptr, &KeyPairs());
    Owner owner;
    FSM fsm(owner, object, KeyPairs(), q.queue);
    EXPECT_TRUE(fsm.StartRead());
    EXPECT_EQ(fsm.State(), FSM::CROWaitForReadFutures);
    EXPECT_TRUE(fsm.AreFuturesOutstanding());
    q.queue.Process();
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"failure"}));
    ASSERT_EQ(owner.errors.Size(), 1u);
    std::string text;
    ASSERT_EQ(owner.errors.GetErrorText("basic/public", text), 0);
    EXPECT_EQ(text, "Failed to read certificate");
    auto shown = [&](std::string_view key) {
        auto it = owner.outgoing.find(PropertyName("basic", key));
        return it == owner.outgoing.end()
                   ? std::string("(none)")
                   : static_cast<const FreeformStringProperty&>(*it->second).GetValue();
    };
    EXPECT_EQ(shown("public"), "(none)");
    EXPECT_EQ(shown("request"), "");
    // The key is read (a missing one would fail) but never shown.
    EXPECT_EQ(shown("private"), "********");
}

}  // namespace
}  // namespace vorn
