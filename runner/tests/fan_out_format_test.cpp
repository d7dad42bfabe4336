/*
 * Checks how fan_out combines several formatters into one. Recorders that share one log take the
 * place of real formatters, so the log shows both which events arrived and in what order across
 * the recorders. Null entries in the list are skipped, and a list with one real formatter yields
 * that very object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/formatter.hpp"

namespace runner::detail {
namespace {

// Writes "<tag>:<event>" to a log shared by every recorder, so the order across them shows.
class Recorder final : public Formatter {
 public:
  // The log is held by reference, so it must outlive the recorder; the tests declare it before any
  // formatter.
  Recorder(std::string tag, std::vector<std::string>& log) : tag_(std::move(tag)), log_(log) {}

  void discovery_start() override { note("discovery_start"); }
  void case_discovered(const CaseDescriptor& d, std::string_view) override {
    note("discovered " + name(d));
  }
  void discovery_finish(const DiscoveryCounts&) override { note("discovery_finish"); }
  void run_start(std::size_t, std::optional<std::uint64_t>) override { note("run_start"); }
  void case_start(const CaseDescriptor& d) override { note("start " + name(d)); }
  void case_timeout(const CaseDescriptor& d) override { note("timeout " + name(d)); }
  void case_result(const CaseDescriptor& d, const CaseOutcome&,
                   std::optional<std::chrono::nanoseconds>, std::string_view,
                   const RunTally&) override {
    note("result " + name(d));
  }
  void run_finish(const RunTally&) override { note("run_finish"); }

 private:
  // Copies the name into a string so that it can be joined to the event text.
  static std::string name(const CaseDescriptor& d) { return std::string(d.name); }
  void note(const std::string& event) { log_.push_back(tag_ + ":" + event); }

  std::string tag_;
  std::vector<std::string>& log_;
};

std::unique_ptr<Formatter> fanned(std::vector<std::unique_ptr<Formatter>> formatters) {
  return fan_out(std::move(formatters));
}

TEST(FanOut, EveryEventReachesEachFormatterInOrder) {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Formatter>> formatters;
  formatters.push_back(std::make_unique<Recorder>("log", log));
  // A null between two real formatters must neither be called nor stop the events from reaching
  // the one after it.
  formatters.push_back(nullptr);
  formatters.push_back(std::make_unique<Recorder>("chosen", log));
  const auto formatter = fanned(std::move(formatters));
  CaseDescriptor a;
  a.name = "a";
  formatter->discovery_start();
  formatter->case_discovered(a, "test");
  formatter->discovery_finish(DiscoveryCounts{});
  formatter->run_start(1, std::nullopt);
  formatter->case_start(a);
  formatter->case_timeout(a);
  formatter->case_result(a, CaseOutcome{}, std::nullopt, "", RunTally{});
  formatter->run_finish(RunTally{});
  // The log alternates because each event reaches every formatter, in list order, before the next
  // event is sent. Running one formatter through all its events first would fail here.
  const std::vector<std::string> expected = {
      "log:discovery_start",  "chosen:discovery_start",  "log:discovered a", "chosen:discovered a",
      "log:discovery_finish", "chosen:discovery_finish", "log:run_start",    "chosen:run_start",
      "log:start a",          "chosen:start a",          "log:timeout a",    "chosen:timeout a",
      "log:result a",         "chosen:result a",         "log:run_finish",   "chosen:run_finish"};
  EXPECT_EQ(log, expected);
}

TEST(FanOut, ASingleFormatterIsUsedAsItIs) {
  std::vector<std::string> log;
  auto only = std::make_unique<Recorder>("only", log);
  // The address is taken before the move, because the unique_ptr is null afterwards. Equal
  // addresses prove that no wrapper was put around the lone formatter.
  Formatter* const address = only.get();
  std::vector<std::unique_ptr<Formatter>> formatters;
  formatters.push_back(nullptr);
  formatters.push_back(std::move(only));
  EXPECT_EQ(fanned(std::move(formatters)).get(), address);
}

}  // namespace
}  // namespace runner::detail
