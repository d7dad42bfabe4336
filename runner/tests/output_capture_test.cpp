/*
 * Checks that text written to the standard C++ streams is collected separately for each thread.
 * StandardStreamRedirect swaps the buffers of the three streams for its lifetime, and a
 * ThreadCapture made while it is in place gathers what its own thread writes until release hands
 * the text over. Each test therefore creates the redirect first and the captures after it.
 */
#include "execution/output_capture.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>

namespace runner::detail {
namespace {

std::string lines_of(const std::string& tag, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += tag + " " + std::to_string(i) + "\n";
  return text;
}

TEST(OutputCapture, ConcurrentThreadsKeepTheirOutputsApart) {
  const StandardStreamRedirect redirect;
  constexpr int kLines = 5000;
  std::string captured[2];
  const auto spam = [&](int which) {
    // Made inside the thread, because a capture belongs to the thread that creates it.
    ThreadCapture capture;
    const std::string tag = which == 0 ? "first" : "second";
    for (int i = 0; i < kLines; ++i) {
      // All three writers land in the one buffer, in the order written.
      std::ostream& stream = i % 3 == 0 ? std::cout : i % 3 == 1 ? std::cerr : std::clog;
      stream << tag << ' ' << i << '\n';
    }
    // Each thread writes only its own element, and the test reads both after the joins, so no lock
    // is needed.
    captured[which] = capture.release();
  };
  std::thread first(spam, 0);
  std::thread second(spam, 1);
  first.join();
  second.join();
  EXPECT_EQ(lines_of("first", kLines), captured[0]);
  EXPECT_EQ(lines_of("second", kLines), captured[1]);
}

TEST(OutputCapture, ReleaseStopsCapturingAndCurrentCaptureFollows) {
  const StandardStreamRedirect redirect;
  EXPECT_EQ("", current_thread_capture());
  ThreadCapture capture;
  std::cout << "kept" << std::flush;
  EXPECT_EQ("kept", current_thread_capture());
  EXPECT_EQ("kept", capture.release());
  EXPECT_EQ("", current_thread_capture());
}

TEST(OutputCapture, NestedCaptureRestoresTheOuterOne) {
  const StandardStreamRedirect redirect;
  ThreadCapture outer;
  std::cout << "a";
  {
    ThreadCapture inner;
    std::cout << "b";
    EXPECT_EQ("b", inner.release());
  }
  // With the inner capture gone, this thread's text goes to the outer one again, whichever stream
  // it is written to; "b" stays out of it.
  std::cerr << "c";
  EXPECT_EQ("ac", outer.release());
}

TEST(OutputCapture, RedirectPutsTheStreamsOwnBuffersBack) {
  // The buffers are noted before the redirect exists, so that the end of the test can compare
  // against the same pointers.
  std::streambuf* const out = std::cout.rdbuf();
  std::streambuf* const err = std::cerr.rdbuf();
  std::streambuf* const log = std::clog.rdbuf();
  {
    const StandardStreamRedirect redirect;
    EXPECT_NE(out, std::cout.rdbuf());
    EXPECT_NE(err, std::cerr.rdbuf());
    EXPECT_NE(log, std::clog.rdbuf());
  }
  EXPECT_EQ(out, std::cout.rdbuf());
  EXPECT_EQ(err, std::cerr.rdbuf());
  EXPECT_EQ(log, std::clog.rdbuf());
}

}  // namespace
}  // namespace runner::detail
