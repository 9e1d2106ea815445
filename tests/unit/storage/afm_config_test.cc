// The firewall's settings file: key, blanks, value on reading; key, TAB,
// value on writing; and the settling time.
#include "storage/afm_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/clock.h"
#include "schema/resource_application_firewall.h"
#include "support/queue_context.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using Firewall = ResourceApplicationFirewall;

TEST(AFMConfigTest, IsTheNodeOfItsTypeAndReadsAndWritesItsFile) {
    TempDir tmp("afm-config");
    const std::string path = tmp.path() + "/vornafm.conf";
    // The keys are followed by a run of spaces or by a single TAB, so reading must accept both
    // separators.
    std::ofstream(path) << "rest_server_port   9001\n"
                           "log_level\tdebug\n"
                           "verbose  yes\n";
    std::unique_ptr<Resource> node = MakeConfigTypeNode(Firewall::GetTypeInfo(), path);
    // MakeConfigTypeNode hands back a plain Resource; for the firewall type it must be an
    // AFMConfig, and the cast checks that.
    auto* afm = dynamic_cast<AFMConfig*>(node.get());
    ASSERT_NE(afm, nullptr);
    QueueContext scope;
    // The daemon context is attached before LoadConfigNodeFromDisk is called.
    afm->SetDaemonContext(&scope.ctx);
    std::string error;
    ASSERT_EQ(LoadConfigNodeFromDisk(*afm, error), 0) << error;
    EXPECT_EQ(Firewall::GetRestServerPort(*afm), 9001u);
    EXPECT_EQ(Firewall::GetVerbose(*afm), true);
    EXPECT_EQ(Firewall::GetAdminServerPort(*afm), 8091u);  // not in the file

    std::string text;
    afm->GetStorageData(text);
    // The written text is sorted by key (log_level, rest_server_port, verbose), not kept in file
    // order, and each pair has exactly one TAB; the padding spaces of the input are not kept.
    EXPECT_EQ(text, "log_level\tdebug\nrest_server_port\t9001\nverbose\tyes\n");
}

TEST(AFMConfigTest, SettleTimeCountsFromCreationAndFromEachChange) {
    TimePoint now{5000, 0};
    // The clock now reads from `now`, so raising now.sec moves the time the object sees; it is
    // reset to nullptr at the end so later tests see the normal clock.
    Clock::SetForTest(&now);
    AFMConfig afm(Firewall::GetTypeInfo(), "/nowhere/vornafm.conf");
    now.sec += 31;
    // Creation counts as the first settle: the clock went from 5000 to 5031, so 31 seconds. The
    // /nowhere path is never read.
    EXPECT_EQ(afm.AFMSettleTimeAgo(), 31);
    // AFMSettleNow restarts the count from the current time: 0 right away, then 4 after four more
    // seconds.
    afm.AFMSettleNow();
    EXPECT_EQ(afm.AFMSettleTimeAgo(), 0);
    now.sec += 4;
    EXPECT_EQ(afm.AFMSettleTimeAgo(), 4);
    Clock::SetForTest(nullptr);
}

}  // namespace
}  // namespace vorn
