// Asynchronous results. A Future delivers a value or a failure (code and
// message) to the callbacks registered with it, then deletes itself. A
// future that completes while it is still starting (inside StartWork) delivers
// through the main queue on its next run, so a caller never sees a result
// before it has finished registering.
//
// Ownership: a future belongs to its registrations. It deletes itself after
// delivery, and the last callback to go away before delivery deletes it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/queue.h"

namespace vorn {

class FutureBase : public QueueObject {
  public:
    enum State { kCreated = 0, kStarting = 1, kRunning = 2, kCompleted = 3, kFailed = 4 };
    int state() const { return state_; }
    int FailureCode() const { return fail_code_; }
    const std::string& FailureMessage() const { return fail_msg_; }

  protected:
    ~FutureBase() override {
        if (delivery_) queue_->Delete(delivery_);
    }
    // Begins the work; may complete or fail at once.
    virtual void StartWork() = 0;
    void Begin(Queue& queue) {
        queue_ = &queue;
        state_ = kStarting;
        StartWork();
        if (state_ == kStarting) state_ = kRunning;
    }
    // True when delivery must wait for the queue.
    bool QueueDeliveryIfStarting() {
        if (state_ != kStarting) return false;
        if (!delivery_) delivery_ = queue_->Insert("Future", this, 0, 0, 0);
        return true;
    }

    int state_ = kCreated;
    Queue* queue_ = nullptr;  // the loop's queue, given when started
    QueueEntry* delivery_ = nullptr;
    int fail_code_ = 0;
    std::string fail_msg_;
    bool delivering_ = false;
    bool done_ = false;  // an outcome was set
};

template <typename T>
class Future;

template <typename T>
class FutureCallback {
  public:
    FutureCallback() = default;
    FutureCallback(const FutureCallback&) = delete;
    FutureCallback& operator=(const FutureCallback&) = delete;
    // Going away cancels: each future this callback waits for forgets it and
    // is deleted when nobody else waits for it.
    virtual ~FutureCallback() { CancelFutures(); }

    virtual void FutureComplete(const Future<T>& future, int id, const T& result) = 0;
    virtual void FutureFailed(const Future<T>&, int, int, std::string_view) {}

    void CancelFutures() {
        while (!futures_.empty()) {
            Future<T>* f = futures_.back().first;
            futures_.pop_back();
            f->Unregister(this);
        }
    }
    size_t PendingFutures() const { return futures_.size(); }

  private:
    friend class Future<T>;
    void Forget(Future<T>* f) {
        auto it = std::find_if(futures_.begin(), futures_.end(),
                               [f](const auto& p) { return p.first == f; });
        if (it != futures_.end()) futures_.erase(it);
    }
    std::vector<std::pair<Future<T>*, int>> futures_;
};

template <typename T>
class Future : public FutureBase {
  public:
    Future() = default;
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    void Register(FutureCallback<T>* cb, int id) {
        regs_.emplace_back(cb, id);
        cb->futures_.emplace_back(this, id);
    }
    // Registers the callback and starts the work on the loop whose queue is
    // given: the one way users begin a future. The future may be gone when
    // this returns.
    void RegisterAndStart(Queue& queue, FutureCallback<T>* cb, int id = 0) {
        Register(cb, id);
        Begin(queue);
    }
    // Starts a future whose callbacks were registered beforehand.
    void Start(Queue& queue) { Begin(queue); }

    const T& Result() const { return result_; }
    size_t Registrations() const { return regs_.size(); }

    void QueueEvent(int) override {
        delivery_ = nullptr;
        Deliver();
    }

  protected:
    // Completes with a value; delivery is immediate unless still starting.
    void Complete(T value) {
        if (done_) return;
        done_ = true;
        result_ = std::move(value);
        if (!QueueDeliveryIfStarting()) Deliver();
    }
    void Fail(int code, std::string_view message) {
        if (done_) return;
        done_ = true;
        fail_code_ = code ? code : -1;
        fail_msg_ = message;
        if (!QueueDeliveryIfStarting()) Deliver();
    }

    T result_{};

  private:
    friend class FutureCallback<T>;

