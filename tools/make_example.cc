// Writes the example dump: make_example examples/example.syx
#include <cstdio>

#include "example_dump.h"

// Exits with 2 on wrong usage, 1 on a file error.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example OUTPUT\n");
    return 2;
  }
  vekfix::Bytes dump = vekfix::example_dump();
  std::FILE* f = std::fopen(argv[1], "wb");
  // fclose is checked too, since buffered bytes may fail only there.
  if (f == nullptr || std::fwrite(dump.data(), 1, dump.size(), f) != dump.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
