#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directory.hpp"
#include "os_error.hpp"
#include "text/escape.hpp"
#include "utf8/utf16.hpp"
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

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) noexcept : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

// FileDispositionInfoEx and its flags, which the headers declare only for newer targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
struct DispositionEx {
  DWORD flags;
};

// What a system answers for a disposition it does not know, or a file system that cannot do it.
bool is_unsupported(DWORD error) noexcept {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool is_gone(DWORD error) noexcept {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Sets the attributes through the handle; times given as 0 stay as they are.
bool set_attributes(HANDLE entry, DWORD attributes) noexcept {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};
  // 0 would mean "leave the attributes as they are".
  basic.FileAttributes =
      (attributes & kSettable) != 0 ? attributes & kSettable : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// Where deleting with POSIX semantics is not known: a read-only file refuses deletion, so the
// attribute is cleared first. It belongs to the file, not to the name: a file that other names
// (hard links, perhaps outside the home) keep gets it back through the handle still open.
DWORD delete_clearing_read_only(HANDLE entry) noexcept {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(entry, &information)) return ::GetLastError();
  const bool read_only = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only &&
      !set_attributes(entry, information.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return ::GetLastError();
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool deleted = ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition,
                                                    sizeof disposition) != FALSE;
  const DWORD error = deleted ? ERROR_SUCCESS : ::GetLastError();
  if (read_only && (!deleted || information.nNumberOfLinks > 1)) {
    set_attributes(entry, information.dwFileAttributes);
  }
  return error;
}

// Deletes one file, link or empty folder by its name, never following a link; 0 when it is gone.
// With POSIX semantics the name goes at once, even while a process still holds the file open,
// and a read-only file goes without its attribute being touched.
DWORD delete_entry(const std::wstring& path) noexcept {
  const FileHandle entry(
      ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (entry.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return is_gone(error) ? ERROR_SUCCESS : error;
  }
  DispositionEx disposition{kDispositionDelete | kDispositionPosixSemantics |
                            kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(entry.get(), kFileDispositionInfoEx, &disposition,
                                   sizeof disposition)) {
    return ERROR_SUCCESS;
  }
  const DWORD error = ::GetLastError();
  return is_unsupported(error) ? delete_clearing_read_only(entry.get()) : error;
}

using Entries = std::vector<std::pair<std::wstring, DWORD>>;

// The names in a folder with their attributes, read in full before anything is deleted:
// deleting while enumerating may skip entries. `error` is set when the folder cannot be read.
Entries list_entries(const std::wstring& dir, DWORD& error) {
  Entries entries;
  error = ERROR_SUCCESS;
  WIN32_FIND_DATAW found{};
  const FindHandle find(::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0));
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD failed = ::GetLastError();
    if (!is_gone(failed)) error = failed;
    return entries;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..")
      entries.emplace_back(found.cFileName, found.dwFileAttributes);
  } while (::FindNextFileW(find.get(), &found));
  const DWORD ended = ::GetLastError();
  if (ended != ERROR_NO_MORE_FILES) error = ended;
  return entries;
}

// One folder on the way down from the top of the tree.
struct Level {
  std::size_t path_length;  // of the folder's path, which the walk's one path ends with
  Entries pending;          // entries not yet deleted
};

// Deletes the tree without recursion, so a tree of any depth costs no stack: the walk keeps one
// path, lengthened on the way down and cut back on the way up. Whatever cannot be deleted is
// passed over; the first such entry and its error are kept.
class Removal {
 public:
  // `shown` is the top as the caller named it, `native` the same folder as the system's calls
  // take it.
  Removal(const std::filesystem::path& shown, std::wstring native, const RemovalProbe& probe)
      : shown_(shown), top_length_(native.size()), path_(std::move(native)), probe_(probe) {}

  void remove(DWORD attributes) {
    // A link or junction is deleted itself; what it points at is never entered.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      note(delete_entry(path_));
      return;
    }
    std::vector<Level> levels;
    levels.push_back({path_.size(), listed()});
    while (!levels.empty()) {
      Level& level = levels.back();
      path_.resize(level.path_length);
      if (level.pending.empty()) {
        if (levels.size() > 1 && probe_.before_leaving) probe_.before_leaving(shown_path());
        note(delete_entry(path_));
        levels.pop_back();
        continue;
      }
      const auto [name, entry_attributes] = std::move(level.pending.back());
      level.pending.pop_back();
      path_ += L'\\';
      path_ += name;
      if ((entry_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
          (entry_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        note(delete_entry(path_));
      } else {
        if (probe_.before_opening) probe_.before_opening(shown_path());
        Entries entries = listed();
        levels.push_back({path_.size(), std::move(entries)});
      }
    }
  }

  // Keeps the error of the entry at hand, unless an earlier one was kept.
  void note(DWORD error) {
    if (error == ERROR_SUCCESS || reason_) return;
    reason_ = "cannot remove " + text::quoted(utf8::from_utf16(shown_path().native())) + ": " +
              describe_os_error(static_cast<int>(error));
  }

  std::optional<std::string> reason() && { return std::move(reason_); }

 private:
  // The entry at hand as the caller wrote the top, followed by the part beneath it.
  std::filesystem::path shown_path() const {
    return shown_.native() + path_.substr(std::min(top_length_, path_.size()));
  }

  Entries listed() {
    DWORD error = ERROR_SUCCESS;
    Entries entries = list_entries(path_, error);
    note(error);
    return entries;
  }

  const std::filesystem::path& shown_;
  std::size_t top_length_;
  std::wstring path_;  // the entry at hand
  const RemovalProbe& probe_;
  std::optional<std::string> reason_;
};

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

std::optional<std::string> remove_tree(const std::filesystem::path& path,
                                       const RemovalProbe& probe) noexcept {
  if (path.empty()) return std::nullopt;
  try {
    const std::wstring native = long_path(path).native();
    Removal removal(path, native, probe);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (is_gone(error)) return std::nullopt;
      removal.note(error);
    } else {
      removal.remove(attributes);
    }
    return std::move(removal).reason();
  } catch (...) {
    // Out of memory: the tree stays, and so may the words to say so.
    try {
      return "cannot remove " + text::quoted(utf8::from_utf16(path.native())) + ": " +
             describe_os_error(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
      return std::string();
    }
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
