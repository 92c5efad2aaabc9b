#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmarine {

const Sentinel kContextCanceled("context canceled");
const Sentinel kDeadlineExceeded("context deadline exceeded");

namespace {

using Clock = Context::Clock;

// One OnDone callback. The state lets a Registration tell whether the callback is yet to
// run (then it never will), running on another thread (then it waits) or running on its
// own thread (the callback is destroying its own registration: waiting would deadlock).
struct CallbackState {
  enum class Phase { kPending, kRunning, kFinished, kRemoved };

  std::mutex mu;
  std::condition_variable finished;
  Phase phase = Phase::kPending;
  std::thread::id runner;
  std::function<void()> fn;

  // Runs fn unless the registration was removed first.
  void Run() {
    std::function<void()> local;
    {
      std::lock_guard lock(mu);
      if (phase != Phase::kPending) return;
      phase = Phase::kRunning;
      runner = std::this_thread::get_id();
      local = std::move(fn);
    }
    local();
    local = nullptr;  // the callback's captures go before the registration may return
    {
      std::lock_guard lock(mu);
      phase = Phase::kFinished;
    }
    finished.notify_all();
  }
};

class CancelContext;

// The process-wide timer: one thread that ends contexts whose deadline passed. Entries are
// weak, so a timer never keeps a context alive; a context removes its entry when it ends
// or goes away.
class DeadlineTimer {
 public:
  using Key = std::pair<Clock::time_point, uint64_t>;

  static DeadlineTimer& Get() {
    // Never destroyed: the detached thread may still be waiting when the process exits.
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  Key Add(Clock::time_point deadline, std::weak_ptr<CancelContext> ctx) {
    std::lock_guard lock(mu_);
    Key key{deadline, next_id_++};
    bool earliest = entries_.empty() || key < entries_.begin()->first;
    entries_.emplace(key, std::move(ctx));
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    if (earliest) wake_.notify_one();
    return key;
  }

  void Remove(const Key& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

 private:
  DeadlineTimer() = default;

  void Loop();

  std::mutex mu_;
  std::condition_variable wake_;
  std::map<Key, std::weak_ptr<CancelContext>> entries_;  // guarded by mu_
  uint64_t next_id_ = 0;                                 // guarded by mu_
  bool started_ = false;                                 // guarded by mu_
};

class BackgroundContext final : public Context {
 public:
  void Cancel() override {}
  bool Done() const override { return false; }
  std::optional<Error> Err() const override { return std::nullopt; }
  std::optional<Clock::time_point> Deadline() const override { return std::nullopt; }
  bool WaitFor(Clock::duration timeout) const override {
    auto now = Clock::now();
    if (timeout > Clock::time_point::max() - now) Wait();
    std::this_thread::sleep_until(now + timeout);
    return false;
  }
  void Wait() const override {
    // Never ends; block without spinning.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
  }
  std::unique_ptr<Registration> OnDone(std::function<void()> /*callback*/) override {
    return std::make_unique<Registration>();
  }
};

class CancelContext final : public Context, public std::enable_shared_from_this<CancelContext> {
 public:
  CancelContext(ContextPtr parent, std::optional<Clock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}

  ~CancelContext() override {
    // The parent's registration goes first, so the parent never calls into us again.
    parent_registration_.reset();
    if (timer_key_) DeadlineTimer::Get().Remove(*timer_key_);
  }

  CancelContext(const CancelContext&) = delete;
  CancelContext& operator=(const CancelContext&) = delete;

  // Links the new context to its parent and the timer; needs shared_from_this, so it
  // runs after construction.
  void Start() {
    std::weak_ptr<CancelContext> weak = weak_from_this();
    if (deadline_ && *deadline_ <= Clock::now()) {
      End(kDeadlineExceeded());
      return;
    }
    parent_registration_ = parent_->OnDone([weak, parent = std::weak_ptr<Context>(parent_)] {
      auto self = weak.lock();
      auto p = parent.lock();
      if (self && p) self->End(p->Err().value_or(kContextCanceled()));
    });
    if (deadline_ && !done_.load()) {
      auto key = DeadlineTimer::Get().Add(*deadline_, weak);
      bool ended = false;
      {
        std::lock_guard lock(mu_);
        ended = done_.load();
        if (!ended) timer_key_ = key;
      }
      // Ended while the entry was being added: take it out again.
      if (ended) DeadlineTimer::Get().Remove(key);
    }
  }

  // Ends the context with err (first call wins) and runs the callbacks on this thread.
  void End(Error err) {
    std::map<uint64_t, std::shared_ptr<CallbackState>> callbacks;
    std::optional<DeadlineTimer::Key> key;
    {
      std::lock_guard lock(mu_);
      if (done_.load()) return;
      err_ = std::move(err);
      done_.store(true);
      callbacks.swap(callbacks_);
      key = timer_key_;
      timer_key_.reset();
    }
    cv_.notify_all();
    if (key) DeadlineTimer::Get().Remove(*key);
    for (auto& [id, state] : callbacks) state->Run();
  }

  void Cancel() override { End(kContextCanceled()); }
  bool Done() const override { return done_.load(); }
  std::optional<Error> Err() const override {
    std::lock_guard lock(mu_);
    return err_;
  }
  std::optional<Clock::time_point> Deadline() const override { return deadline_; }

  bool WaitFor(Clock::duration timeout) const override {
    auto now = Clock::now();
    if (timeout > Clock::time_point::max() - now) {
      Wait();
      return true;
    }
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, now + timeout, [this] { return done_.load(); });
  }
  void Wait() const override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_.load(); });
  }

  std::unique_ptr<Registration> OnDone(std::function<void()> callback) override;

  void Unregister(uint64_t id) {
    std::shared_ptr<CallbackState> state;
    std::lock_guard lock(mu_);
    auto it = callbacks_.find(id);
    if (it != callbacks_.end()) {
      state = std::move(it->second);
      callbacks_.erase(it);
    }
  }

 private:
  const ContextPtr parent_;  // kept alive so its deadline and cancellation still reach us
  const std::optional<Clock::time_point> deadline_;
  std::unique_ptr<Registration> parent_registration_;  // set once in Start

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> done_{false};
  std::optional<Error> err_;                                      // guarded by mu_
  std::map<uint64_t, std::shared_ptr<CallbackState>> callbacks_;  // guarded by mu_
  uint64_t next_callback_ = 0;                                    // guarded by mu_
  std::optional<DeadlineTimer::Key> timer_key_;                   // guarded by mu_
};

