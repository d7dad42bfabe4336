/*
 * Finds the instance that is live for a session among the directories under the data home. The
 * directories are first collected and sorted, then tested in that order until one matches. A
 * listing error only ends the listing, and a record that fails a check is skipped, so neither is
 * reported to the caller.
 */
#include "live_record.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "json_reader.hpp"
#include "utf8_text.hpp"

namespace quiln {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read error
  // gives up the bytes.
  if (file.bad()) return std::nullopt;
  return bytes;
}

bool is_live_for(const std::filesystem::path& record, std::string_view session_id) {
  std::error_code error;
  // The marker is tested first, so info.json is not opened without it. With the error argument a
  // missing file gives false instead of an exception.
  if (!std::filesystem::is_regular_file(record / "ready", error)) return false;
  const std::optional<std::string> info = read_file(record / "info.json");
  if (!info) return false;
  const auto parsed = json::parse(*info);
  const json::Value* object = std::get_if<json::Value>(&parsed);
  if (object == nullptr || object->kind != json::Value::Kind::object) return false;
  const std::string* recorded_session = object->string_member("session_id");
  const std::string* state = object->string_member("state");
  return recorded_session != nullptr && *recorded_session == session_id && state != nullptr &&
         *state == "live";
}

}  // namespace

std::optional<std::string> find_live_instance(const std::filesystem::path& home,
                                              std::string_view session_id) {
  std::vector<std::pair<std::string, std::filesystem::path>> records;
  std::error_code error;
  std::filesystem::directory_iterator entry(home / "quilnery", error);
  // A missing quilnery directory sets error at once and the loop does not run. An error while
  // advancing ends it, and the records collected so far are still searched.
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code kind_error;
    if (!entry->is_directory(kind_error)) continue;
    const std::u8string name = entry->path().filename().u8string();
    records.emplace_back(std::string(name.begin(), name.end()), entry->path());
  }
  // Pairs compare by name first, and names compare byte by byte: "10" comes before "9", and "B"
  // before "a".
  std::sort(records.begin(), records.end());
  for (const auto& [name, path] : records) {
    if (is_utf8(name) && is_live_for(path, session_id)) return name;
  }
  return std::nullopt;
}

}  // namespace quiln
