// Writes a large synthetic full dump for the benchmark:
//   make_bench_dump MEGABYTES OUTPUT [EDITS]
// Eight song headers and the setup block, then sequence blocks holding a set
// of patterns (four tracks each, drums on RT) and song tracks with a mix of
// short and long notes, deltas, chords, programs and controls. All song
// tracks belong to song 1, so that every mode, QYT included, reads to the end.
// With EDITS, the same dump but for that many notes spread evenly over it,
// each with another velocity: the twin that the comparison is timed on.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_dump.h"

using namespace vekfix;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_bench_dump MEGABYTES OUTPUT [EDITS]\n");
    return 2;
  }
  const size_t edits = argc == 4 ? static_cast<size_t>(std::atol(argv[3])) : 0;
  const EventStream s = bench_stream(bench_data_bytes(std::atof(argv[1])), edits);

  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  Bytes head = DumpBuilder().song_headers_and_setup().build();
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  for (const Bytes& payload : sequence_payloads(s.data())) {
    Message m;
    m.payload = payload;
    Bytes message = make_message(m);
    ok = ok && std::fwrite(message.data(), 1, message.size(), f) == message.size();
  }
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
