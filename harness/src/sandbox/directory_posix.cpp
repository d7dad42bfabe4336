#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/directory.hpp"
#include "system/os_error.hpp"
#include "system/posix_features.hpp"
#include "system/unique_fd.hpp"
#include "text/escape.hpp"

namespace harness::detail {
namespace {

using posix_features::FileLook;

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How many folders at the bottom of the walk stay open: the walk climbs back into them without
// looking up "..", while a chain of any depth holds no more descriptors than this.
constexpr std::size_t kHeldLevels = 32;
// Room for one read of a folder's entries.
constexpr std::size_t kListingRoom = std::size_t{32} * 1024;

// The entries of a folder as it was listed, taken one by one: each its type (a DT_ value) and its
// name, kept in one string.
class Listing {
 public:
  void add(unsigned char type, std::string_view name) {
    names_ += static_cast<char>(type);
    names_ += name;
    names_ += '\0';
  }
  // False once every entry was taken.
  bool take(unsigned char& type, std::string& name) {
    if (at_ >= names_.size()) return false;
    type = static_cast<unsigned char>(names_[at_]);
    name.assign(names_.c_str() + at_ + 1);
    at_ += name.size() + 2;
    return true;
  }

 private:
  std::string names_;
  std::size_t at_ = 0;
};

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const FileLook& look) noexcept { return {look.device, look.inode}; }

// One folder on the way down from the top of the tree.
struct Level {
  UniqueFd fd;  // open while within kHeldLevels of the bottom of the walk
  Identity identity;
  std::string name;  // in its parent
  Listing pending;   // entries not yet removed
};

// Where the tree lies: the device and mount of the folder that holds it. A folder elsewhere
// (another file system, or one mounted there from the same file system) is a mount point the
// hook left: it is left in place, never entered, so nothing outside the tree is ever deleted.
class Boundary {
 public:
  explicit Boundary(int holder) noexcept : known_(posix_features::look_at(holder, holder_)) {}
  bool within(const FileLook& folder) const noexcept {
    if (!known_ || folder.device != holder_.device) return false;
    if (!holder_.knows_mount || !folder.knows_mount) return true;
    return folder.mount_id == holder_.mount_id && !folder.is_mount_root;
  }

 private:
  FileLook holder_;
  bool known_;
};

// A folder opened for the walk: checked to lie within the boundary, with full access for its
// owner; or why not.
struct OpenedFolder {
  UniqueFd fd;
  FileLook look;
  int error = 0;           // why it could not be opened
  bool elsewhere = false;  // a mount point, left in place
};

OpenedFolder failed_with(int error) noexcept {
  OpenedFolder folder;
  folder.error = error;
  return folder;
}

// Opens the folder `name` in `parent` without following a link, checks the folder it opened, and
// gives the folder's owner full access when the hook took some away. Every step after the open is
// made on the opened folder itself, never through its name again: a link or another folder put in
// its place meanwhile is never changed. A folder its owner cannot read is looked at through a
// path-only descriptor, its mode changed through that, and then opened again through it.
template <class BeforeUnlocking>
OpenedFolder open_folder(int parent, const char* name, const Boundary& boundary,
                         const BeforeUnlocking& before_unlocking) {
  OpenedFolder folder;
  folder.fd = UniqueFd(::openat(parent, name, kOpenDir));
  const bool path_only = folder.fd.get() < 0 && errno == EACCES;
  if (path_only)
    folder.fd = UniqueFd(::openat(parent, name, posix_features::kOpenPathOnly | kOpenDir));
  if (folder.fd.get() < 0 || !posix_features::look_at(folder.fd.get(), folder.look)) {
    return failed_with(errno);
  }
  if (!boundary.within(folder.look)) {
    folder.fd.reset();
    folder.elsewhere = true;
    return folder;
  }
  if ((folder.look.mode & S_IRWXU) == S_IRWXU) {
    if (path_only) return failed_with(EACCES);  // refused for a reason other than its mode
    return folder;
  }
  before_unlocking();
  const mode_t full = (folder.look.mode & 07777) | S_IRWXU;
  const int error = path_only ? posix_features::change_mode_of_path_only(folder.fd.get(), full)
                              : (::fchmod(folder.fd.get(), full) == 0 ? 0 : errno);
  if (error != 0) return failed_with(error);
  if (!path_only) return folder;
  UniqueFd readable(::openat(folder.fd.get(), ".", kOpenDir));
  FileLook again;
  if (readable.get() < 0 || !posix_features::look_at(readable.get(), again)) {
    return failed_with(errno);
  }
  if (!(identity_of(again) == identity_of(folder.look)) || !boundary.within(again)) {
    folder.fd.reset();
    folder.elsewhere = true;
    return folder;
  }
  folder.fd = std::move(readable);
  return folder;
}

bool is_descriptor_limit(int error) noexcept { return error == EMFILE || error == ENFILE; }

// The path of `entry` (of the folder itself when empty) in the folder at the bottom of `levels`,
// which run from the top of the tree down; the top's own name is already in `top`, which is also
// what is named while no level is entered yet.
std::string path_in(const std::string& top, const std::vector<Level>& levels,
                    std::string_view entry) {
  std::string path = top;
  if (levels.empty()) return path;
  for (std::size_t i = 1; i < levels.size(); ++i) {
    path += '/';
    path += levels[i].name;
  }
  if (!entry.empty()) {
    path += '/';
    path += entry;
  }
  return path;
}

// The first thing that stayed, and why.
class Leftover {
 public:
  explicit Leftover(std::string top) : top_(std::move(top)) {}

