// The firewall service's proxy node follows the last known state; a service
// that does not answer is warned about once per outage, after settling.
#include "peer/afm_proxy.h"

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/daemon_context.h"
#include "foundation/log.h"
#include "peer/afm_state.h"
#include "peer/resource_proxy.h"
#include "resource/resource_dir.h"
#include "schema/resource_application_firewall.h"
#include "storage/afm_config.h"
#include "storage/configd_settings.h"

namespace vorn {
namespace {

// Keeps each message as one line: the level name, each non-empty tag, then the text, joined by
// spaces, so tests can compare whole lines.
class CaptureLogger : public Logger {
  public:
    void Log(int level, std::string_view message, const Tags& tags) override {
        std::string line = std::string(LevelName(level));
        for (Tag t : tags.tag)
            if (!t.empty()) line += " " + std::string(t);
        lines.push_back(line + " " + std::string(message));
    }
    std::vector<std::string> lines;
};

// installed, running and enabled are all set, so only the service flag and the version vary
// between calls.
KPtr<AfmStateResult> State(bool rest_up, unsigned version = AfmStateResult::kSupported) {
    KPtr<AfmStateResult> r(new AfmStateResult);
    r->installed = r->running = r->enabled = true;
    r->rest_service_running = rest_up;
    r->version_support = version;
    return r;
}

class AfmProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settling time is counted from here: the outage test gets no warning at 130 and one
        // at 131.
        now_.sec = 100;
        Clock::SetForTest(&now_);
        SetGlobalLogger(&log_);
        settings_.AfmEnabled = true;
        settings_.AfmRestPort = 8093;
        ctx_.settings = &settings_;
        config_ = std::make_unique<AFMConfig>(ResourceApplicationFirewall::GetTypeInfo(),
                                              "/nowhere/vornafm.conf");
        proxy_ = std::make_unique<AfmProxy>(ctx_, &api_, config_.get());
        current_ = proxy_.get();
        // Clears state left by another test before the hooks are set.
        AfmState::Reset();
        // Enabled, but without a queue no query is made: the test gives
        // each state.
        AfmState::SetHooks({nullptr, [] { return true; }, [] { current_->CheckAFMProxyNeeded(); }});
    }
    void TearDown() override {
        AfmState::Reset();
        // Reset comes first, so no later state change calls into the proxy after it is destroyed.
        proxy_.reset();
        SetGlobalLogger(nullptr);
        Clock::SetForTest(nullptr);
    }
    // The node is looked up by the name "AFM" under api_; dynamic_cast yields null when it is
    // absent.
    ResourceProxy* Node() const { return dynamic_cast<ResourceProxy*>(api_.GetChild("AFM")); }
    size_t Count(std::string_view text) const {
        size_t n = 0;
        // Counts lines containing the text, not how many times it occurs.
        for (const std::string& l : log_.lines) n += l.find(text) != std::string::npos;
        return n;
    }

    TimePoint now_;
    CaptureLogger log_;
    DaemonSettings settings_;
    DaemonContext ctx_;
    ResourceDir api_{"api", nullptr};
    std::unique_ptr<AFMConfig> config_;
    std::unique_ptr<AfmProxy> proxy_;
    static inline AfmProxy* current_ = nullptr;
};

TEST_F(AfmProxyTest, NodeOnlyForAWantedFirewallWhoseServiceAnswers) {
    AfmState::SetLastResult(State(true, AfmStateResult::kUnsupported));
    EXPECT_EQ(Node(), nullptr);
    AfmState::SetLastResult(State(false));
    // The firewall is wanted but its service is down, so no node is made.
    EXPECT_EQ(Node(), nullptr);
    AfmState::SetLastResult(State(true));
    ResourceProxy* node = Node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetProxy()->port(), 8093u);
    EXPECT_FALSE(node->GetProxy()->secure());
    EXPECT_EQ(node->GetPermissionRequired(), "AFM");
    // Kept while the state says so; gone with a failed query.
    AfmState::SetLastResult(State(true));
    // The same pointer shows the node is kept, not rebuilt.
    EXPECT_EQ(Node(), node);
    AfmState::SetLastResult(nullptr);
    EXPECT_EQ(Node(), nullptr);
    AfmState::SetLastResult(State(true));
    ASSERT_NE(Node(), nullptr);
    // Disabled in the global settings: whatever the last state says.
    settings_.AfmEnabled = false;
    // The setting is only read on CheckAFMProxyNeeded, so changing the field alone leaves the node
    // in place.
    proxy_->CheckAFMProxyNeeded();
    EXPECT_EQ(Node(), nullptr);
}

TEST_F(AfmProxyTest, OutageWarnedOnceAfterSettlingAndItsEndTold) {
    AfmState::SetLastResult(State(false));
    now_.sec += 30;
    // At 130 the service is still within its settling time, so nothing is logged.
    AfmState::SetLastResult(State(false));
    EXPECT_TRUE(log_.lines.empty());
    now_.sec += 1;
    AfmState::SetLastResult(State(false));
    // A repeated failure in the same outage adds no second warning.
    AfmState::SetLastResult(State(false));
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(
        log_.lines[0],
        "SERIOUS restapi safrestapidown The Vorn Application Firewall REST API is not running "
        "(check the Vorn Application Firewall REST API port 8093 is not in use)");

    // Recovery logs one INFO line, and later good states add nothing.
    AfmState::SetLastResult(State(true));
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[1],
              "INFO safrestapiup The Vorn Application Firewall REST API is now running");
    EXPECT_NE(Node(), nullptr);
    AfmState::SetLastResult(State(true));
    EXPECT_EQ(log_.lines.size(), 2u);

    // A change of the firewall's settings starts a new settling time.
    config_->AFMSettleNow();
    // Right after the settle, the failure is not warned; the second warning waits until 31 seconds
    // later.
    AfmState::SetLastResult(State(false));
    EXPECT_EQ(Count("not running"), 1u);
    now_.sec += 31;
    AfmState::SetLastResult(State(false));
    EXPECT_EQ(Count("not running"), 2u);
}

TEST_F(AfmProxyTest, PortChangeMovesTheNodeAndRearmsTheWarning) {
    now_.sec += 40;
    // At 140 the settling time has passed, so the first failing state warns.
    AfmState::SetLastResult(State(false));
    EXPECT_TRUE(proxy_->Warned());
    settings_.AfmRestPort = 9001;
    // Reading the new port also clears Warned, so an outage on 9001 is warned about again.
    proxy_->UpdateAfmProxy();
    EXPECT_FALSE(proxy_->Warned());
    EXPECT_EQ(proxy_->GetPort(), 9001u);

    AfmState::SetLastResult(State(true));
    ASSERT_NE(Node(), nullptr);
    EXPECT_EQ(Node()->GetProxy()->port(), 9001u);
    settings_.AfmRestPort = 9002;
    proxy_->UpdateAfmProxy();
    // Updating the port moves the node that is already there instead of requiring a new state.
    EXPECT_EQ(Node()->GetProxy()->port(), 9002u);
}

}  // namespace
}  // namespace vorn