    void Deliver() {
        delivering_ = true;
        state_ = fail_code_ == 0 ? kCompleted : kFailed;
        while (!regs_.empty()) {
            auto [cb, id] = regs_.front();
            regs_.erase(regs_.begin());
            cb->Forget(this);
            if (fail_code_ == 0)
                cb->FutureComplete(*this, id, result_);
            else
                cb->FutureFailed(*this, id, fail_code_, fail_msg_);
        }
        delete this;
    }

    void Unregister(FutureCallback<T>* cb) {
        auto it =
            std::find_if(regs_.begin(), regs_.end(), [cb](const auto& p) { return p.first == cb; });
        if (it != regs_.end()) regs_.erase(it);
        if (regs_.empty() && !delivering_) delete this;
    }

    std::vector<std::pair<FutureCallback<T>*, int>> regs_;
};

// A future whose result is known when it is made; it still delivers through
// the queue, never inside registration.
template <typename T>
class Promise : public Future<T> {
  public:
    explicit Promise(T value) : value_(std::move(value)) {}

  protected:
    void StartWork() override { this->Complete(std::move(value_)); }

  private:
    T value_;
};

// A callback that only notes that the future finished.
template <typename T>
class IgnoreFutureResult : public FutureCallback<T> {
  public:
    explicit IgnoreFutureResult(bool* flag = nullptr) : flag_(flag) {}
    void FutureComplete(const Future<T>&, int, const T&) override {
        if (flag_) *flag_ = true;
    }
    void FutureFailed(const Future<T>&, int, int, std::string_view) override {
        if (flag_) *flag_ = true;
    }

  private:
    bool* flag_;
};

// A future that waits for a set of sub-futures. Each sub-future's outcome is
// recorded; when the last one has delivered, AllSubFuturesFinished decides
// the aggregate's own outcome.
template <typename R, typename S>
class AggregateFuture : public Future<R>, public FutureCallback<S> {
  public:
    struct SubResult {
        int id = 0;
        S value{};
        int code = -1;  // -1 when the sub-future completed
        std::string message;
    };

    // Registers a sub-future; it is started with the aggregate.
    void AddSubFuture(Future<S>* sub, int id) {
        sub->Register(this, id);
        to_start_.push_back(sub);
    }

    bool AnyFailed() const { return failed_; }
    bool AnyCompleted() const { return completed_; }
    const std::vector<SubResult>& Results() const { return results_; }

  protected:
    virtual void SubFutureComplete(const Future<S>&, int, const S&) {}
    virtual void SubFutureFailed(const Future<S>&, int, int, std::string_view) {}
    virtual void StartedWithNoSubFutures() { VORN_FATAL("Should have a sub-future"); }
    virtual void AllSubFuturesFinished() = 0;

    void StartWork() override {
        if (this->PendingFutures() == 0) {
            to_start_.clear();
            StartedWithNoSubFutures();
            return;
        }
        auto subs = std::move(to_start_);
        to_start_.clear();
        for (Future<S>* sub : subs) sub->Start(*this->queue_);
    }

    void FutureComplete(const Future<S>& f, int id, const S& value) override {
        results_.push_back(SubResult{id, value, -1, {}});
        completed_ = true;
        SubFutureComplete(f, id, value);
        if (this->PendingFutures() == 0) AllSubFuturesFinished();
    }
    void FutureFailed(const Future<S>& f, int id, int code, std::string_view msg) override {
        results_.push_back(SubResult{id, S{}, code, std::string(msg)});
        failed_ = true;
        SubFutureFailed(f, id, code, msg);
        if (this->PendingFutures() == 0) AllSubFuturesFinished();
    }

  private:
    std::vector<Future<S>*> to_start_;
    std::vector<SubResult> results_;
    bool failed_ = false;
    bool completed_ = false;
};

// All-of aggregation: with no sub-futures it finishes at once.
template <typename R, typename S>
class AllAggregateFuture : public AggregateFuture<R, S> {
  protected:
    void StartedWithNoSubFutures() override { this->AllSubFuturesFinished(); }
};

}  // namespace vorn
