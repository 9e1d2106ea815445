// What a node may know of the request it acts for. The connection fills it
// and keeps it alive for the life of the request's action.
#pragma once

namespace vorn {

class QueryParams;

class HTTPContext {
  public:
    explicit HTTPContext(const QueryParams* query = nullptr) : query_(query) {}
    // The request's query parameters ("expert_keys" and the like); null when
    // there are none to give.
    const QueryParams* Query() const { return query_; }

  private:
    const QueryParams* query_;
};

// The query of a context that may be null.
inline const QueryParams* QueryOf(const HTTPContext* context) {
    return context ? context->Query() : nullptr;
}

}  // namespace vorn
