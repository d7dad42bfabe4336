#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/directory.hpp"
#include "system/os_error.hpp"
#include "system/unique_handle.hpp"
#include "system/windows_path.hpp"
#include "text/escape.hpp"
#include "utf8/utf16.hpp"

namespace harness::detail {
namespace {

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

// Deletes the file, link or empty folder the handle holds; 0 when it is gone. With POSIX
// semantics the name goes at once, even while a process still holds the file open, and a
// read-only file goes without its attribute being touched.
DWORD delete_through(HANDLE entry) noexcept {
  DispositionEx disposition{kDispositionDelete | kDispositionPosixSemantics |
                            kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(entry, kFileDispositionInfoEx, &disposition,
                                   sizeof disposition)) {
    return ERROR_SUCCESS;
  }
  const DWORD error = ::GetLastError();
  return is_unsupported(error) ? delete_clearing_read_only(entry) : error;
}

// Enough to delete an entry and to tell what it is.
constexpr ACCESS_MASK kDeleteAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// Enough to list a folder and open what is in it, without the right to delete it, which would
// keep others (Wine's own listing among them) from opening it meanwhile.
constexpr ACCESS_MASK kWalkAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD nt_error(NTSTATUS status) noexcept {
  const ULONG error = ::RtlNtStatusToDosError(status);
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

// Opens `name` inside the folder that `parent` holds, resolving nothing by path: no link is
// followed, not even the entry's own (a link or junction is opened itself), and the name is one
// component, so no path length limits the depth. 0 or the system's error.
DWORD open_in(HANDLE parent, std::wstring_view name, ACCESS_MASK access, UniqueHandle& entry) {
  UNICODE_STRING unicode{};
  unicode.Buffer = const_cast<wchar_t*>(name.data());
  unicode.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = parent;
  attributes.ObjectName = &unicode;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status = ::NtCreateFile(
      &opened, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
      0);
  if (status < 0) return nt_error(status);
  entry = UniqueHandle(opened);
  return ERROR_SUCCESS;
}

// The same for a full path, for the top of the tree.
DWORD open_path(const std::wstring& path, ACCESS_MASK access, UniqueHandle& entry) {
  entry = UniqueHandle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  return entry.get() != nullptr ? ERROR_SUCCESS : ::GetLastError();
}

// What an open handle holds: a folder to walk is a directory that is no reparse point, as the
// handle (never a listing made earlier) says; and which file it is.
struct Held {
  bool walkable = false;
  std::uint64_t volume = 0;
  std::uint64_t id_high = 0;
  std::uint64_t id_low = 0;
  bool operator==(const Held&) const = default;
};

DWORD look_at(HANDLE entry, Held& held) noexcept {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag))
    return ::GetLastError();
  held.walkable = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                  (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  // The 128-bit id where the file system gives one (Wine answers only this for a folder that was
  // moved or lies deeper than its host's paths reach), else the 64-bit index.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(entry, FileIdInfo, &id, sizeof id)) {
    held.volume = id.VolumeSerialNumber;
    std::memcpy(&held.id_high, id.FileId.Identifier, sizeof held.id_high);
    std::memcpy(&held.id_low, id.FileId.Identifier + sizeof held.id_high, sizeof held.id_low);
    return ERROR_SUCCESS;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(entry, &information)) return ::GetLastError();
  held.volume = information.dwVolumeSerialNumber;
  held.id_low = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return ERROR_SUCCESS;
}

// A name in a folder and whether the listing calls it a folder (a hint for the probe only: what
// is done with it is decided by its handle).
struct Entry {
  std::wstring name;
  bool listed_as_folder = false;
};

// The names in the folder that `dir` holds, read through that handle in full before anything is
// deleted: deleting while enumerating may skip entries. `error` is set when it cannot be read.
std::vector<Entry> list_entries(HANDLE dir, DWORD& error) {
  std::vector<Entry> entries;
  error = ERROR_SUCCESS;
  // Aligned for the records it receives.
  std::vector<std::uint64_t> buffer(8192);
  auto info_class = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(dir, info_class, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      const DWORD failed = ::GetLastError();
      if (failed != ERROR_NO_MORE_FILES) error = failed;
      return entries;
    }
    info_class = FileIdBothDirectoryInfo;
    const char* record = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        entries.push_back(
            {std::wstring(name), (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
      }
      if (info->NextEntryOffset == 0) break;
      record += info->NextEntryOffset;
    }
  }
}

// One folder on the way down from the top of the tree, held open while beneath it is deleted.
struct Level {
  UniqueHandle dir;
  Held held;
  std::size_t shown_length;    // of the folder's path as shown, which `shown_` ends with
  std::wstring name;           // in its parent
  std::vector<Entry> pending;  // entries not yet deleted
};

// Deletes the tree without recursion, by handle: each folder is opened inside the one above it
// (the top by its path), checked through its own handle, listed through it, and each entry is
// deleted through a handle of its own, so no link, however late it was put in place, is ever
// followed, and no path limits the depth. An emptied folder is deleted only while its name in
// the folder above still names it: one moved away meanwhile stays where it went. Whatever cannot
// be deleted is passed over; the first such entry and its error are kept.
class Removal {
 public:
  // `shown` is the top as the caller named it, `native` the same folder as the system's calls
  // take it.
  Removal(const std::filesystem::path& shown, std::wstring native, const RemovalProbe& probe)
      : native_(std::move(native)), shown_(shown.native()), probe_(probe) {}

