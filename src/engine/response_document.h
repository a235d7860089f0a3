#pragma once
// The reader of open-platform answers. Its rules are its own: texts are kept
// exactly as they stand (references such as "&amp;" are not decoded), a text
// of blanks only is empty, and an end tag that does not close the element
// opened last empties the whole document. One reader per worker.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::engine {

class ResponseDocument {
 public:
  ResponseDocument() = default;
  ~ResponseDocument();
  ResponseDocument(const ResponseDocument&) = delete;
  ResponseDocument& operator=(const ResponseDocument&) = delete;
  ResponseDocument(ResponseDocument&&) noexcept = default;
  ResponseDocument& operator=(ResponseDocument&& other) noexcept;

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
  // Number of child elements of the element at the path; 0 when none.
  int childCount(std::string_view path) const;
  // An attribute of the element at the path; empty when missing.
  std::string attribute(std::string_view path, std::string_view name) const;

  struct Element {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;
  };

  // The root element, or nullptr when the document is empty.
  const Element* root() const { return root_.get(); }

 private:
  const Element* find(std::string_view path) const;
  std::unique_ptr<Element> root_;
};

}  // namespace fenlio::engine
