#include "formats/report_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner::detail {
namespace {

// Keeps each write apart, so that a test sees how many there were; fails when told to.
class WritesSink final : public OutputSink {
 public:
  void write(std::string_view bytes) override {
    if (failing) throw OutputError("refused");
    writes.emplace_back(bytes);
  }
  std::vector<std::string> writes;
  bool failing = false;
};

TEST(ReportBuffer, HoldsWritesUntilFlushedThenWritesThemAtOnce) {
  WritesSink sink;
  ReportBuffer buffer(sink);
  buffer.write("ok\n");
  buffer.write("test b ... ");
  EXPECT_TRUE(sink.writes.empty());
  buffer.flush();
  EXPECT_EQ(std::vector<std::string>{"ok\ntest b ... "}, sink.writes);
  buffer.flush();
  EXPECT_EQ(1u, sink.writes.size());
}

// A results block larger than the room is never copied: it follows what was held, in order.
TEST(ReportBuffer, AWriteLargerThanTheRoomGoesOutAfterWhatIsHeld) {
  WritesSink sink;
  ReportBuffer buffer(sink);
  const std::string large(ReportBuffer::kHeldBytes + 1, 'x');
  buffer.write("held");
  buffer.write(large);
  EXPECT_EQ((std::vector<std::string>{"held", large}), sink.writes);
}

TEST(ReportBuffer, AWriteThatWouldOverflowTheRoomFlushesFirst) {
  WritesSink sink;
  ReportBuffer buffer(sink);
  const std::string most(ReportBuffer::kHeldBytes - 1, 'x');
  buffer.write(most);
  buffer.write("yz");
  EXPECT_EQ(std::vector<std::string>{most}, sink.writes);
  buffer.flush();
  EXPECT_EQ((std::vector<std::string>{most, "yz"}), sink.writes);
}

// The error reaches the caller once; what failed is not written again by a later flush.
TEST(ReportBuffer, AFailedFlushThrowsAndLetsTheBytesGo) {
  WritesSink sink;
  ReportBuffer buffer(sink);
  buffer.write("lost");
  sink.failing = true;
  EXPECT_THROW(buffer.flush(), OutputError);
  sink.failing = false;
  buffer.flush();
  buffer.flush_unwinding();
  EXPECT_TRUE(sink.writes.empty());
}

TEST(ReportBuffer, FlushingWhileUnwindingSwallowsTheError) {
  WritesSink sink;
  ReportBuffer buffer(sink);
  buffer.write("held");
  sink.failing = true;
  buffer.flush_unwinding();
  sink.failing = false;
  buffer.flush();
  EXPECT_TRUE(sink.writes.empty());
}

}  // namespace
}  // namespace runner::detail
