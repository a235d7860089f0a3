#include "engine/response_document.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace fenlio::engine {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool onlyBlanks(std::string_view s) {
  for (char c : s) {
    if (!isBlank(c)) return false;
  }
  return true;
}

bool isNameChar(char c) { return !isBlank(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\''; }

// The declaration at the very start (after an optional byte-order mark and
// blanks) names utf-8, in any letter case.
bool declaresUtf8(std::string_view body) {
  if (text::startsWith(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
  while (!body.empty() && isBlank(body.front())) body.remove_prefix(1);
  if (!text::startsWith(body, "<?xml") || body.size() < 6) return false;
  if (!isBlank(body[5]) && body[5] != '?') return false;
  const std::size_t end = body.find("?>");
  const std::string_view decl = body.substr(0, end);
  std::size_t at = text::findNoCase(decl, "encoding");
  if (at == std::string_view::npos) return false;
  at += 8;
  while (at < decl.size() && isBlank(decl[at])) ++at;
  if (at >= decl.size() || decl[at] != '=') return false;
  ++at;
  while (at < decl.size() && isBlank(decl[at])) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return false;
  const char quote = decl[at++];
  const std::size_t close = decl.find(quote, at);
  if (close == std::string_view::npos) return false;
  return text::equalsNoCase(decl.substr(at, close - at), "utf-8");
}

// Parses "@k"; 0 when the step is not one.
std::size_t indexStep(std::string_view step) {
  if (step.size() < 2 || step.front() != '@') return 0;
  std::size_t k = 0;
  const char* first = step.data() + 1;
  const char* last = step.data() + step.size();
  const auto [ptr, ec] = std::from_chars(first, last, k);
  if (ec != std::errc() || ptr != last) return 0;
  return k;
}

}  // namespace

// Builds the flat tree of one answer with its own stack of open elements.
//
// An element's text is what follows its start tag up to the next start or
// end tag. Comments, processing instructions and declarations ("<!..." and
// "<?...") are skipped and do not end the text. A CDATA section is taken out
// and its content kept, unparsed, as part of the text where it stood.
class ResponseDocument::Parser {
 public:
  explicit Parser(ResponseDocument& doc) : doc_(doc), s_(doc.source_) {}

  // False when the text is not a document.
  bool run() {
    // One element per "<" at most: reserving that keeps the node table from
    // growing by doubling.
    doc_.nodes_.reserve(static_cast<std::size_t>(std::count(s_.begin(), s_.end(), '<')));
    std::size_t pos = 0;
    while (pos < s_.size()) {
      const std::size_t lt = s_.find('<', pos);
      addText(pos, lt == std::string_view::npos ? s_.size() : lt);
      if (lt == std::string_view::npos) break;
      const std::string_view rest = s_.substr(lt);
      std::size_t next = 0;
      if (text::startsWith(rest, "<!--")) {
        next = skipPast(lt + 4, "-->");
      } else if (text::startsWith(rest, "<![CDATA[")) {
        const std::size_t end = s_.find("]]>", lt + 9);
        if (end == std::string_view::npos) return false;
        addText(lt + 9, end);
        next = end + 3;
      } else if (text::startsWith(rest, "<?")) {
        next = skipPast(lt + 2, "?>");
      } else if (text::startsWith(rest, "<!")) {
        next = skipDeclaration(lt + 2);
      } else if (rest.size() >= 2 && rest[1] == '/') {
        bool rootClosed = false;
        next = endTag(lt, rootClosed);
        if (rootClosed) break;  // what follows the root is not read
      } else {
        bool done = false;
        next = startTag(lt, done);
        if (done) break;  // a root without content
      }
      if (next == std::string_view::npos) return false;
      pos = next;
    }
    if (!open_.empty() || doc_.nodes_.empty()) return false;
    linkChildren();
    return true;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  static Span spanOf(std::size_t from, std::size_t to) {
    return Span{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from)};
  }

  std::size_t skipPast(std::size_t from, std::string_view marker) const {
    const std::size_t end = s_.find(marker, from);
    return end == npos ? npos : end + marker.size();
  }

  // A declaration such as DOCTYPE; an internal subset in brackets may hold
  // ">" of its own.
  std::size_t skipDeclaration(std::size_t i) const {
    int depth = 0;
    while (i < s_.size() && !(s_[i] == '>' && depth == 0)) {
      if (s_[i] == '[') {
        ++depth;
      } else if (s_[i] == ']' && depth > 0) {
        --depth;
      }
      ++i;
    }
    return i >= s_.size() ? npos : i + 1;
  }

  void addText(std::size_t from, std::size_t to) {
    if (collecting_ == kNone || to <= from) return;
    if (pieces_ == 0) {
      first_ = spanOf(from, to);
    } else {
      if (pieces_ == 1) {
        assembledStart_ = doc_.assembled_.size();
        doc_.assembled_.append(s_.substr(first_.offset, first_.length));
      }
      doc_.assembled_.append(s_.substr(from, to - from));
    }
    ++pieces_;
  }

  void finishText() {
    if (collecting_ == kNone) return;
    Node& node = doc_.nodes_[collecting_];
    if (pieces_ == 1) {
      node.text = onlyBlanks(doc_.view(first_)) ? Span{} : first_;
    } else if (pieces_ > 1) {
      const Span span{static_cast<std::uint32_t>(assembledStart_),
                      static_cast<std::uint32_t>(doc_.assembled_.size() - assembledStart_) | kAssembled};
      if (onlyBlanks(doc_.view(span))) {
        doc_.assembled_.resize(assembledStart_);
      } else {
        node.text = span;
      }
    }
    collecting_ = kNone;
    pieces_ = 0;
  }

  std::size_t endTag(std::size_t lt, bool& rootClosed) {
    const std::size_t gt = s_.find('>', lt + 2);
    if (gt == npos) return npos;
    std::string_view name = s_.substr(lt + 2, gt - (lt + 2));
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (open_.empty() || name != doc_.view(doc_.nodes_[open_.back()].name)) return npos;
    finishText();
    open_.pop_back();
    rootClosed = open_.empty();
    return gt + 1;
  }

  std::size_t startTag(std::size_t lt, bool& done) {
    std::size_t i = lt + 1;
    const std::size_t nameStart = i;
    while (i < s_.size() && isNameChar(s_[i])) ++i;
    if (i == nameStart) return npos;
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    Node node;
    node.name = spanOf(nameStart, i);
    const std::size_t firstAttribute = doc_.attributes_.size();
    bool selfClosing = false;
    bool closed = false;
    while (i < s_.size()) {
      while (i < s_.size() && isBlank(s_[i])) ++i;
      if (i >= s_.size()) break;
      if (s_[i] == '>') {
        ++i;
        closed = true;
        break;
      }
      if (s_[i] == '/') {
        if (i + 1 < s_.size() && s_[i + 1] == '>') {
          i += 2;
          closed = true;
          selfClosing = true;
        }
        break;
      }
      const std::size_t attrStart = i;
      while (i < s_.size() && isNameChar(s_[i])) ++i;
      if (i == attrStart) break;
      const Span attrName = spanOf(attrStart, i);
      while (i < s_.size() && isBlank(s_[i])) ++i;
      if (i >= s_.size() || s_[i] != '=') break;
      ++i;
      while (i < s_.size() && isBlank(s_[i])) ++i;
      if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) break;
      const char quote = s_[i++];
      const std::size_t close = s_.find(quote, i);
      if (close == npos) break;
      doc_.attributes_.push_back(Attribute{index, attrName, spanOf(i, close)});
      i = close + 1;
    }
    if (!closed) {
      doc_.attributes_.resize(firstAttribute);
      return npos;
    }
    finishText();
    const std::uint32_t parent = open_.empty() ? kNone : open_.back();
    if (parent != kNone) ++doc_.nodes_[parent].childCount;
    doc_.nodes_.push_back(node);
    parents_.push_back(parent);
    if (selfClosing) {
      done = open_.empty();
      return i;
    }
    open_.push_back(index);
    collecting_ = index;
    return i;
  }

  // Lays the children of every element out side by side, in document order.
  void linkChildren() {
    std::uint32_t next = 0;
    for (Node& node : doc_.nodes_) {
      node.firstChild = next;
      next += node.childCount;
    }
    doc_.children_.assign(next, 0);
    std::vector<std::uint32_t> filled(doc_.nodes_.size(), 0);
    for (std::uint32_t i = 0; i < doc_.nodes_.size(); ++i) {
      const std::uint32_t parent = parents_[i];
      if (parent == kNone) continue;
      doc_.children_[doc_.nodes_[parent].firstChild + filled[parent]++] = i;
    }
  }

  ResponseDocument& doc_;
  std::string_view s_;
  std::vector<std::uint32_t> open_;
  std::vector<std::uint32_t> parents_;
  std::uint32_t collecting_ = kNone;  // the element whose text is being read
  int pieces_ = 0;
  Span first_;
  std::size_t assembledStart_ = 0;
};

void ResponseDocument::load(std::string_view body) {
  clear();
  source_ = declaresUtf8(body) ? text::repairUtf8(body) : text::gbkToUtf8(body);
  // A zero byte is no character of either encoding: it gets the stand-in of
  // every broken byte, which the package writes as "?" and names in the log.
  if (source_.find('\0') != std::string::npos)
    source_ = text::replaceAll(source_, std::string_view("\0", 1), "\xEF\xBF\xBD");
  // Positions are held in 31 bits; no answer the fetcher accepts comes near.
  if (source_.size() >= kAssembled || !Parser(*this).run()) clear();
}

void ResponseDocument::clear() {
  // Swapped out rather than cleared, so a huge answer's memory goes with it.
  std::string().swap(source_);
  std::string().swap(assembled_);
  std::vector<Node>().swap(nodes_);
  std::vector<std::uint32_t>().swap(children_);
  std::vector<Attribute>().swap(attributes_);
}

bool ResponseDocument::empty() const { return nodes_.empty(); }

std::string_view ResponseDocument::view(Span span) const {
  if ((span.length & kAssembled) != 0) {
    return std::string_view(assembled_).substr(span.offset, span.length & ~kAssembled);
  }
  return std::string_view(source_).substr(span.offset, span.length);
}

std::size_t ResponseDocument::find(std::string_view path) const {
  constexpr std::size_t npos = std::string_view::npos;
  if (nodes_.empty() || path.empty()) return npos;
  std::size_t current = 0;
  bool first = true;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    const Node& node = nodes_[current];
    if (first) {
      if (step != view(node.name) && indexStep(step) != 1) return npos;
      first = false;
    } else if (const std::size_t k = indexStep(step); k != 0) {
      if (k > node.childCount) return npos;
      current = children_[node.firstChild + k - 1];
    } else {
      std::size_t next = npos;
      for (std::uint32_t c = 0; c < node.childCount; ++c) {
        const std::uint32_t child = children_[node.firstChild + c];
        if (view(nodes_[child].name) == step) {
          next = child;
          break;
        }
      }
      if (next == npos) return npos;
      current = next;
    }
    if (slash == npos) return current;
    path.remove_prefix(slash + 1);
  }
}

std::string ResponseDocument::text(std::string_view path) const { return std::string(textView(path)); }

std::string_view ResponseDocument::textView(std::string_view path) const {
  const std::size_t e = find(path);
  return e != std::string_view::npos ? view(nodes_[e].text) : std::string_view();
}

int ResponseDocument::childCount(std::string_view path) const {
  const std::size_t e = find(path);
  return e != std::string_view::npos ? static_cast<int>(nodes_[e].childCount) : 0;
}

std::string ResponseDocument::attribute(std::string_view path, std::string_view name) const {
  const std::size_t e = find(path);
  if (e == std::string_view::npos) return {};
  // Attributes are stored in document order, so the element's own stand together.
  auto it = std::lower_bound(attributes_.begin(), attributes_.end(), e,
                             [](const Attribute& a, std::size_t node) { return a.node < node; });
  for (; it != attributes_.end() && it->node == e; ++it) {
    if (view(it->name) == name) return std::string(view(it->value));
  }
  return {};
}

}  // namespace fenlio::engine