  const std::string& top() const noexcept { return top_; }

  void failed(const std::vector<Level>& levels, std::string_view entry, int code) {
    if (code == ENOENT) return;  // gone by itself meanwhile
    note(levels, entry, describe_errno(code));
  }
  void mounted(const std::vector<Level>& levels, std::string_view entry) {
    note(levels, entry, "another file system is mounted there; it is left in place");
  }
  void moved(const std::vector<Level>& levels) {
    note(levels, {}, "it was moved away while it was being removed");
  }
  std::optional<std::string> take() { return std::move(first_); }

 private:
  void note(const std::vector<Level>& levels, std::string_view entry, const std::string& why) {
    if (first_) return;
    first_ = "cannot remove " + text::quoted(path_in(top_, levels, entry)) + ": " + why;
  }

  std::string top_;
  std::optional<std::string> first_;
};

// Deletes one entry of a folder and everything beneath it, without recursion: the folders at the
// bottom of the walk are held open, and the walk climbs back above them through "..", checked
// against the folder it came down from, so a tree of any depth costs neither stack nor more than
// kHeldLevels descriptors, and a folder moved away meanwhile is never followed out of the tree.
// Each folder is opened once and looked at once; entries are removed by name only from a folder
// the walk holds open and checked, which changes that folder alone.
class Removal {
 public:
  Removal(int holder, Leftover& leftover, const RemovalProbe& probe)
      : holder_(holder),
        boundary_(holder),
        leftover_(leftover),
        probe_(probe),
        room_(std::make_unique_for_overwrite<char[]>(kListingRoom)) {}

  void remove(const std::string& name) {
    enter(name, DT_UNKNOWN);
    while (!levels_.empty()) {
      unsigned char type = DT_UNKNOWN;
      if (levels_.back().pending.take(type, entry_)) {
        if (type == DT_DIR || type == DT_UNKNOWN) {
          enter(entry_, type);
        } else if (::unlinkat(bottom(), entry_.c_str(), 0) != 0) {
          leftover_.failed(levels_, entry_, errno);
        }
      } else if (!leave()) {
        return;
      }
    }
  }

 private:
  int bottom() const noexcept { return levels_.empty() ? holder_ : levels_.back().fd.get(); }

  std::string path_of(std::string_view entry) const {
    return path_in(leftover_.top(), levels_, entry);
  }

  // Lets go of every folder held above the bottom one; false when none was held.
  bool release_held() noexcept {
    bool released = false;
    for (std::size_t i = 0; i + 1 < levels_.size(); ++i) {
      released = released || levels_[i].fd.get() >= 0;
      levels_[i].fd.reset();
    }
    return released;
  }

