#include <windows.h>

#include <string>
#include <vector>

#include "directory.hpp"
#include "windows_path.hpp"

namespace harness::detail {
namespace {

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) noexcept : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

// Read-only files and folders refuse deletion; the hook may leave such behind.
void make_writable(const std::wstring& path, DWORD attributes) noexcept {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

void remove_entry(const std::wstring& path, DWORD attributes) noexcept;

void remove_contents(const std::wstring& dir) noexcept {
  try {
    // Names first: deleting while enumerating may skip entries.
    std::vector<std::pair<std::wstring, DWORD>> entries;
    WIN32_FIND_DATAW found{};
    const FindHandle find(::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") entries.emplace_back(dir + L"\\" + found.cFileName, found.dwFileAttributes);
    } while (::FindNextFileW(find.get(), &found));
    for (const auto& [path, attributes] : entries) remove_entry(path, attributes);
  } catch (...) {
    // Out of memory: leave the rest behind, as any other failed deletion.
  }
}

void remove_entry(const std::wstring& path, DWORD attributes) noexcept {
  make_writable(path, attributes);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // A link or junction to a folder is removed itself; what it points at is never entered.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) remove_contents(path);
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

int make_private_dir(const std::filesystem::path& path) noexcept {
  // The folder inherits the access rules of the user's temporary folder, which is the user's own.
  try {
    return ::CreateDirectoryW(long_path(path).c_str(), nullptr) ? 0 : static_cast<int>(::GetLastError());
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

bool is_already_exists(int code) noexcept {
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

void remove_tree(const std::filesystem::path& path) noexcept {
  if (path.empty()) return;
  try {
    const std::wstring native = long_path(path).native();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    remove_entry(native, attributes);
  } catch (...) {
    // Out of memory: leave the tree behind, as any other failed deletion.
  }
}

std::filesystem::path long_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return extended_length_form(full);
    }
    full.resize(length);
  }
}

}  // namespace harness::detail
