// Monitors: the keys derived from the type are written for the four types
// that have them and never read back.
#include "storage/transform_monitor.h"

#include <gtest/gtest.h>

#include "foundation/queue.h"
#include "schema/resource_monitor.h"
#include "storage/key_value_transforms.h"
#include "support/queue_context.h"

namespace vorn {
namespace {

TEST(MonitorTransformTest, DerivedKeysFollowTheType) {
    QueueContext scope;
    ResourceConfig monitor("m", "/nowhere/monitors/m", nullptr,
                           ResourceMonitor::GetConfigMetadataStatic());
    monitor.SetTransform(TransformForType("monitors"));
    monitor.SetDaemonContext(&scope.ctx);
    struct Case {
        std::string_view file;     // as read
        std::string_view written;  // as written, and again after reading that
    };
    const Case cases[] = {
        {"type\ttcp_transaction\n",
         "can_use_ssl\tyes\neditable_keys\twrite_string response_regex close_string\n"
         "type\ttcp_transaction\n"},
        {"type\thttp\n",
         "can_use_ssl\tyes\neditable_keys\thost_header path authentication status_regex "
         "body_regex\ntype\thttp\n"},
        {"type\trtsp\n",
         "editable_keys\trtsp_path rtsp_status_regex rtsp_body_regex \ntype\trtsp\n"},
        {"type\tsip\n",
         "editable_keys\tsip_transport sip_status_regex sip_body_regex "
         "udp_accept_all\ntype\tsip\n"},
        // Other types get none, and stale keys from an earlier type go.
        {"can_use_ssl\tyes\neditable_keys\tpath\ntype\tconnect\n", "type\tconnect\n"},
        {"can_use_ssl\tyes\neditable_keys\tpath\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string error, text;
        ASSERT_EQ(monitor.LoadProperties(c.file, error), 0) << error;
        monitor.GetStorageData(text);
        EXPECT_EQ(text, c.written);

        ASSERT_EQ(monitor.LoadProperties(text, error), 0) << error;
        std::string again;
        monitor.GetStorageData(again);
        EXPECT_EQ(again, c.written);
    }
}

}  // namespace
}  // namespace vorn
