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
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

using Entries = std::vector<std::pair<std::wstring, DWORD>>;

// The names in a folder with their attributes, read in full before anything is deleted:
// deleting while enumerating may skip entries.
Entries list_entries(const std::wstring& dir) {
  Entries entries;
  WIN32_FIND_DATAW found{};
  const FindHandle find(::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0));
  if (find.get() == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..")
      entries.emplace_back(found.cFileName, found.dwFileAttributes);
  } while (::FindNextFileW(find.get(), &found));
  return entries;
}

// One folder on the way down from the top of the tree.
struct Level {
  std::size_t path_length;  // of the folder's path, which the walk's one path ends with
  Entries pending;          // entries not yet deleted
};

// Deletes the folder and everything beneath it without recursion, so a tree of any depth costs
// no stack: the walk keeps one path, lengthened on the way down and cut back on the way up.
void remove_entry(std::wstring path, DWORD attributes) {
  make_writable(path, attributes);
  // A link or junction to a folder is deleted itself; what it points at is never entered.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::DeleteFileW(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::RemoveDirectoryW(path.c_str());
    return;
  }
  std::vector<Level> levels;
  levels.push_back({path.size(), list_entries(path)});
  while (!levels.empty()) {
    Level& level = levels.back();
    path.resize(level.path_length);
    if (level.pending.empty()) {
      ::RemoveDirectoryW(path.c_str());
      levels.pop_back();
      continue;
    }
    const auto [name, entry_attributes] = std::move(level.pending.back());
    level.pending.pop_back();
    path += L'\\';
    path += name;
    make_writable(path, entry_attributes);
    if ((entry_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::DeleteFileW(path.c_str());
    } else if ((entry_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::RemoveDirectoryW(path.c_str());
    } else {
      Entries entries = list_entries(path);
      levels.push_back({path.size(), std::move(entries)});
    }
  }
}

}  // namespace

int make_private_dir(const std::filesystem::path& path) noexcept {
  // The folder inherits the access rules of the user's temporary folder, which is the user's own.
  try {
    return ::CreateDirectoryW(long_path(path).c_str(), nullptr)
               ? 0
               : static_cast<int>(::GetLastError());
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
    const DWORD length =
        ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return extended_length_form(full);
    }
    full.resize(length);
  }
}

}  // namespace harness::detail
