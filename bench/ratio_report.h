// What every benchmark prints: a measurement next to the reference measured in the same
// run, their ratio and the target, in one format, plus the timing helpers they share.
//
//   PrintRatio({.what = "velmarine audit verify", .ours = {mb / seconds, "MB/s"},
//               .reference = "sha256sum", .theirs = {mb / sha_seconds, "MB/s"},
//               .target = AtLeast(0.25)});
// prints
//   velmarine audit verify: 812 MB/s; reference sha256sum: 1650 MB/s; ratio 0.49 (target at least 0.25: met)
//
// The ratio is always ours / theirs of the figures shown, so for a throughput more is
// better and for a time or a size less is.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmarine::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}
inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value (the upper one of an even count); values must not be empty.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figure {
  double value = 0;
  std::string unit;  // "MB/s", "ms", "MiB PSS"
};

// A bound on a ratio, or on a measurement itself.
struct Target {
  enum class Bound { kAtLeast, kAtMost };
  Bound bound = Bound::kAtLeast;
  double value = 0;
  std::string unit;  // empty for a ratio

  bool MetBy(double x) const { return bound == Bound::kAtLeast ? x >= value : x <= value; }
};
inline Target AtLeast(double value, std::string unit = "") {
  return {Target::Bound::kAtLeast, value, std::move(unit)};
}
inline Target AtMost(double value, std::string unit = "") {
  return {Target::Bound::kAtMost, value, std::move(unit)};
}

struct Comparison {
  std::string what;  // our side
  Figure ours;
  std::string reference;  // what the reference is, measured in the same run
  Figure theirs;
  std::optional<Target> target;  // of the ratio
};

// A figure with the precision its size calls for: 1234, 123.4, 12.34, 0.123.
inline std::string FormatValue(double value) {
  const double magnitude = std::fabs(value);
  const int digits = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

inline std::string FormatFigure(const Figure& figure) {
  return FormatValue(figure.value) + (figure.unit.empty() ? "" : " " + figure.unit);
}

inline std::string FormatRatio(double ratio) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

// "target at least 25 MB/s: met" for a measurement, "target at most 1.50: missed" for a ratio.
inline std::string FormatTarget(const Target& target, double actual) {
  std::string text = target.bound == Target::Bound::kAtLeast ? "target at least " : "target at most ";
  text += target.unit.empty() ? FormatRatio(target.value) : FormatValue(target.value);
  if (!target.unit.empty()) text += " " + target.unit;
  return text + (target.MetBy(actual) ? ": met" : ": missed");
}

// One line: "WHAT: OURS; reference REFERENCE: THEIRS; ratio R (target ...)". Small ratios
// are also shown as 1/N.
inline void PrintRatio(const Comparison& c) {
  const double ratio = c.ours.value / c.theirs.value;
  std::string line = c.what + ": " + FormatFigure(c.ours) + "; reference " + c.reference + ": " +
                     FormatFigure(c.theirs) + "; ratio " + FormatRatio(ratio);
  if (ratio > 0 && ratio < 0.1) line += " (1/" + FormatValue(1 / ratio) + ")";
  if (c.target) line += " (" + FormatTarget(*c.target, ratio) + ")";
  std::printf("%s\n", line.c_str());
}

// One line for a measurement with a target of its own: "WHAT: OURS (target ...)".
inline void PrintMeasurement(const std::string& what, const Figure& ours, const std::optional<Target>& target = {}) {
  std::string line = what + ": " + FormatFigure(ours);
  if (target) line += " (" + FormatTarget(*target, ours.value) + ")";
  std::printf("%s\n", line.c_str());
}

}  // namespace velmarine::bench
