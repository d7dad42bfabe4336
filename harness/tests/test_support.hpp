#pragma once
// Small fixtures shared by the harness's tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "runner/source_location.hpp"
#include "system/environment.hpp"
#include "system/host.hpp"

namespace harness_test {

// A private directory for one test, removed with its contents afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / ("harness_test." + std::to_string(entropy()));
      // create_directory is false, not an error, when the name is taken.
      if (std::filesystem::create_directory(candidate)) {
        path_ = std::move(candidate);
        return;
      }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists));
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or removes one variable of the test process and puts the old state back afterwards.
class ScopedEnv {
 public:
  // Through the harness's own environment calls, which are the system's on every platform.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    old_ = harness::detail::get_env(name_);
    if (value) {
      harness::detail::set_env(name_, *value);
    } else {
      harness::detail::remove_env(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      harness::detail::set_env(name_, *old_);
    } else {
      harness::detail::remove_env(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The folder the process runs in, for as long as one test needs another.
class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;
  ~CurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }

 private:
  std::filesystem::path old_;
};

// The envelope a case sends the hook at start-up.
inline constexpr const char* kEnvelope =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";

// The lines of `text`, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Windows spells paths, system errors and exit statuses its own way; tests that pin the POSIX
// spelling take their Windows branch (or skip) by this.
inline bool on_windows() { return harness::detail::executable_suffix() == ".exe"; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// What `step` throws as an `Error`, for the test to look into. None when it returns instead,
// which fails the test at the caller's line; any other exception passes through.
template <typename Error, typename Step>
std::optional<Error> thrown_by(const Step& step,
                               runner::SourceLocation where = runner::SourceLocation::current()) {
  try {
    step();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "nothing was thrown";
  return std::nullopt;
}

}  // namespace harness_test
