/*
 * Runs one command line and returns what to print and the exit status. The arguments are checked
 * first, then the input is read and parsed as an envelope, and the output is built from that
 * envelope. A failed check returns at once through refused, which leaves the output text empty.
 */
#include "cli.hpp"

#include <variant>

namespace quiln {

namespace {

constexpr const char* kUsage = "usage: quiln plugin-session-start";

CliOutcome refused(const std::string& message) {
  return {kUsageError, {}, "quiln: " + message + "\n"};
}

// An argument echoed in a message keeps the message on one line.
std::string printable(const std::string& argument) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that typed text cannot pass for an escaped byte: a newline
    // becomes \x0a, while a typed \x0a becomes \x5cx0a. Bytes from 0x80 up are kept as they are.
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

CliOutcome run_cli(std::span<const std::string> args, const InputReader& read_input,
                   const HookEnvironment& environment) {
  if (args.empty()) return refused(std::string("missing subcommand; ") + kUsage);
  if (args[0] != "plugin-session-start") {
    return refused("unknown subcommand '" + printable(args[0]) + "'; " + kUsage);
  }
  if (args.size() > 1) return refused("plugin-session-start takes no arguments");

  const std::optional<std::string> input = read_input();
  if (!input) return refused("cannot read standard input");
  auto envelope = read_envelope(*input);
  if (const auto* reason = std::get_if<std::string>(&envelope)) {
    return refused("invalid session envelope: " + *reason);
  }
  return {0, session_start_output(std::get<Envelope>(envelope), environment), {}};
}

}  // namespace quiln
