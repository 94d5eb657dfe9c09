// What differs between two dumps, as the paths and values of their JSON
// documents: value lines, and "-" and "+" lines for what only one side has.
// Event lists, items, tracks and the other lists that are not plain values of
// one length are compared as sequences, so that an inserted note is one line
// and the notes after it are not reported.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io.h"
#include "writer.h"

namespace vek {

/// A text that cannot be taken as a document: no JSON, nested too deeply.
class DocumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Keeps a document as it is written, in pieces of a megabyte or more that
/// never cut a line: a long document is held without being copied as it
/// grows, and each line is whole in one piece for the reader below.
class DocumentText final : public Sink {
 public:
  bool write(const char* data, size_t n) override;
  std::vector<std::string_view> pieces() const;

 private:
  std::vector<std::string> pieces_;
};

/// A JSON document read into a compact form: one 8-byte token per value,
/// strings and the rare number that needs more room kept aside. The text
/// is not needed once this is made, so a caller holding a long document
/// can let it go before reading the next one.
class ParsedDocument {
 public:
  /// Throws DocumentError when the text is no JSON.
  explicit ParsedDocument(std::string_view text);
  /// The same for a text in pieces, none of which cuts a line.
  explicit ParsedDocument(const std::vector<std::string_view>& pieces);
  ~ParsedDocument();
  ParsedDocument(ParsedDocument&&) noexcept;
  ParsedDocument& operator=(ParsedDocument&&) noexcept;

  struct Tree;
  const Tree& tree() const { return *tree_; }

 private:
  std::unique_ptr<Tree> tree_;
};

/// Writes the differences of B from A to out, one line each; true when there
/// is any.
bool compare_parsed(const ParsedDocument& a, const ParsedDocument& b, Writer& out);

/// The same for two document texts; throws DocumentError as ParsedDocument does.
bool compare_documents(std::string_view a, std::string_view b, Writer& out);

/// The pairs of elements that the comparison matches in a list whose
/// elements are not events, each element given as its class (equal classes
/// for equal elements): the equal leading and trailing elements and, in the
/// rest, those that the rules choose. Index pairs into a and b, in order.
std::vector<std::pair<size_t, size_t>> matched_elements(const std::vector<int32_t>& a,
                                                        const std::vector<int32_t>& b);

}  // namespace vek