class CallbackRegistration final : public Context::Registration {
 public:
  CallbackRegistration(std::weak_ptr<CancelContext> ctx, uint64_t id, std::shared_ptr<CallbackState> state)
      : ctx_(std::move(ctx)), id_(id), state_(std::move(state)) {}

  ~CallbackRegistration() override {
    std::function<void()> dropped;
    {
      std::unique_lock lock(state_->mu);
      using Phase = CallbackState::Phase;
      if (state_->phase == Phase::kPending) {
        state_->phase = Phase::kRemoved;
        dropped = std::move(state_->fn);
      } else if (state_->phase == Phase::kRunning && state_->runner != std::this_thread::get_id()) {
        state_->finished.wait(lock, [this] { return state_->phase == Phase::kFinished; });
      }
    }
    if (auto ctx = ctx_.lock()) ctx->Unregister(id_);
  }

  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;

 private:
  std::weak_ptr<CancelContext> ctx_;
  uint64_t id_;
  std::shared_ptr<CallbackState> state_;
};

std::unique_ptr<Context::Registration> CancelContext::OnDone(std::function<void()> callback) {
  auto state = std::make_shared<CallbackState>();
  state->fn = std::move(callback);
  uint64_t id = 0;
  bool run_now = false;
  {
    std::lock_guard lock(mu_);
    if (done_.load()) {
      run_now = true;
    } else {
      id = next_callback_++;
      callbacks_.emplace(id, state);
    }
  }
  if (run_now) {
    state->Run();
    return std::make_unique<CallbackRegistration>(std::weak_ptr<CancelContext>(), id, std::move(state));
  }
  return std::make_unique<CallbackRegistration>(weak_from_this(), id, std::move(state));
}

void DeadlineTimer::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    auto now = Clock::now();
    std::vector<std::weak_ptr<CancelContext>> due;
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      due.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
    if (!due.empty()) {
      lock.unlock();
      for (auto& weak : due) {
        if (auto ctx = weak.lock()) ctx->End(kDeadlineExceeded());
      }
      due.clear();  // a context released here may take the timer's lock in its destructor
      lock.lock();
      continue;
    }
    // Wake at the earliest deadline, and at least hourly so far-off deadlines never
    // overflow the clock arithmetic.
    auto wake = now + std::chrono::hours(1);
    if (!entries_.empty() && entries_.begin()->first.first < wake) wake = entries_.begin()->first.first;
    wake_.wait_until(lock, wake);
  }
}

std::shared_ptr<CancelContext> MakeChild(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
  ContextPtr base = parent ? parent : Context::Background();
  if (auto inherited = base->Deadline(); inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
  auto ctx = std::make_shared<CancelContext>(std::move(base), deadline);
  ctx->Start();
  return ctx;
}

}  // namespace

std::shared_ptr<Context> Context::Background() {
  static const auto background = std::make_shared<BackgroundContext>();
  return background;
}

std::shared_ptr<Context> Context::WithCancel(const std::shared_ptr<Context>& parent) {
  return MakeChild(parent, std::nullopt);
}

std::shared_ptr<Context> Context::WithDeadline(const std::shared_ptr<Context>& parent, Clock::time_point deadline) {
  return MakeChild(parent, deadline);
}

std::shared_ptr<Context> Context::WithTimeout(const std::shared_ptr<Context>& parent, Clock::duration timeout) {
  auto now = Clock::now();
  // A timeout too large for the clock is no deadline at all in practice.
  if (timeout > Clock::time_point::max() - now) return MakeChild(parent, std::nullopt);
  return MakeChild(parent, now + timeout);
}

}  // namespace velmarine
