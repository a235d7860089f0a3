#pragma once
// The reader of open-platform answers. Its rules are its own: texts are kept
// exactly as they stand (references such as "&amp;" are not decoded), a text
// of blanks only is empty, and an end tag that does not close the element
// opened last empties the whole document. One reader per worker.
//
// The tree is held flat: the converted text once, and per element a few
// numbers pointing into it, so an answer of millions of tiny elements costs a
// small multiple of its own size, and nothing recurses however deep it goes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::engine {

class ResponseDocument {
 public:
  // Replaces the document. A body whose declaration names utf-8 (any letter
  // case) is read as UTF-8, any other as GBK; texts are held as UTF-8.
  // A body that is not a document gives an empty one.
  void load(std::string_view body);
  void clear();
  bool empty() const;

  // "/"-separated path: the first step is the root's name or "@1"; a further
  // step is a child's name (first child with exactly that name) or "@k" (the
  // k-th child element, from 1). Empty text when the path reaches nothing.
  std::string text(std::string_view path) const;
  // The same without a copy, valid until the next load or clear: for the
  // description, which can be most of a large answer.
  std::string_view textView(std::string_view path) const;
  // Number of child elements of the element at the path; 0 when none.
  int childCount(std::string_view path) const;
  // An attribute of the element at the path; empty when missing.
  std::string attribute(std::string_view path, std::string_view name) const;

 private:
  // A piece of `source_` (or, for a text assembled from several pieces, of
  // `assembled_`: the top bit of `length` says which).
  struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Node {
    Span name;
    Span text;
    std::uint32_t firstChild = 0;  // into children_
    std::uint32_t childCount = 0;
  };
  struct Attribute {
    std::uint32_t node = 0;  // attributes are stored in document order
    Span name;
    Span value;
  };
  class Parser;

  static constexpr std::uint32_t kAssembled = 0x80000000u;

  std::string_view view(Span span) const;
  // Index of the element at the path, or npos.
  std::size_t find(std::string_view path) const;

  std::string source_;       // the answer as UTF-8
  std::string assembled_;    // texts interrupted by comments or CDATA sections
  std::vector<Node> nodes_;  // in document order; nodes_[0] is the root
  std::vector<std::uint32_t> children_;
  std::vector<Attribute> attributes_;
};

}  // namespace fenlio::engine
