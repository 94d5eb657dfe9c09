#include "document_digest.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dump_compare.h"
#include "json_reader.h"

namespace vek {

namespace {

constexpr uint64_t kLaneA = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kLaneB = 0xC2B2AE3D27D4EB4FULL;

inline uint64_t rotl(uint64_t x, int r) {
  return x << r | x >> (64 - r);
}
inline uint64_t finish(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

bool starts_with(const char* s, const char* t, std::string_view prefix) {
  return static_cast<size_t>(t - s) >= prefix.size() &&
         std::memcmp(s, prefix.data(), prefix.size()) == 0;
}
bool is(const char* s, const char* t, std::string_view text) {
  return static_cast<size_t>(t - s) == text.size() && std::memcmp(s, text.data(), text.size()) == 0;
}

// The members of the document that the comparison leaves out.
bool dropped_member(const char* s, const char* t) {
  return starts_with(s, t, "\"nibbles\": ") || starts_with(s, t, "\"normalised\": ") ||
         starts_with(s, t, "\"findings\": ") || starts_with(s, t, "\"padding\": ");
}

// A delta event, which is not compared in a track's event list: named by its
// first member of a kind, which follows "at" in the layout. The line from s
// to t starts with '{' and ends with '}'.
inline bool delta_event(const char* s, const char* t) {
  constexpr std::string_view kAt = "{\"at\": ", kDelta = ", \"delta\": ";
  if (t - s < 10) return false;
  if (std::memcmp(s, kAt.data(), kAt.size()) != 0) return starts_with(s, t, "{\"delta\": ");
  const char* p = s + kAt.size();
  if (*p == '-') ++p;
  while (static_cast<unsigned char>(*p - '0') < 10) ++p;  // ends at the '}' at the latest
  return static_cast<size_t>(t - p) > kDelta.size() &&
         std::memcmp(p, kDelta.data(), kDelta.size()) == 0;
}

}  // namespace

void DocumentDigest::read_again(std::vector<bool> wanted) {
  first_reading_ = false;
  stopped_ = false;
  written_ = 0;
  wanted_.clear();
  for (size_t i = 0; i < wanted.size() && i < items_.size(); ++i) {
    if (wanted[i] && !has_text(i)) wanted_.push_back(i);
  }
  std::reverse(wanted_.begin(), wanted_.end());  // the next one last
  wanted_left_ = wanted_.size();
  if (wanted_left_ == 0) stopped_ = true;
}

bool DocumentDigest::write(const char* data, size_t n) {
  if (stopped_) return false;
  if (!first_reading_) return take_again(data, n);
  const char* p = data;
  const char* const end = data + n;
  if (!carry_.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
    if (nl == nullptr) {
      carry_.append(p, n);
      written_ += n;
      return true;
    }
    carry_.append(p, static_cast<size_t>(nl - p));
    in_carry_ = true;
    line_at_ = written_ + static_cast<size_t>(nl - p) - carry_.size();
    line(carry_.data(), carry_.data() + carry_.size(), carry_.data() + carry_.size());
    in_carry_ = false;
    carry_.clear();
    p = nl + 1;
  }
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (nl == nullptr) {
      carry_.assign(p, static_cast<size_t>(end - p));
      break;
    }
    line_at_ = written_ + static_cast<size_t>(p - data);
    if (!event_line(p, nl, end)) line(p, nl, end);
    p = nl + 1;
  }
  if (keep_from_ != nullptr) {
    item_text_.append(keep_from_, p);
    keep_from_ = nullptr;
  }
  written_ += n;
  return true;
}

// A second reading: the text of the wanted items, where the first found them.
bool DocumentDigest::take_again(const char* data, size_t n) {
  const size_t from = written_, to = written_ + n;
  written_ = to;
  while (!wanted_.empty()) {
    const size_t index = wanted_.back();
    const Item& item = items_[index];
    if (item.begin >= to) return true;
    const size_t lo = std::max(item.begin, from), hi = std::min(item.end, to);
    std::string& text = texts_[index];
    if (hi > lo) text.append(data + (lo - from), hi - lo);
    if (item.end > to) return true;
    wanted_.pop_back();
    --wanted_left_;
  }
  stopped_ = true;
  return false;
}

// The line that most of a document is: an event on one line in a track's
// event list. False, nothing done, for any other line.
inline bool DocumentDigest::event_line(const char* begin, const char* end, const char* limit) {
  if (stack_.empty() || stack_.back() != Ctx::kEvents) return false;
  const char* s = json::skip_spaces(begin, end);
  if (s == end || *s != '{') return false;
  const char* t = end[-1] == ',' ? end - 1 : end;
  if (t[-1] != '}') return false;
  hash_line(s, t, limit, !delta_event(s, t));
  if (keeping_ && keep_from_ == nullptr) keep_from_ = begin;
  return true;
}

// One line, its end (the line end not included) before limit, up to which
// the bytes may be read.
void DocumentDigest::line(const char* begin, const char* end, const char* limit) {
  const char* s = json::skip_spaces(begin, end);
  const char* t = end;
  if (t > s && t[-1] == ',') --t;
  const char c = s < t ? *s : '\0';
  const bool closer = c == '}' || c == ']';
  const bool opener = !closer && t > s && (t[-1] == '{' || t[-1] == '[');

  if (stack_.empty()) {
    if (opener) stack_.push_back(Ctx::kDoc);
    return;
  }
  switch (stack_.back()) {
    case Ctx::kDoc:
      if (closer) {
        stack_.pop_back();
        return;
      }
      if (opener) {
        if (t[-1] == '[' && is(s, t, "\"sequence\": [")) {
          stack_.push_back(Ctx::kItems);
          sequence_member_ = members_.size();
          members_.emplace_back(begin, end);
        } else if (dropped_member(s, t)) {
          stack_.push_back(Ctx::kDropped);
        } else {
          stack_.push_back(Ctx::kMember);
          member_.assign(begin, end).push_back('\n');
        }
      } else if (!dropped_member(s, t)) {
        members_.emplace_back(begin, t);
      }
      return;
    case Ctx::kMember:
    case Ctx::kDropped: {
      const bool kept = stack_.back() == Ctx::kMember;
      if (closer) {
        stack_.pop_back();
        if (stack_.back() == Ctx::kDoc) {
          if (kept) {
            member_.append(begin, t);
            members_.push_back(std::move(member_));
            member_.clear();
          }
          return;
        }
      } else if (opener) {
        stack_.push_back(stack_.back());
      }
      if (kept) member_.append(begin, end).push_back('\n');
      return;
    }
    case Ctx::kItems:
      if (closer) {
        stack_.pop_back();
        return;
      }
      begin_item();
      if (opener) {
        stack_.push_back(t[-1] == '{' ? Ctx::kItem : Ctx::kInner);
        item_line(begin, s, t, end, limit, false, false);
        return;
      }
      // An item on one line: an F8 item, which is not compared, or any other.
      if (starts_with(s, t, "{\"f8\": ")) {
        items_.back().padding = true;
      } else {
        item_line(begin, s, t, end, limit, false, false);
      }
      end_item(begin, t, end);
      return;
    default:
      item_line(begin, s, t, end, limit, opener, closer);
      return;
  }
}

// A line inside an item; opener and closer are false for the item's first line.
void DocumentDigest::item_line(const char* begin, const char* s, const char* t, const char* end,
                               const char* limit, bool opener, bool closer) {
  const Ctx top = stack_.back();
  const bool compared = !(!opener && !closer &&
                          ((top == Ctx::kTracks && starts_with(s, t, "{\"f8\": ")) ||
                           (top == Ctx::kEvents && delta_event(s, t))));
  hash_line(s, t, limit, compared);
  if (keeping_) {
    if (in_carry_) {
      item_text_.append(begin, end).push_back('\n');
    } else if (keep_from_ == nullptr) {
      keep_from_ = begin;
    }
  }
  if (closer) {
    stack_.pop_back();
    if (stack_.back() == Ctx::kItems) end_item(begin, t, end);
  } else if (opener) {
    Ctx next = Ctx::kInner;
    if (t[-1] == '[') {
      if ((top == Ctx::kItem || top == Ctx::kTrack) && is(s, t, "\"events\": [")) {
        next = Ctx::kEvents;
      } else if (top == Ctx::kItem && is(s, t, "\"tracks\": [")) {
        next = Ctx::kTracks;
      }
    } else if (top == Ctx::kTracks && *s == '{') {
      next = Ctx::kTrack;
    }
    stack_.push_back(next);
  }
}

void DocumentDigest::begin_item() {
  items_.emplace_back();
  items_.back().begin = line_at_;
  lane_a_ = kLaneA;
  lane_b_ = kLaneB;
  keeping_ = known_ != nullptr;
  keep_from_ = nullptr;
  item_text_.clear();
}

// The item ends with the line from begin to end, its content (the comma
// after it not) up to t.
void DocumentDigest::end_item(const char* begin, const char* t, const char* end) {
  const size_t index = items_.size() - 1;
  Item& item = items_[index];
  item.end = line_at_ + static_cast<size_t>(t - begin);
  item.hash.low = finish(lane_a_ ^ lane_b_ >> 7);
  item.hash.high = finish(lane_b_ + lane_a_);
  if (!keeping_) return;
  keeping_ = false;
  if (known_->count(item.hash) != 0 || item.padding) {
    keep_from_ = nullptr;
    return;
  }
  if (keep_from_ != nullptr) item_text_.append(keep_from_, end + 1);
  keep_from_ = nullptr;
  // Without the line end and the comma after the item.
  item_text_.resize(item_text_.size() - static_cast<size_t>(end + 1 - t));
  texts_.emplace(index, std::move(item_text_));
  item_text_ = std::string();
}

// The line's bytes from s to t (the indent and the comma after it left out)
// as the item's two lanes would take them: sixteen at a time, eight to each
// lane, the last word with the line's length in its top byte.
inline void DocumentDigest::hash_line(const char* s, const char* t, const char* limit,
                                      bool compared) {
  uint64_t a = lane_a_, b = lane_b_;
  size_t n = static_cast<size_t>(t - s);
  const uint64_t length = static_cast<uint64_t>(n & 0xFF) << 56;
  while (n >= 16) {
    uint64_t w0, w1;
    std::memcpy(&w0, s, 8);
    std::memcpy(&w1, s + 8, 8);
    a = rotl((a ^ w0) * kLaneA, 31);
    b = rotl((b ^ w1) * kLaneB, 27);
    s += 16;
    n -= 16;
  }
  if (n >= 8) {
    uint64_t w0;
    std::memcpy(&w0, s, 8);
    a = rotl((a ^ w0) * kLaneA, 31);
    s += 8;
    n -= 8;
  }
  uint64_t w = 0;
  if (n > 0) {
    if (limit - s >= 8) {
      std::memcpy(&w, s, 8);
      w &= ~uint64_t{0} >> (64 - 8 * n);
    } else {
      std::memcpy(&w, s, n);
    }
  }
  b = rotl((b ^ (w | length)) * kLaneB, 27);
  // Without a branch: whether a line counts is as good as random in an
  // event list, half of which are deltas.
  lane_a_ = compared ? a : lane_a_;
  lane_b_ = compared ? b : lane_b_;
}

std::string DocumentDigest::document(const std::vector<bool>& full) const {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "{\n";
  for (size_t m = 0; m < members_.size(); ++m) {
    if (m != 0) out += ",\n";
    out += members_[m];
    if (m != sequence_member_) continue;
    for (size_t i = 0; i < items_.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      if (items_[i].padding) {
        out += "{\"f8\": 0}";
      } else if (i < full.size() && full[i]) {
        out += texts_.at(i);
      } else {
        out += "{\"#\": \"";
        for (const uint64_t word : {items_[i].hash.high, items_[i].hash.low}) {
          for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(word >> shift) & 15]);
        }
        out += "\"}";
      }
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  return out;
}

void unmatched_items(const DocumentDigest& a, const DocumentDigest& b, std::vector<bool>& full_a,
                     std::vector<bool>& full_b) {
  // The items as classes of equal hashes.
  std::unordered_map<TextHash, int32_t, TextHashOf> classes;
  auto classify = [&](const DocumentDigest& d, std::vector<int32_t>& c, std::vector<size_t>& at,
                      std::vector<bool>& full) {
    full.assign(d.items().size(), false);
    for (size_t i = 0; i < d.items().size(); ++i) {
      if (d.items()[i].padding) continue;
      c.push_back(
          classes.emplace(d.items()[i].hash, static_cast<int32_t>(classes.size())).first->second);
      at.push_back(i);
      full[i] = true;
    }
  };
  std::vector<int32_t> ca, cb;
  std::vector<size_t> at_a, at_b;
  classify(a, ca, at_a, full_a);
  classify(b, cb, at_b, full_b);
  for (const auto& [i, j] : matched_elements(ca, cb)) {
    full_a[at_a[i]] = false;
    full_b[at_b[j]] = false;
  }
}

}  // namespace vek
