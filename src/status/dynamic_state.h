// status/<tm>/state: the health of the traffic manager, assembled on each
// GET from two internal requests (the stream status and the state of the
// world) and from the pool configuration. Nothing is kept between reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "peer/configd_amp_request.h"
#include "resource/resource_action.h"
#include "resource/resource_key_value.h"

namespace vorn {

namespace state_errors {
// clang-format off
inline constexpr RestErrorDef kNoDataTimeout{"state.no_data", 400, "Unable to obtain state information. Dozodir Ovorazi didn't respond in a reasonable amount of time"};
inline constexpr RestErrorDef kNoDataDown{"state.no_data", 400, "Unable to obtain state information. Is Dozodir Ovorazi running?"};
inline constexpr RestErrorDef kError{"state.error", 400, "Unknown error obtaining current state."};
inline constexpr RestErrorDef kResource{"state.resource", 400, "Unable to generate output state resource. {}"};
// clang-format on
}  // namespace state_errors

// The word of a level number as the traffic manager sends it: 1 "fatal";
// 2, 3 and 4 "error"; 5 "warn"; 6 "ok"; anything else "".
std::string GenerateErrorString(int level);

// One 'T' record: a virtual server's summary ("Unknown" for a missing
// field).
struct VirtualServerState {
    std::string name, pool, port, throughput;
    std::vector<std::string> ol_redirect_pools;
};

struct StreamStatus {
    int level = 6;  // the most severe 'E' level seen
    std::vector<VirtualServerState> virtual_servers;
};

// Reads the stream-status records: per line, the record type, one skipped
// character, then the trimmed rest. 'E' lowers the level, 'T' gives a
// virtual server ("name\tpool\tport\tthroughput\tredirect pools"); other
// records are ignored.
StreamStatus ParseStreamStatus(std::string_view body);

struct FailedNode {
    std::string node;
    std::vector<std::string> pools;
};

struct StateOfTheWorld {
    std::vector<FailedNode> failed_nodes;
    std::vector<std::string> errors;
    std::vector<std::string> tip_errors;
};

// Cuts the sections <failednodes>, <errors> and <flipper_errors> out of the
// state of the world (markers in any case); a section that is missing is
// empty. Error lines are "kind\tname\tlevel\tmessage" and become
// "<level word>: <kind>[:<name>], <message>", the kinds "flipper" and
// "vservers" renamed to "traffic_ip_groups" and "virtual_servers".
StateOfTheWorld ParseStateOfTheWorld(std::string_view body);

class DynamicStateSingle : public ResourceDynamic {
  public:
    DynamicStateSingle(std::string_view name, Resource* parent);
    std::string GetPermissionRequired() const override { return "Status"; }
    DocumentSchema GetDocumentSchema() const override;
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;
    // Nothing is cached between reads; kept for the reload of the status
    // directory.
    void InvalidateCache() {}
};

// The document of one read of the state.
class DynamicState : public ResourceDynamic {
  public:
    explicit DynamicState(const DynamicStateSingle& source);
    std::string GetPermissionRequired() const override { return "Status"; }
    DocumentSchema GetDocumentSchema() const override;
    void SetValue(std::unique_ptr<ResourceProperty> value);

    const ResourceProperty* GetStateErrorLevel() const;
    const ResourceProperty* GetStateErrors() const;
    const ResourceProperty* GetStateFailedNodes() const;
    const ResourceProperty* GetStatePools() const;
    const ResourceProperty* GetStateTipErrors() const;
    const ResourceProperty* GetStateVirtualServers() const;
};

class DynamicStateReadOperation : public ResourceAction, public ConfigdAmpReqCallback {
  public:
    static constexpr std::string_view kStreamStatus = "/brix/stream-status";
    static constexpr std::string_view kStateOfTheWorld = "/brix/stateoftheworld";

    DynamicStateReadOperation(DynamicStateSingle* target, ResourceActionCallback* callback,
                              ConfigdAmpFactory* factory);
    ~DynamicStateReadOperation() override;

    int InternalStart() override;
    void requestComplete(const ConfigdAmpRequest* request, unsigned status,
                         std::string& body) override;

  private:
    void StopRequests();
    void Finish();

    ConfigdAmpFactory* factory_;
    ConfigdAmpRequest* stream_ = nullptr;
    ConfigdAmpRequest* world_ = nullptr;
    bool stream_done_ = false, world_done_ = false, ended_ = false;
    StreamStatus stream_status_;
    StateOfTheWorld world_state_;
    std::unique_ptr<DynamicState> result_resource_;
};

}  // namespace vorn
