// What holding a large output costs before any reading: maps MIB mebibytes of fresh memory,
// backed the way the capture buffer backs it (huge pages asked for, pages filled in one call),
// and writes every byte once.
//
// Usage: touch_memory MIB

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: touch_memory MIB\n");
    return 2;
  }
  const std::size_t bytes = std::strtoul(argv[1], nullptr, 10) << 20;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
#ifdef MADV_HUGEPAGE
  ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
  // Filled in the steps the capture buffer backs ahead, so the cost compares like for like.
  constexpr std::size_t kStep = std::size_t{2} << 20;
  for (std::size_t offset = 0; offset < bytes; offset += kStep) {
    const std::size_t count = bytes - offset < kStep ? bytes - offset : kStep;
    char* at = static_cast<char*>(block) + offset;
#ifdef MADV_POPULATE_WRITE
    ::madvise(at, count, MADV_POPULATE_WRITE);
#endif
    std::memset(at, 'x', count);
  }
  ::munmap(block, bytes);
  return 0;
}
