// What became of a validation future, for the validator tests.
#pragma once

#include <string>
#include <string_view>

#include "foundation/future.h"

namespace vorn::test {

struct Outcome {
    bool done = false;
    bool failed = false;
    bool valid = false;
    int code = 0;
    std::string message;
};

// Records the verdict or the failure of a Future<bool> into an Outcome.
class Catch : public FutureCallback<bool> {
  public:
    explicit Catch(Outcome* out) : out_(out) {}
    void FutureComplete(const Future<bool>&, int, const bool& valid) override {
        out_->done = true;
        out_->valid = valid;
    }
    void FutureFailed(const Future<bool>&, int, int code, std::string_view message) override {
        out_->done = out_->failed = true;
        out_->code = code;
        out_->message = message;
    }

  private:
    Outcome* out_;
};

}  // namespace vorn::test
