/*
 * Decides whether a pane's last captured text can still be reused, by comparing positions in the
 * control-mode notification stream. OnNotification raises a per-pane output mark for lines from
 * which OutputNotificationPane yields a pane. For every other line it moves voided_until_ past
 * that line and drops all captures, and it follows the client's session through %session-changed
 * and %session-renamed. RecordListing and RecordCapture stamp their answers with the count of
 * notifications seen before them. Unchanged accepts a capture only when both stamps reach every
 * mark that could void them and the capture is younger than kMaxReuse; all state sits under mu_.
 */
#include "services/capture/tmux_pane_changes.h"

#include "services/capture/tmux_control_protocol.h"

namespace velmarine::capture {
namespace {

// The id and name of "%session-changed $1 name" or "%session-renamed $1 name".
std::optional<std::pair<std::string, std::string>> SessionOf(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = line.substr(prefix.size());
  // The id ends at the first space and the name is everything after it, spaces included:
  // "%session-changed $1 my work" gives ("$1", "my work"). A line with no space after the prefix
  // yields nothing.
  size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, space)), std::string(rest.substr(space + 1))};
}

}  // namespace

void TmuxPaneChanges::OnNotification(std::string_view line, uint64_t number) {
  std::lock_guard lock(mu_);
  if (auto pane = OutputNotificationPane(line)) {
    // Stored as one past the number: output #7 stores 8, and a capture answered after 8
    // notifications passes Unchanged's at < 8 test. Returning here keeps output from voiding any
    // other pane's capture.
    output_until_[std::string(*pane)] = number + 1;
    return;
  }
  if (auto session = SessionOf(line, "%session-changed ")) {
    std::tie(session_id_, session_name_) = std::move(*session);
  } else if (auto renamed = SessionOf(line, "%session-renamed "); renamed && renamed->first == session_id_) {
    session_name_ = std::move(renamed->second);
  }
  // Every non-output line voids, including unrecognised ones. Clearing the captures only frees
  // their text, since Unchanged would refuse them by their stamps anyway.
  voided_until_ = number + 1;
  captures_.clear();
}

void TmuxPaneChanges::RecordListing(const std::vector<std::pair<std::string, std::string>>& pane_sessions,
                                    uint64_t notifications_before) {
  std::lock_guard lock(mu_);
  session_panes_.clear();
  for (const auto& [pane, session] : pane_sessions) {
    // Filtered by the session name current at recording. A later session change moves
    // voided_until_ past listing_at_, so Unchanged refuses until a newer listing arrives.
    if (session == session_name_) session_panes_.insert(pane);
  }
  listing_at_ = notifications_before;
  have_listing_ = true;
}

void TmuxPaneChanges::RecordCapture(const std::string& pane, std::string text, uint64_t notifications_before,
                                    Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Replaces the pane's earlier capture. A capture stamped before the last voiding is stored but
  // never returned.
  captures_[pane] = Capture{.text = std::move(text), .at = notifications_before, .when = now};
}

std::optional<std::string> TmuxPaneChanges::Unchanged(const std::string& pane, Clock::time_point now) const {
  std::lock_guard lock(mu_);
  // The listing must be as recent as everything that could have moved the pane out of
  // the session, and the capture as recent as the pane's last output.
  if (!have_listing_ || listing_at_ < voided_until_ || !session_panes_.contains(pane)) return std::nullopt;
  auto capture = captures_.find(pane);
  if (capture == captures_.end() || capture->second.at < voided_until_) return std::nullopt;
  // The test is >=, so a capture taken 10 seconds ago is already refused.
  if (now - capture->second.when >= kMaxReuse) return std::nullopt;
  auto output = output_until_.find(pane);
  // A pane with no %output yet has no entry and passes this test.
  if (output != output_until_.end() && capture->second.at < output->second) return std::nullopt;
  return capture->second.text;
}

}  // namespace velmarine::capture
