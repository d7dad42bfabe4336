#include <cerrno>
#include <fstream>
#include <system_error>

#include "harness/sandbox.hpp"
#include "sandbox/directory.hpp"
#include "sandbox/json_object.hpp"
#include "system/host.hpp"
#include "system/os_error.hpp"
#include "text/escape.hpp"

namespace harness {
namespace {

using detail::OsError;

// The C library's error of a failed stream operation; errno, not the system's own code.
std::error_code stream_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// Creates or empties `path` and writes all of `bytes`; the file is closed before returning.
void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream file(detail::long_path(path), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    throw OsError::at_path("cannot create file", path.string(), stream_error());
  }
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw OsError::at_path("cannot write file", path.string(), stream_error());
}

}  // namespace

void write_live_record(const std::filesystem::path& home, std::string_view quiln_id,
                       std::string_view session_id, runner::SourceLocation where) {
  try {
    const std::filesystem::path record = home / "quilnery" / quiln_id;
    std::error_code error;
    std::filesystem::create_directories(detail::long_path(record), error);
    if (error) {
      throw OsError(std::string("cannot create directory ") + text::quoted(record.string()) + ": " +
                    detail::describe_os_error(error));
    }
    write_whole_file(record / "ready", "");
    const std::uint64_t parent_pid = detail::process_id();
    const std::string info = detail::JsonObject()
                                 .add("quiln_id", quiln_id)
                                 .add("started", "2026-05-16 00:00:00 PDT")
                                 .add("mode", "listen")
                                 .add("pid", detail::process_id())
                                 .add("session_id", session_id)
                                 .add("state", "live")
                                 .add("parent_pid", parent_pid)
                                 .text();
    write_whole_file(record / "info.json", info);
  } catch (const OsError& error) {
    throw runner::Failure(std::string("unexpected error: ") + error.what(), where);
  }
}

}  // namespace harness
