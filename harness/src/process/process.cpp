// The hook run, the same on every system: feed the envelope, drain both outputs into their
// buffers, end the hook at its time limit, wait a bounded while for output a process it left may
// hold open, and end whatever it left. The system's part is ChildProcess.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "process/capture_buffer.hpp"
#include "process/child_process.hpp"
#include "process/ending.hpp"
#include "process/process.hpp"
#include "system/os_error.hpp"

namespace harness::detail {
namespace {

using Clock = ChildProcess::Clock;

// What one read into the kept bytes asks room for at least. A read takes all the room the block
// has left, and the block grows only when less than this is left: a hook's few lines and the
// read that finds the end stay in the first block, which is never moved nor backed ahead.
constexpr std::size_t kLeastRoom = std::size_t{4} << 10;
// Reads of one stream in a row before the others get their turn: a mebibyte, a full pipe, even
// when reading into the spill.
constexpr int kReadsPerTurn = 64;
constexpr std::size_t kSpillSize = std::size_t{16} << 10;

// Writes the rest of the input as far as the pipe takes it now; closes the input once all of it
// is written, or at once when there is none.
void feed(ChildProcess& child, std::string_view input, std::size_t& offset) noexcept {
  while (child.input_open() && offset < input.size()) {
    const Transfer sent = child.write_input(std::span(input).subspan(offset));
    offset += sent.bytes;
    // A hook that stopped reading (`ended`, `failed`) simply loses the rest of its input.
    if (sent.state != Transfer::State::moved) break;
  }
  if (child.input_open() && offset == input.size()) child.close_input();
}

// Reads what one stream holds, at most `limit` bytes and a bounded number of reads, so that a
// stream that never pauses cannot starve the others. Once the bytes cannot be kept, the stream
// is still read to its end into the spill and dropped, so that the hook is not stalled on a full
// pipe and its exit status stays its own. Gives how many bytes it read.
std::size_t drain(ChildProcess& child, OutputStream stream, CaptureBuffer& bytes,
                  std::span<char> spill, std::size_t limit = SIZE_MAX) noexcept {
  std::size_t moved = 0;
  for (int reads = 0; reads < kReadsPerTurn && limit > 0 && child.open(stream); ++reads) {
    std::span<char> room = spill;
    if (!bytes.failure()) {
      try {
        // Read straight into the kept bytes: a large output is never copied on its way in.
        room = bytes.room(kLeastRoom);
      } catch (const std::bad_alloc&) {
        bytes.fail(std::make_error_code(std::errc::not_enough_memory));
      }
    }
    room = room.first(std::min(room.size(), limit));
    const Transfer got = child.read(stream, room);
    if (!bytes.failure()) bytes.commit(got.bytes);
    moved += got.bytes;
    limit -= std::min(limit, got.bytes);
    if (got.state == Transfer::State::failed) bytes.fail(got.error);
    // A short read emptied the pipe: back to the wait rather than a read that finds nothing.
    if (got.state != Transfer::State::moved || got.bytes < room.size()) break;
  }
  return moved;
}

// Past the output grace: what the stream holds at this moment is kept, and no more, however
// long whoever still holds it goes on writing.
void take_held(ChildProcess& child, OutputStream stream, CaptureBuffer& bytes,
               std::span<char> spill) noexcept {
  std::size_t left = child.held(stream);
  while (left > 0) {
    const std::size_t taken = drain(child, stream, bytes, spill, left);
    if (taken == 0) return;
    left -= std::min(left, taken);
  }
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) noexcept {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  CaptureBuffer stdout_bytes;
  CaptureBuffer stderr_bytes;
  // Declared after the buffers: on every way out the child and all it started are ended before
  // anything they were read into goes.
  std::optional<ChildProcess> started_child;
  try {
    started_child.emplace(spec);
  } catch (OsError& error) {
    throw StartError(std::move(error));
  }
  ChildProcess& child = *started_child;
  const Clock::time_point started = Clock::now();

  const std::string_view input = spec.stdin_bytes ? std::string_view(*spec.stdin_bytes) : "";
  std::size_t input_offset = 0;
  // Off the stack: a case's thread may have little of it.
  const auto spill_bytes = std::make_unique_for_overwrite<char[]>(kSpillSize);
  const std::span<char> spill(spill_bytes.get(), kSpillSize);

  std::optional<Clock::time_point> time_limit;
  if (spec.time_limit) time_limit = started + *spec.time_limit;
  bool timed_out = false;
  EndingSchedule ending;
  std::optional<Clock::time_point> output_until;  // the hook has exited: the output's grace
  std::optional<ExitStatus> status;

  // One thread, the case's own, does everything, woken by whichever pipe is ready, by the hook's
  // exit or by the next deadline: no thread of the suite competes with the hook for the
  // processor.
  for (;;) {
    feed(child, input, input_offset);
    drain(child, OutputStream::out, stdout_bytes, spill);
    drain(child, OutputStream::err, stderr_bytes, spill);
    if (!status) {
      status = child.exit_status();
      if (status) output_until = Clock::now() + spec.output_grace;
    }

    const Clock::time_point now = Clock::now();
    if (!status && time_limit && !timed_out && now >= *time_limit) {
      // Ended at the limit; its output is still read while it goes.
      timed_out = true;
      ending.begin(child.ask_to_end(), now);
    }
    if (ending.kill_due(now, status.has_value())) child.kill();
    if (output_until && now >= *output_until) {
      take_held(child, OutputStream::out, stdout_bytes, spill);
      take_held(child, OutputStream::err, stderr_bytes, spill);
      break;
    }
    if (status && !child.input_open() && !child.open(OutputStream::out) &&
        !child.open(OutputStream::err)) {
      break;
    }
    const auto pending_limit = status || timed_out ? std::nullopt : time_limit;
    child.wait(earliest(earliest(pending_limit, ending.kill_at()), output_until));
  }

  const auto output_after_exit = std::chrono::floor<std::chrono::milliseconds>(
      Clock::now() - (*output_until - spec.output_grace));
  // The run is over: nothing the hook started outlives it, wherever it went.
  const bool ended_whole = child.end_left();
  return {*status,
          stdout_bytes.take(),
          stderr_bytes.take(),
          stdout_bytes.failure(),
          stderr_bytes.failure(),
          timed_out,
          ended_whole,
          output_after_exit};
}

}  // namespace harness::detail
