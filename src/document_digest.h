// A dump's document as j writes it, taken line by line as it is written and
// not held: what the comparison of two dumps needs of it when most of the
// two is equal. Of each item of "sequence" only a hash of its text as the
// comparison sees it (without the delta events of track event lists, the F8
// items between tracks, the commas that end lines); the text of an item only
// when asked for; every other member of the document but those that are not
// compared as it stands (they are short). From that, a document that
// compares with the other side's as the whole would: the items whose text is
// not needed stand in as their hashes, at their own indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "io.h"

namespace vek {

struct TextHash {
  uint64_t low = 0, high = 0;
  bool operator==(const TextHash&) const = default;
};
struct TextHashOf {
  size_t operator()(const TextHash& h) const { return static_cast<size_t>(h.low); }
};
using TextHashes = std::unordered_set<TextHash, TextHashOf>;

class DocumentDigest final : public Sink {
 public:
  struct Item {
    TextHash hash;
    size_t begin = 0, end = 0;  ///< where its text lies in the document, the comma after it not
    bool padding = false;       ///< an {"f8": N} item, which is not compared
  };

  /// Keeps the text of every item whose hash is not among `known` (which
  /// must outlive the reading), as the text is first read.
  void keep_unknown(const TextHashes* known) { known_ = known; }

  /// Makes ready for the same text again, to keep the text of the items
  /// whose index is set in `wanted`, found where the first reading found
  /// them; the writing is refused once the last of them is read, so that a
  /// run making the text can stop there.
  void read_again(std::vector<bool> wanted);

  bool write(const char* data, size_t n) override;

  /// The items of "sequence", in order; empty when the document has none.
  const std::vector<Item>& items() const { return items_; }
  bool has_text(size_t item) const { return texts_.count(item) != 0; }
  /// Whether a second reading has found every item it was to keep.
  bool found_all() const { return wanted_left_ == 0; }

  /// The document, each item that `full` does not set standing in as its
  /// hash and each F8 item as {"f8": 0}; the items that it sets must have
  /// their text.
  std::string document(const std::vector<bool>& full) const;

 private:
  enum class Ctx : uint8_t {
    kDoc,      // the document object
    kMember,   // inside a member kept as it stands
    kDropped,  // inside a member that is not compared
    kItems,    // "sequence"
    kItem,     // one of its items
    kTracks,   // a pattern's "tracks"
    kTrack,    // one of them
    kEvents,   // a track's events
    kInner,    // anything else inside an item
  };

  bool event_line(const char* begin, const char* end, const char* limit);
  void line(const char* begin, const char* end, const char* limit);
  void item_line(const char* begin, const char* s, const char* t, const char* end,
                 const char* limit, bool opener, bool closer);
  void begin_item();
  void end_item(const char* begin, const char* t, const char* end);
  void hash_line(const char* s, const char* t, const char* limit, bool compared);
  bool take_again(const char* data, size_t n);
  void keep_text(const char* upto);

  std::vector<Ctx> stack_;
  std::string carry_;           ///< a line cut by the end of a write
  size_t written_ = 0;          ///< the document's bytes before the write being taken
  const char* data_ = nullptr;  ///< of the write being taken, from the start of the line being read
  bool in_carry_ = false;       ///< the line being read is carry_
  bool first_reading_ = true;
  bool stopped_ = false;

  // The members, each without the comma after it; the sequence's place.
  std::vector<std::string> members_;
  std::string member_;
  size_t sequence_member_ = SIZE_MAX;

  std::vector<Item> items_;
  size_t line_at_ = 0;  ///< where the line being read starts in the document
  uint64_t lane_a_ = 0, lane_b_ = 0;
  bool keeping_ = false;             ///< the item's text goes into item_text_
  const char* keep_from_ = nullptr;  ///< the item's text in the write, not yet in item_text_
  std::string item_text_;
  std::map<size_t, std::string> texts_;  ///< without the comma after them

  const TextHashes* known_ = nullptr;
  std::vector<size_t> wanted_;  ///< the indices of the items still to take, in order
  size_t wanted_left_ = 0;
};

/// The items of A and of B that the comparison leaves unmatched, matched by
/// their hashes as the comparison matches items: set in full_a and full_b,
/// which get one flag for each item. F8 items are not compared.
void unmatched_items(const DocumentDigest& a, const DocumentDigest& b, std::vector<bool>& full_a,
                     std::vector<bool>& full_b);

}  // namespace vek