  // Goes down into the entry `name` of the bottom folder, a folder (or, of an unknown type,
  // perhaps not); one that cannot be entered is removed if it is an empty folder, and otherwise
  // named with the reason it could not be opened.
  void enter(const std::string& name, unsigned char type) {
    if (!levels_.empty() && probe_.before_opening) probe_.before_opening(path_of(name));
    auto before_unlocking = [&] {
      if (probe_.before_unlocking) probe_.before_unlocking(path_of(name));
    };
    OpenedFolder folder = open_folder(bottom(), name.c_str(), boundary_, before_unlocking);
    if (is_descriptor_limit(folder.error) && release_held()) {
      folder = open_folder(bottom(), name.c_str(), boundary_, before_unlocking);
    }
    if (folder.elsewhere) {
      leftover_.mounted(levels_, name);
      return;
    }
    if (folder.error != 0) {
      const bool not_a_folder = folder.error == ENOTDIR || folder.error == ELOOP;
      if (type == DT_UNKNOWN && not_a_folder) {
        if (::unlinkat(bottom(), name.c_str(), 0) != 0) leftover_.failed(levels_, name, errno);
      } else if (::unlinkat(bottom(), name.c_str(), AT_REMOVEDIR) != 0) {
        // The reason it could not be opened, unless it was gone by then.
        leftover_.failed(levels_, name, folder.error != ENOENT ? folder.error : errno);
      }
      return;
    }
    Listing pending;
    const int error = posix_features::read_directory(
        folder.fd.get(), std::span(room_.get(), kListingRoom),
        [&pending](unsigned char entry_type, std::string_view entry) {
          pending.add(entry_type, entry);
        });
    if (error != 0) leftover_.failed(levels_, name, error);
    levels_.push_back({std::move(folder.fd), identity_of(folder.look), name, std::move(pending)});
    if (levels_.size() > kHeldLevels) levels_[levels_.size() - 1 - kHeldLevels].fd.reset();
  }

  // Climbs out of the emptied bottom folder and removes it; false when its parent cannot be
  // reached again, which ends the walk.
  bool leave() {
    const std::size_t depth = levels_.size();
    if (depth > 1 && probe_.before_leaving) probe_.before_leaving(path_of({}));
    if (depth > 1 && levels_[depth - 2].fd.get() < 0 && !reopen_parent()) return false;
    if (probe_.before_removing) probe_.before_removing(path_of({}));
    const int parent = depth > 1 ? levels_[depth - 2].fd.get() : holder_;
    Level& emptied = levels_.back();
    if (::unlinkat(parent, emptied.name.c_str(), AT_REMOVEDIR) != 0) {
      const int error = errno;
      FileLook look;
      // Gone from its parent but not deleted: moved away, emptied, and left where it went.
      if (error != ENOENT) {
        leftover_.failed(levels_, {}, error);
      } else if (posix_features::look_at(emptied.fd.get(), look) && look.links > 0) {
        leftover_.moved(levels_);
      }
    }
    levels_.pop_back();
    return true;
  }

  // Opens the parent of the bottom folder, no longer held, through "..", and checks that it is
  // the folder the walk came down from: one moved out of its place while it was being emptied
  // has a ".." that is not ours to touch.
  bool reopen_parent() {
    Level& above = levels_[levels_.size() - 2];
    UniqueFd up(::openat(levels_.back().fd.get(), "..", kOpenDir));
    if (up.get() < 0 && is_descriptor_limit(errno) && release_held()) {
      up = UniqueFd(::openat(levels_.back().fd.get(), "..", kOpenDir));
    }
    FileLook look;
    if (up.get() < 0 || !posix_features::look_at(up.get(), look)) {
      if (errno == ENOENT) {
        leftover_.moved(levels_);
      } else {
        leftover_.failed(levels_, {}, errno);
      }
      return false;
    }
    if (!(identity_of(look) == above.identity)) {
      leftover_.moved(levels_);
      return false;
    }
    above.fd = std::move(up);
    return true;
  }

  int holder_;
  Boundary boundary_;
  Leftover& leftover_;
  const RemovalProbe& probe_;
  std::vector<Level> levels_;
  // Left as it comes: the reads write what they give, and zeroing it cost more than the
  // listing of a small home.
  std::unique_ptr<char[]> room_;
  std::string entry_;
};

}  // namespace

int make_private_dir(const std::filesystem::path& path) noexcept {
  return ::mkdir(path.c_str(), S_IRWXU) == 0 ? 0 : errno;
}

bool is_already_exists(int code) noexcept { return code == EEXIST; }

std::optional<std::string> remove_tree(const std::filesystem::path& path,
                                       const RemovalProbe& probe) noexcept {
  if (path.empty()) return std::nullopt;
  try {
    const std::string parent = path.parent_path().empty() ? "." : path.parent_path().string();
    const UniqueFd parent_fd(::open(parent.c_str(), kOpenDir & ~O_NOFOLLOW));
    if (parent_fd.get() < 0) {
      return errno == ENOENT ? std::nullopt
                             : std::optional("cannot remove " + text::quoted(path.string()) + ": " +
                                             describe_errno(errno));
    }
    Leftover leftover(path.string());
    Removal(parent_fd.get(), leftover, probe).remove(path.filename().string());
    return leftover.take();
  } catch (...) {
    try {
      return "cannot remove " + text::quoted(path.string()) + ": out of memory";
    } catch (...) {
      return std::nullopt;  // nothing can be said either
    }
  }
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace harness::detail
