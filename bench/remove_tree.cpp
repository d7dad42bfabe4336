// The suite's deletion of a sandbox home, alone: builds a tree the way a hook might leave one, or
// deletes a tree with the walk the suite deletes its homes with (harness::detail::remove_tree), so
// that the driver can time it against `rm -rf` of the same tree.
//
// Usage: remove_tree chain N PATH   makes PATH holding a chain of N nested folders
//        remove_tree files N PATH   makes PATH holding N empty files
//        remove_tree remove PATH    deletes PATH and everything beneath it

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sandbox/directory.hpp"

namespace {

bool make_chain(int dir, long levels) {
  for (long level = 0; level < levels; ++level) {
    if (::mkdirat(dir, "d", 0700) != 0) return false;
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    if (next < 0) return false;
    dir = next;
  }
  ::close(dir);
  return true;
}

bool make_files(int dir, long count) {
  std::string name;
  for (long i = 0; i < count; ++i) {
    name = 'f';
    name += std::to_string(i);
    const int file = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) return false;
    ::close(file);
  }
  ::close(dir);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "remove" && argc == 3) {
    const std::optional<std::string> leftover = harness::detail::remove_tree(argv[2]);
    if (!leftover) return 0;
    std::fprintf(stderr, "%s\n", leftover->c_str());
    return 1;
  }
  if ((what == "chain" || what == "files") && argc == 4) {
    const long count = std::strtol(argv[2], nullptr, 10);
    if (::mkdir(argv[3], 0700) != 0) {
      std::perror(argv[3]);
      return 2;
    }
    const int dir = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && (what == "chain" ? make_chain(dir, count) : make_files(dir, count))) return 0;
    std::perror(argv[3]);
    return 2;
  }
  std::fprintf(stderr, "usage: remove_tree chain|files N PATH, or remove_tree remove PATH\n");
  return 2;
}
