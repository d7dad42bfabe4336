#pragma once
// The configuration of one run, filled from the command line and the TESTRUN_* settings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/runner.hpp"

namespace runner::detail {

enum class IgnoredMode { no, include, only };
enum class ColorChoice { automatic, always, never };
enum class Format { pretty, terse, json, junit };

// A time counts as reaching a threshold when it is equal to it or longer.
struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct TimeLimits {
  bool error_on_excess = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  // Unclassified cases take the unit limits.
  const TimeThreshold& for_kind(CaseKind kind) const {
    switch (kind) {
      case CaseKind::integration: return integration;
      case CaseKind::documentation: return documentation;
      case CaseKind::unit:
      case CaseKind::unclassified: break;
    }
    return unit;
  }
};

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored_mode = IgnoredMode::no;
  bool run_tests = true;
  bool bench = false;
  bool exclude_should_panic = false;
  bool fail_fast = false;
  bool no_capture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::automatic;
  Format format = Format::pretty;
  std::optional<std::size_t> test_threads;
  std::optional<std::string> logfile;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeLimits> time_limits;
};

}  // namespace runner::detail
