/*
 * Runs the /filter chat command over the custom_patterns list of the app configuration.
 * FilterCommand splits the line with SplitFields, then calls Dispatch inside
 * config::UpdateAppConfig's edit callback, which picks Add, List or Remove by the second field.
 * Each of these returns an Outcome carrying the reply and whether the configuration changed. An
 * unchanged outcome makes the callback fail with kNothingToSave, which FilterCommand then treats
 * as success. Only after a saved change does the rebuilder run.
 */
#include "services/chat/filter_command.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/unicode_whitespace.h"
#include "base/utf8.h"
#include "services/config/config_file.h"

namespace velmarine::services {
namespace {

constexpr std::string_view kUsage = "Usage: /filter add <name> <regex> <action> | /filter list | /filter remove <name>";
constexpr std::string_view kAddUsage = "Usage: /filter add <name> <regex> <action>\nAction: redact | remove";
constexpr std::string_view kRemoveUsage = "Usage: /filter remove <name>";
constexpr std::string_view kUnknown = "Unknown subcommand. Use: /filter add | /filter list | /filter remove";

// Ends an edit that changes nothing: UpdateAppConfig then writes nothing.
const Sentinel kNothingToSave("nothing to save");

// What one subcommand did to the loaded configuration.
struct Outcome {
  std::string reply;
  // True only when the pattern list was edited. List and every usage or validation reply leave it
  // false, so nothing is saved and the rebuilder does not run.
  bool changed = false;
};

Outcome Add(config::AppConfig& cfg, const std::vector<std::string_view>& fields) {
  // fields[0] is the command word and fields[1] the subcommand, so add needs five fields. Fields
  // after the action are ignored, and a regex cannot hold white space, since SplitFields cuts it
  // into separate fields.
  if (fields.size() < 5) return {std::string(kAddUsage)};
  const std::string name(fields[2]);
  const std::string regex(fields[3]);
  const std::string action(fields[4]);
  if (action != "redact" && action != "remove") {
    return {Sprintf("Invalid action %q. Use 'redact' or 'remove'.", action)};
  }
  RE2::Options options;
  // Compile errors reach the user as the reply through compiled.error() rather than through RE2's
  // log.
  options.set_log_errors(false);
  const RE2 compiled(regex, options);
  if (!compiled.ok()) return {Sprintf("Invalid regex %q: %v", regex, compiled.error())};
  // Works on a copy, so cfg changes only once every check has passed. An unset list starts empty.
  std::vector<config::CustomPattern> patterns = cfg.custom_patterns.value_or(std::vector<config::CustomPattern>{});
  // Names are compared exactly, so "Key" and "key" are different patterns.
  if (std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return p.name == name; })) {
    return {Sprintf("Pattern %q already exists. Remove it first.", name)};
  }
  patterns.push_back({name, regex, action});
  cfg.custom_patterns = std::move(patterns);
  return {Sprintf("Added filter pattern %q (/%s/ %s).", name, regex, action), true};
}

Outcome List(const config::AppConfig& cfg) {
  if (!cfg.custom_patterns.has_value() || cfg.custom_patterns->empty()) {
    return {"No custom filter patterns configured."};
  }
  std::string reply = "Custom filter patterns:\n";
  for (const config::CustomPattern& p : *cfg.custom_patterns) {
    reply += Sprintf("  - %s: /%s/ (%s)\n", p.name, p.regex, p.action);
  }
  return {std::move(reply)};
}

Outcome Remove(config::AppConfig& cfg, const std::vector<std::string_view>& fields) {
  // fields[2] is the name; anything after it is ignored.
  if (fields.size() < 3) return {std::string(kRemoveUsage)};
  const std::string name(fields[2]);
  std::vector<config::CustomPattern> kept;
  size_t removed = 0;
  // Iterates over the temporary that value_or returns, so moving out of p leaves cfg untouched
  // until kept replaces the list. Every pattern with the name is dropped, should the list hold
  // more than one.
  for (config::CustomPattern& p : cfg.custom_patterns.value_or(std::vector<config::CustomPattern>{})) {
    if (p.name == name) {
      ++removed;
    } else {
      kept.push_back(std::move(p));
    }
  }
  // A missing name leaves cfg as it was, and an unset list stays unset.
  if (removed == 0) return {Sprintf("Pattern %q not found.", name)};
  // Removing the last pattern leaves an empty list, not an unset one; List replies the same for
  // both.
  cfg.custom_patterns = std::move(kept);
  return {Sprintf("Removed filter pattern %q.", name), true};
}

Outcome Dispatch(config::AppConfig& cfg, const std::vector<std::string_view>& fields) {
  // fields[1] exists because FilterCommand answers with the usage for fewer than two fields before
  // any dispatch.
  const std::string_view sub = fields[1];
  if (sub == "add") return Add(cfg, fields);
  if (sub == "list") return List(cfg);
  if (sub == "remove") return Remove(cfg, fields);
  return {std::string(kUnknown)};
}

}  // namespace

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = std::string_view::npos;
  size_t pos = 0;
  while (pos < line.size()) {
    const DecodedRune rune = DecodeUtf8(line.substr(pos));
    const bool space = rune.valid && IsUnicodeWhitespace(rune.code_point);
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += rune.length;
  }
  // Closes a last field that runs to the end of the line with no white space after it.
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

Result<std::string> FilterCommand(std::string_view line, const FilterPipelineRebuilder& rebuild) {
  const std::vector<std::string_view> fields = SplitFields(line);
  if (fields.size() < 2) return std::string(kUsage);

  // The edit runs only once the configuration has loaded, which tells a load failure
  // from a save failure.
  bool loaded = false;
  Outcome outcome;
  // outcome is captured by reference, so the reply survives the callback whether or not anything
  // is saved.
  Status updated = config::UpdateAppConfig([&](config::AppConfig& cfg) -> Status {
    loaded = true;
    outcome = Dispatch(cfg, fields);
    // The sentinel makes UpdateAppConfig return failure without writing; it is told apart from
    // real failures below.
    if (!outcome.changed) return Fail(kNothingToSave);
    return Ok();
  });
  // loaded stays false only when UpdateAppConfig failed before calling the edit, which can only be
  // the load.
  if (!updated.has_value() && !loaded) return Fail(Errorf("failed to load config: %w", updated.error()));
  // After the edit ran, any failure other than the sentinel is a save failure. The sentinel means
  // a reply with nothing written.
  if (!updated.has_value() && !updated.error().Is(kNothingToSave)) {
    return Fail(Errorf("failed to save config: %w", updated.error()));
  }
  // Runs only for a change that was saved, and is skipped when no rebuilder is set.
  if (outcome.changed && rebuild) rebuild();
  return std::move(outcome.reply);
}

}  // namespace velmarine::services