  void remove() {
    const auto open_top = [&](ACCESS_MASK access, UniqueHandle& entry) {
      return open_path(native_, access, entry);
    };
    std::vector<Level> levels;
    std::optional<Level> top = enter(open_top, {});
    if (!top) return;
    levels.push_back(std::move(*top));
    while (!levels.empty()) {
      Level& level = levels.back();
      shown_.resize(level.shown_length);
      if (level.pending.empty()) {
        leave(levels);
        continue;
      }
      const Entry entry = std::move(level.pending.back());
      level.pending.pop_back();
      shown_ += L'\\';
      shown_ += entry.name;
      if (entry.listed_as_folder && probe_.before_opening) probe_.before_opening(shown_path());
      const HANDLE parent = level.dir.get();
      std::optional<Level> child =
          enter([&](ACCESS_MASK access,
                    UniqueHandle& opened) { return open_in(parent, entry.name, access, opened); },
                entry.name);
      if (child) levels.push_back(std::move(*child));
    }
  }

  // Keeps the error of the entry at hand, unless an earlier one was kept; whether there was one.
  bool note(DWORD error) { return note(error, {}); }

  std::optional<std::string> reason() && { return std::move(reason_); }

 private:
  bool note(DWORD error, std::string_view why) {
    if (error == ERROR_SUCCESS) return false;
    if (!reason_) {
      reason_ = "cannot remove " + text::quoted(utf8::from_utf16(shown_)) + ": " +
                (why.empty() ? describe_os_error(static_cast<int>(error)) : std::string(why));
    }
    return true;
  }

  // Opens the entry at hand by `open`, which resolves only its own name (or, for the top, the
  // path it was given), and decides by that handle: anything but a folder (a file, a link, a
  // junction) is deleted through it; a folder is opened once more to be walked, and listed, once
  // that handle shows the very folder just looked at. Returns the folder to walk, if any.
  template <typename Open>
  std::optional<Level> enter(Open open, const std::wstring& name) {
    UniqueHandle entry;
    DWORD error = open(kDeleteAccess, entry);
    if (is_gone(error)) return std::nullopt;  // gone by itself meanwhile
    Held held;
    if (error == ERROR_SUCCESS) error = look_at(entry.get(), held);
    if (note(error)) return std::nullopt;
    if (!held.walkable) {
      note(delete_through(entry.get()));
      return std::nullopt;
    }
    entry.reset();
    UniqueHandle dir;
    Held walked;
    error = open(kWalkAccess, dir);
    if (error == ERROR_SUCCESS) error = look_at(dir.get(), walked);
    if (is_gone(error) || (error == ERROR_SUCCESS && !(walked == held))) {
      note_moved();
      return std::nullopt;
    }
    if (note(error)) return std::nullopt;
    std::vector<Entry> entries = listed(dir.get());
    return Level{std::move(dir), walked, shown_.size(), name, std::move(entries)};
  }

  // The bottom folder is empty: it is deleted through a handle opened by its name in the folder
  // above (the top by its path), once that handle shows the very folder that was emptied.
  void leave(std::vector<Level>& levels) {
    Level& level = levels.back();
    const bool top = levels.size() == 1;
    if (!top && probe_.before_leaving) probe_.before_leaving(shown_path());
    const Held emptied = level.held;
    const std::wstring name = std::move(level.name);
    levels.pop_back();
    UniqueHandle again;
    DWORD error = top ? open_path(native_, kDeleteAccess, again)
                      : open_in(levels.back().dir.get(), name, kDeleteAccess, again);
    Held held;
    if (error == ERROR_SUCCESS) error = look_at(again.get(), held);
    if (is_gone(error) || (error == ERROR_SUCCESS && !(held == emptied))) {
      note_moved();
    } else if (!note(error)) {
      note(delete_through(again.get()));
    }
  }

  void note_moved() { note(ERROR_GEN_FAILURE, "it was moved away while it was being removed"); }

  // The entry at hand as the caller wrote the top, followed by the part beneath it.
  std::filesystem::path shown_path() const { return std::filesystem::path(shown_); }

  std::vector<Entry> listed(HANDLE dir) {
    DWORD error = ERROR_SUCCESS;
    std::vector<Entry> entries = list_entries(dir, error);
    note(error);
    return entries;
  }

  std::wstring native_;
  std::wstring shown_;  // the entry at hand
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
    Removal removal(path, long_path(path).native(), probe);
    removal.remove();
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
