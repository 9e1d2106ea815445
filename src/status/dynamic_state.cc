/*
 * Answers a GET of the state resource: the read operation opens two gateway requests at once,
 * parses each reply into plain structs as it arrives, and when both are in builds a detached
 * DynamicState from them and from the active pool configuration. The helpers split replies into
 * lines and tab fields, cut tagged sections out without regard to case, and turn error records
 * into "level: kind[:name], message" text. A non-200 status on either request ends the read with
 * an error and stops the other request; `ended_` makes later completions do nothing.
 */
#include "status/dynamic_state.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/resource_property.h"
#include "status/config_view.h"

namespace vorn {

namespace {

constexpr std::string_view kSection = "state";

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

// Splits on '\n' only: a trailing newline adds no empty last line, but a blank line inside does,
// so "a\n\nb" gives "a", "", "b".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// Returns at least one field, each trimmed: "a\t\tb" gives "a", "", "b", and an empty line gives
// one empty field, which is why callers may read f[0] without a size check.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    for (;;) {
        size_t tab = line.find('\t', pos);
        out.push_back(
            Trim(line.substr(pos, tab == std::string_view::npos ? line.npos : tab - pos)));
        if (tab == std::string_view::npos) return out;
        pos = tab + 1;
    }
}

// Words separated by blanks, tabs or commas.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Tries each start from `from` on; npos when `what` cannot fit in what is left of the text.
size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (strncasecmp(text.data() + i, what.data(), what.size()) == 0) return i;
    return std::string_view::npos;
}

