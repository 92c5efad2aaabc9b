// Which tmux panes are unchanged since they were last captured, as a control-mode
// client's notifications tell: tmux reports every output of the panes in the client's
// session (%output), and any other notification (a window closed, a layout changed, a
// session renamed...) may mean panes moved, resized or went, so it voids every capture
// taken before it. Panes outside the client's session send no output notifications, so
// their captures are never reused.
//
// Positions in the notification stream order everything: an answer that arrived after n
// notifications reflects what those n reported, and nothing later.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarine::capture {

class TmuxPaneChanges {
 public:
  using Clock = std::chrono::steady_clock;
  // A capture is reused for at most this long, so a change tmux reports in no
  // notification at all (a dead pane's message) still shows within a few seconds.
  static constexpr std::chrono::seconds kMaxReuse{10};

  // Notification number `number` of the stream (from 0, in order).
  void OnNotification(std::string_view line, uint64_t number);
  // A pane listing that arrived after `notifications_before` notifications: each pane id
  // with the name of a session it is in.
  void RecordListing(const std::vector<std::pair<std::string, std::string>>& pane_sessions,
                     uint64_t notifications_before);
  // The text a capture of pane returned, its answer having arrived after
  // `notifications_before` notifications.
  void RecordCapture(const std::string& pane, std::string text, uint64_t notifications_before, Clock::time_point now);
  // The last captured text of pane when nothing since could have changed it; nullopt when
  // it must be captured again.
  std::optional<std::string> Unchanged(const std::string& pane, Clock::time_point now) const;

 private:
  struct Capture {
    std::string text;
    uint64_t at = 0;  // notifications before its answer
    Clock::time_point when;
  };

  mutable std::mutex mu_;
  std::string session_id_;    // guarded by mu_; the client's session ("$3")
  std::string session_name_;  // guarded by mu_
  // One past the number of the last notification that voids every capture.
  uint64_t voided_until_ = 0;                     // guarded by mu_
  std::map<std::string, uint64_t> output_until_;  // guarded by mu_; per pane, one past its last %output
  std::set<std::string> session_panes_;           // guarded by mu_; from the last listing
  uint64_t listing_at_ = 0;                       // guarded by mu_
  bool have_listing_ = false;                     // guarded by mu_
  std::map<std::string, Capture> captures_;       // guarded by mu_
};

}  // namespace velmarine::capture
