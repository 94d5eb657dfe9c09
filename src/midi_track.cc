#include "midi_track.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "os.h"

namespace vek::midi {

namespace {
// A large page's size and alignment: see advise_large_pages. The first
// block is half of one in small pages, so that a small dump's files take no
// more memory than they need; only the blocks after it are held in large
// pages, where they save page faults that count.
constexpr size_t kBlock = 2 << 20;
constexpr size_t kFirstBlock = kBlock / 2;
constexpr std::align_val_t kAlignment{kBlock};
}  // namespace

void Arena::Free::operator()(char* block) const {
  ::operator delete[](block, kAlignment);
}

char* Arena::reserve(size_t used, size_t size, char*& end) {
  if (size > left_) {
    const bool first = blocks_.empty();
    const size_t n = std::max(first ? kFirstBlock : kBlock, size);
    std::unique_ptr<char[], Free> block(static_cast<char*>(::operator new[](n, kAlignment)));
    if (!first) os::advise_large_pages(block.get(), n);
    if (used != 0) std::memcpy(block.get(), at_, used);
    blocks_.push_back(std::move(block));
    at_ = blocks_.back().get();
    left_ = n;
  }
  end = at_ + left_;
  return at_;
}

void TrackBuilder::open(FileOut& file, int channel) {
  file_ = &file;
  channel_ = channel;
  writer_.emplace(arena_, 1024);
  at_ = 0;
  reach_ = 0;
  held_.clear();
  text_.clear();
  off_begin_ = off_end_ = 0;
  rewrite_ = false;
  ended_.clear();
  ++generation_;
  notes_ = 0;
}

void TrackBuilder::open_with_start(FileOut& file, int channel, const char* label, int voice,
                                   int volume, int pan) {
  open(file, channel);
  start_.open(label, voice, volume, pan);
  folding_ = true;
}

void TrackBuilder::open_plain(FileOut& file, int channel, const char* label) {
  open(file, channel);
  start_.open(label, -1, -1, -1);
  folding_ = false;
  writer_->meta(0, 0x03, label, std::strlen(label));
  mark_ = writer_->mark();
}

void TrackBuilder::end_folding() {
  folding_ = false;
  // The events held so far are those of the folding window: they take the
  // channel the folding leaves, and the start goes before them.
  const int ch = channel() - 1;
  for (Event& e : held_) {
    if (e.size != 0) e.status = static_cast<uint8_t>((e.status & 0xF0) | ch);
  }
  start_.write(*writer_, drums_, channel());
  mark_ = writer_->mark();
  for (const Event& e : held_) write(e);
}

void TrackBuilder::make_room_for_off() {
  // Only the notes still sounding wait, so the schedule stays small.
  const size_t waiting = off_end_ - off_begin_;
  if (off_begin_ > 0 && waiting < off_room_ / 2) {
    std::memmove(offs_, offs_ + off_begin_, waiting * sizeof(Off));
  } else {
    const size_t room = std::max<size_t>(64, 2 * off_room_);
    std::unique_ptr<Off[]> more(new Off[room + 1]);
    more[0] = {std::numeric_limits<int64_t>::min(), 0, 0};
    if (waiting != 0) std::memcpy(more.get() + 1, offs_ + off_begin_, waiting * sizeof(Off));
    off_store_ = std::move(more);
    offs_ = off_store_.get() + 1;
    off_room_ = room;
  }
  off_begin_ = 0;
  off_end_ = waiting;
}

void TrackBuilder::rewrite_tick() {
  rewrite_ = false;
  writer_->rewind(mark_);
  // After the note offs already due here, before the tick's other events.
  for (const Off& off : ended_) writer_->channel(at_, off.status, off.note, 0, 3);
  ended_.clear();
  for (const Event& e : held_) {
    if (e.size != kDropped) write(e);
  }
}

// The note sounding on the key ends where the new one starts; if it started
// there too, it is dropped. Its note off leaves the schedule; the tick is
// written again once, when it ends, however many notes do this.
void TrackBuilder::end_sounding(Key& k, int ch, uint8_t key) {
  const auto status = static_cast<uint8_t>(0x80 | ch);
  Off* const begin = offs_ + off_begin_;
  Off* const end = offs_ + off_end_;
  Off* off =
      std::lower_bound(begin, end, k.off, [](const Off& o, int64_t at) { return o.at < at; });
  while (off != end && (off->status != status || off->note != key)) ++off;
  if (off != end) {  // always: its note sounds, so its note off waits
    std::copy(off + 1, end, off);
    --off_end_;
  }
  if (k.on == at_) {
    held_[k.held].size = kDropped;
    --notes_;
  } else {
    ended_.push_back({at_, status, key});
  }
  rewrite_ = true;
}

void TrackBuilder::program(int64_t t, int voice) {
  if (folding_ && t != 0) end_folding();  // before the flag moves the window's channel
  drums_ = voice == kDrumVoice;
  if (folding_ && t == 0) {
    start_.fold(voice);
    return;
  }
  const int program = gm_program(voice);
  if (program >= 0) channel_message(t, 0xC0, static_cast<uint8_t>(program), 0, 2);
}

void TrackBuilder::meta(int64_t t, uint8_t type, std::string_view text) {
  if (folding_ && t != 0) end_folding();
  at(kTickScale * t);
  const auto text_at = static_cast<uint32_t>(text_.size());
  text_.append(text);
  put({text_at, static_cast<uint32_t>(text.size()), type, 0, 0, 0});
}

void TrackBuilder::marker(int64_t t, std::string_view text) {
  if (folding_ && t != 0) end_folding();
  const int64_t tick = kTickScale * t;
  file_->add_marker(tick, text);
  reach_ = std::max(reach_, tick + 1);
}

void TrackBuilder::close() {
  if (file_ == nullptr) return;
  if (folding_) end_folding();
  if (rewrite_) rewrite_tick();
  TrackOut out;
  out.last_tick = writer_->tick();
  out.running = writer_->running();
  // The note offs after the last other event wait for the file's length,
  // which may cut them.
  out.late_begin = file_->late.size();
  for (size_t i = off_begin_; i < off_end_; ++i) {
    const Off& off = offs_[i];
    file_->late.push_back({off.at, off.status, off.note});
  }
  out.late_end = file_->late.size();
  out.notes = notes_;
  out.event_reach = std::max(reach_, at_ + 1);
  out.off_reach = out.late_end > out.late_begin ? file_->late.back().tick : out.last_tick;
  out.body = writer_->data();
  out.body_size = writer_->size();
  writer_.reset();  // the arena keeps what was written
  file_->tracks.push_back(out);
  file_ = nullptr;
}

}  // namespace vek::midi