// The text between <name> and </name>; empty when either is missing.
std::string_view Section(std::string_view body, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    // The closing marker is searched only after the opening one, so "<x></x>" gives an empty view.
    size_t start = FindNoCase(body, open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    size_t end = FindNoCase(body, close, start);
    if (end == std::string_view::npos) return {};
    return body.substr(start, end - start);
}

// The search resumes after the inserted text, so a replacement that itself contains `what` is not
// replaced again.
void ReplaceNoCase(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = FindNoCase(text, what); at != std::string::npos;
         at = FindNoCase(text, what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool ParseInt(std::string_view text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // True only when the whole text is one integer; an empty text is refused.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Blank lines are skipped. Example: "vservers\tweb\t2\tno pool" gives "error: virtual_servers:web,
// no pool"; a name of "-" leaves out ":name", and a missing or unreadable level stays 0, whose
// word is "", so the entry starts with ": ".
std::vector<std::string> ErrorEntries(std::string_view section) {
    std::vector<std::string> out;
    for (std::string_view line : Lines(section)) {
        if (Trim(line).empty()) continue;
        std::vector<std::string_view> f = SplitTabs(line);
        std::string kind(f[0]);
        ReplaceNoCase(kind, "flipper", "traffic_ip_groups");
        ReplaceNoCase(kind, "vservers", "virtual_servers");
        int level = 0;
        if (f.size() > 2) ParseInt(f[2], level);
        std::string entry = GenerateErrorString(level) + ": " + kind;
        if (f.size() > 1 && f[1] != "-") entry += ":" + std::string(f[1]);
        if (f.size() > 3) entry += ", " + std::string(f[3]);
        out.push_back(std::move(entry));
    }
    return out;
}

PropertyName Name(std::string_view key) {
    return PropertyName(kSection, key);
}

std::unique_ptr<ResourceProperty> Text(std::string_view name, std::string value) {
    return std::make_unique<StringProperty>(Name(name), std::move(value));
}

std::unique_ptr<ResourceProperty> List(std::string_view name, std::vector<std::string> values) {
    return std::make_unique<ListProperty>(Name(name), std::move(values));
}

// A row field (the field's own name is all that a row uses of it).
std::unique_ptr<ResourceProperty> Field(std::string_view table, std::string_view field,
                                        std::string value) {
    return std::make_unique<StringProperty>(PropertyName(kSection, table, field), std::move(value));
}

std::unique_ptr<ResourceProperty> FieldList(std::string_view table, std::string_view field,
                                            std::vector<std::string> values) {
    return std::make_unique<ListProperty>(PropertyName(kSection, table, field), std::move(values));
}

// Documents written from their values: the state's tables and lists follow
// what the traffic manager reports, not a schema of fixed names.
const ConfigMetadata* ValuesSchema() {
    static ConfigMetadata* schema = [] {
        auto* metadata = new ConfigMetadata();
        metadata->SetWrap(false);
        metadata->GeneratePropertySections();
        return metadata;
    }();
    return schema;
}

}  // namespace

// Lower numbers are more severe: 1 is the worst, 6 means all is well.
std::string GenerateErrorString(int level) {
    switch (level) {
        case 1:
            return "fatal";
        case 2:
        case 3:
        case 4:
            return "error";
        case 5:
            return "warn";
        case 6:
            return "ok";
        default:
            return "";
    }
}

StreamStatus ParseStreamStatus(std::string_view body) {
    StreamStatus out;
    for (std::string_view line : Lines(body)) {
        // A line needs its type character and the one skipped after it; shorter lines carry
        // nothing.
        if (line.size() < 2) continue;
        const char type = line[0];
        std::string_view rest = Trim(line.substr(2));
        if (type == 'E') {
            int level = 0;
            // Keeping the smallest number keeps the worst level; with no 'E' record the level
            // stays 6, which reads "ok". For "E 5" then "E 2" the level ends at 2, "error".
            if (ParseInt(rest, level) && level < out.level) out.level = level;
        } else if (type == 'T') {
            std::vector<std::string_view> f = SplitTabs(rest);
            // A missing or empty field reads "Unknown", so "T web\t\t80" gives pool and throughput
            // "Unknown" and port "80".
            auto at = [&](size_t i) {
                return i < f.size() && !f[i].empty() ? std::string(f[i]) : std::string("Unknown");
            };
            VirtualServerState vs{at(0), at(1), at(2), at(3), {}};
            // The fifth field may hold several pools separated by blanks, tabs or commas.
            if (f.size() > 4) vs.ol_redirect_pools = Words(f[4]);
            out.virtual_servers.push_back(std::move(vs));
        }
    }
    return out;
}

StateOfTheWorld ParseStateOfTheWorld(std::string_view body) {
    StateOfTheWorld out;
    for (std::string_view line : Lines(Section(body, "failednodes"))) {
        std::vector<std::string_view> f = SplitTabs(line);
        if (f[0].empty()) continue;
        FailedNode node{std::string(f[0]), {}};
        for (size_t i = 1; i < f.size(); ++i)
            for (std::string& pool : Words(f[i])) node.pools.push_back(std::move(pool));
        out.failed_nodes.push_back(std::move(node));
    }
    out.errors = ErrorEntries(Section(body, "errors"));
    out.tip_errors = ErrorEntries(Section(body, "flipper_errors"));
    return out;
}

// ---- DynamicStateSingle ----

DynamicStateSingle::DynamicStateSingle(std::string_view name, Resource* parent)
    : ResourceDynamic(name, parent, Read) {}

Resource::DocumentSchema DynamicStateSingle::GetDocumentSchema() const {
    return {ValuesSchema(), "The health of the traffic manager."};
}

std::unique_ptr<ResourceAction> DynamicStateSingle::CreateOperationAction(
    Operation op, IncomingResourceBase*, ResourceActionCallback* callback, const Session*,
    const HTTPContext* context) {
    // The state can only be read, so no other operation reaches here.
    if (op != Read) VORN_FATAL("Should be unreachable");
    auto action = std::make_unique<DynamicStateReadOperation>(this, callback,
                                                              ConfigdAmpFactory::getFactory());
    action->SetHttpContext(context);
    return action;
}

// ---- DynamicState ----

DynamicState::DynamicState(const DynamicStateSingle& source)
    : ResourceDynamic(source.GetName(), nullptr, Read) {}

Resource::DocumentSchema DynamicState::GetDocumentSchema() const {
    return {ValuesSchema(), "The health of the traffic manager."};
}

// Properties are keyed by their own name, so setting a name again replaces the earlier value.
void DynamicState::SetValue(std::unique_ptr<ResourceProperty> value) {
    PropertyName name = value->GetName();
    MutableProperties()[name] = std::move(value);
}

const ResourceProperty* DynamicState::GetStateErrorLevel() const {
    return GetProperty(Name("error_level"));
}
const ResourceProperty* DynamicState::GetStateErrors() const {
    return GetProperty(Name("errors"));
}
const ResourceProperty* DynamicState::GetStateFailedNodes() const {
    return GetProperty(Name("failed_nodes"));
}
const ResourceProperty* DynamicState::GetStatePools() const {
    return GetProperty(Name("pools"));
}
const ResourceProperty* DynamicState::GetStateTipErrors() const {
    return GetProperty(Name("tip_errors"));
}
const ResourceProperty* DynamicState::GetStateVirtualServers() const {
    return GetProperty(Name("virtual_servers"));
}

// ---- DynamicStateReadOperation ----

DynamicStateReadOperation::DynamicStateReadOperation(DynamicStateSingle* target,
                                                     ResourceActionCallback* callback,
                                                     ConfigdAmpFactory* factory)
    : ResourceAction(target, callback), factory_(factory) {}

DynamicStateReadOperation::~DynamicStateReadOperation() {
    // Any request still open is stopped, so the factory does not complete it for this operation
    // after it is gone.
    StopRequests();
}

void DynamicStateReadOperation::StopRequests() {
    if (factory_ == nullptr) return;
    if (stream_) factory_->stopRequest(stream_, this);
    if (world_) factory_->stopRequest(world_, this);
    // Cleared so a second call stops nothing twice.
    stream_ = world_ = nullptr;
}

int DynamicStateReadOperation::InternalStart() {
    if (factory_ != nullptr) {
        // The stream stays open: its answer is complete at the first blank
        // line.
        stream_ = factory_->createRequest(this, std::string(kStreamStatus), "\n\n");
        world_ = factory_->createRequest(this, std::string(kStateOfTheWorld));
    }
    // A null factory, or either request not created, fails the read at once; the request that was
    // created is stopped and `ended_` makes any late completion do nothing.
    if (stream_ == nullptr || world_ == nullptr) {
        StopRequests();
        ended_ = true;
        ResultFailure(state_errors::kError.Make());
        return kFailed;
    }
    return kPending;
}

void DynamicStateReadOperation::requestComplete(const ConfigdAmpRequest* request, unsigned status,
                                                std::string& body) {
    // After a failure or Finish, completions of requests still in flight are ignored.
    if (ended_) return;
    // The finished request's pointer is cleared before anything else so that StopRequests does not
    // stop a request that has already ended.
    const bool is_stream = request == stream_;
    if (is_stream) {
        stream_ = nullptr;
        stream_done_ = true;
    } else if (request == world_) {
        world_ = nullptr;
        world_done_ = true;
    } else {
        // A completion for neither of this operation's requests is ignored.
        return;
    }
    if (status != 200) {
        ended_ = true;
        StopRequests();
        // 408 means the traffic manager did not answer in time; any other non-200 status is
        // reported as it not running.
        ResultFailure(status == 408 ? state_errors::kNoDataTimeout.Make()
                                    : state_errors::kNoDataDown.Make());
        return;
    }
    if (is_stream)
        stream_status_ = ParseStreamStatus(body);
    else
        world_state_ = ParseStateOfTheWorld(body);
    // The two replies may come in either order; the document is built only after both have been
    // parsed.
    if (stream_done_ && world_done_) Finish();
}

void DynamicStateReadOperation::Finish() {
    ended_ = true;
    // The target was given as a DynamicStateSingle when the operation was made.
    const auto& source = static_cast<const DynamicStateSingle&>(*GetTarget());
    result_resource_ = std::make_unique<DynamicState>(source);
    DynamicState& out = *result_resource_;
    out.SetValue(Text("error_level", GenerateErrorString(stream_status_.level)));
    out.SetValue(List("errors", std::move(world_state_.errors)));
    out.SetValue(List("tip_errors", std::move(world_state_.tip_errors)));

    auto failed = std::make_unique<TableProperty>(Name("failed_nodes"));
    for (FailedNode& node : world_state_.failed_nodes) {
        auto row = std::make_unique<TableEntry>();
        row->AddField("node", Field("failed_nodes", "node", node.node));
        row->AddField("pools", FieldList("failed_nodes", "pools", std::move(node.pools)));
        failed->AddRow(std::move(row));
    }
    out.SetValue(std::move(failed));

    auto vservers = std::make_unique<TableProperty>(Name("virtual_servers"));
    for (VirtualServerState& vs : stream_status_.virtual_servers) {
        auto row = std::make_unique<TableEntry>();
        row->AddField("name", Field("virtual_servers", "name", vs.name));
        row->AddField("pool", Field("virtual_servers", "pool", vs.pool));
        row->AddField("port", Field("virtual_servers", "port", vs.port));
        row->AddField("throughput", Field("virtual_servers", "throughput", vs.throughput));
        row->AddField("ol_redirect_pools", FieldList("virtual_servers", "ol_redirect_pools",
                                                     std::move(vs.ol_redirect_pools)));
        vservers->AddRow(std::move(row));
    }
    out.SetValue(std::move(vservers));

    // The pools as configured, their nodes sorted by the state they are
    // set to.
    const Resource* active = nullptr;
    // Walks up the ancestors until one has a config child with an active child; if none has,
    // `active` stays null.
    for (const Resource* up = source.GetParent(); up && !active; up = up->GetParent())
        if (const Resource* config = up->GetChild("config")) active = config->GetChild("active");
    ConfigView config(active);
    auto pools = std::make_unique<TableProperty>(Name("pools"));
    for (const Resource* pool : config.Objects("pools")) {
        std::vector<std::string> active_nodes, draining, disabled;
        for (ConfigView::Node& node : config.PoolNodes(*pool)) {
            // Any state other than draining or disabled, an empty one included, counts the node as
            // active.
            if (node.state == "draining")
                draining.push_back(std::move(node.node));
            else if (node.state == "disabled")
                disabled.push_back(std::move(node.node));
            else
                active_nodes.push_back(std::move(node.node));
        }
        auto row = std::make_unique<TableEntry>();
        row->AddField("name", Field("pools", "name", pool->GetName()));
        // The pool's failure_pool setting read as text from the active configuration.
        row->AddField("failure_pool",
                      Field("pools", "failure_pool", config.Text(*pool, "failure_pool")));
        row->AddField("active_nodes", FieldList("pools", "active_nodes", std::move(active_nodes)));
        row->AddField("draining_nodes", FieldList("pools", "draining_nodes", std::move(draining)));
        row->AddField("disabled_nodes", FieldList("pools", "disabled_nodes", std::move(disabled)));
        pools->AddRow(std::move(row));
    }
    out.SetValue(std::move(pools));
    // The callback may end the request and free this operation.
    ResultSuccess(result_resource_.get());
}

}  // namespace vorn
