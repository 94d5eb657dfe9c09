/*
 * Builds a large, repeatable sequence stream from a generator with a fixed seed. bench_stream
 * fills about a tenth of the size with patterns, then goes round the song tracks until the size is
 * nearly reached. One Edits state passes through both stages, which spaces the changed velocities
 * over the whole stream.
 */
#include "bench_dump.h"

#include <algorithm>
#include <random>

namespace vekfix {

namespace {

// Keeps the next 32 bytes within one 256-byte block: at 500 bytes (244 into the block) it fills up
// to 512, at 480 (224) it adds nothing.
void align_for_header(EventStream& s) {
  size_t in_block = s.size() % 256;
  if (in_block > 256 - 32) s.fill_to(s.size() - in_block + 256);
}

// Bars between two edited notes, and the edits still to make.
struct Edits {
  // Stays 0 without edits; musical_bar tests left first, so it never divides by that 0. With 4,
  // bars 2, 6 and 10 are edited.
  size_t every = 0;
  size_t left = 0;
  size_t bar = 0;
};

void musical_bar(EventStream& s, std::mt19937& rng, bool drums, Edits& edits) {
  std::uniform_int_distribution<int> pick(0, 99);
  // The random numbers are drawn as in the dump without edits, so that only
  // the edited velocity differs.
  const bool edit = edits.left > 0 && edits.bar++ % edits.every == edits.every / 2;
  if (edit) --edits.left;
  if (!drums && pick(rng) < 30) s.raw({0xFA, uint8_t(pick(rng) % 12), uint8_t(pick(rng) % 20)});
  if (pick(rng) < 10) s.raw({0xFB, 0x07, uint8_t(pick(rng))});
  if (pick(rng) < 5) s.raw({0xFE, uint8_t(pick(rng))});
  for (int step = 0; step < 8; ++step) {
    uint8_t note = drums ? uint8_t(36 + pick(rng) % 13) : uint8_t(36 + pick(rng) % 48);
    uint8_t velocity = uint8_t(40 + pick(rng) % 80);
    // Flipping the lowest bit always changes the velocity, yet keeps it within 40 to 119.
    const uint8_t first = edit && step == 0 ? velocity ^ 1 : velocity;
    if (pick(rng) < 80) {
      s.raw({uint8_t(0xC0 | (pick(rng) % 16)), note, first});
    } else {
      s.raw({uint8_t(0xD0 | (pick(rng) % 4)), uint8_t(pick(rng)), note, first});
    }
    if (pick(rng) < 25) s.raw({uint8_t(0xC0 | (pick(rng) % 16)), uint8_t(note + 4), velocity});
    if (pick(rng) < 90) {
      s.raw({0x8C});  // half a beat
    } else {
      s.raw({0xA0, 0x0C});
    }
  }
}

}  // namespace

size_t bench_data_bytes(double megabytes) {
  const size_t blocks = static_cast<size_t>(megabytes * 1e6 / 529.0);
  // The subtraction is unsigned, hence the test for 9 first. One megabyte gives 1890 - 9 = 1881
  // blocks, 481536 bytes.
  return (blocks > 9 ? blocks - 9 : 1) * 256;
}

EventStream bench_stream(size_t data_bytes, size_t edited_notes) {
  std::mt19937 rng(12345);
  Edits edits;
  edits.left = edited_notes;
  // A bar takes some 50 data bytes.
  if (edits.left > 0) edits.every = std::max<size_t>(1, data_bytes / 50 / edits.left);
  EventStream s;
  for (int p = 1; p <= 99 && s.size() < data_bytes / 10; ++p) {
    align_for_header(s);
    PatternHeader h;
    h.number = static_cast<uint8_t>(p);
    s.pattern(h);
    for (int t = 0; t < 4; ++t) {
      s.track(t);
      for (int bar = 0; bar < 2; ++bar) musical_bar(s, rng, t == 3, edits);
      s.track_end();
    }
    s.pattern_end();
  }
  for (int track = 0; s.size() < data_bytes - 2048; track = (track + 1) % 8) {
    s.song_track(0, track).raw({uint8_t(0xE0 | track), 0xFC, uint8_t(track == 7 ? 30 : track)});
    for (int bar = 0; bar < 32 && s.size() < data_bytes - 2048; ++bar)
      musical_bar(s, rng, track == 7, edits);
    s.track_end();
  }
  s.song_track(1, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  return s;
}

}  // namespace vekfix
