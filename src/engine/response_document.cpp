#include "engine/response_document.h"

#include <charconv>

#include "base/text.h"

namespace fenlio::engine {
namespace {

using Element = ResponseDocument::Element;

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

// Tears a tree down without recursion, so a deeply nested answer cannot
// exhaust the stack when it goes.
void destroy(std::unique_ptr<Element> root) {
  if (!root) return;
  std::vector<Element> pending;
  pending.push_back(std::move(*root));
  root.reset();
  while (!pending.empty()) {
    Element e = std::move(pending.back());
    pending.pop_back();
    for (auto& child : e.children) pending.push_back(std::move(child));
    // `e` now holds moved-from children only, so its destructor is shallow.
  }
}

// The parser keeps its own stack of open elements instead of recursing.
//
// An element's text is what follows its start tag up to the next start or
// end tag. Comments, processing instructions and declarations ("<!..." and
// "<?...") are skipped and do not end the text. A CDATA section is taken out
// and its content kept, unparsed, as part of the text where it stood.
std::unique_ptr<Element> parse(std::string_view s) {
  std::unique_ptr<Element> root;
  std::vector<Element*> open;
  Element* collecting = nullptr;  // the element whose text is being read
  bool failed = false;

  auto finishText = [&collecting] {
    if (collecting != nullptr && onlyBlanks(collecting->text)) collecting->text.clear();
    collecting = nullptr;
  };

  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t lt = s.find('<', pos);
    if (collecting != nullptr) collecting->text.append(s.substr(pos, lt == std::string_view::npos ? s.npos : lt - pos));
    if (lt == std::string_view::npos) break;
    const std::string_view rest = s.substr(lt);

    if (text::startsWith(rest, "<!--")) {
      const std::size_t end = s.find("-->", lt + 4);
      if (end == std::string_view::npos) {
        failed = true;
        break;
      }
      pos = end + 3;
      continue;
    }
    if (text::startsWith(rest, "<![CDATA[")) {
      const std::size_t end = s.find("]]>", lt + 9);
      if (end == std::string_view::npos) {
        failed = true;
        break;
      }
      if (collecting != nullptr) collecting->text.append(s.substr(lt + 9, end - (lt + 9)));
      pos = end + 3;
      continue;
    }
    if (text::startsWith(rest, "<?")) {
      const std::size_t end = s.find("?>", lt + 2);
      if (end == std::string_view::npos) {
        failed = true;
        break;
      }
      pos = end + 2;
      continue;
    }
    if (text::startsWith(rest, "<!")) {
      // A declaration such as DOCTYPE; an internal subset in brackets may
      // hold ">" of its own.
      std::size_t i = lt + 2;
      int depth = 0;
      while (i < s.size() && !(s[i] == '>' && depth == 0)) {
        if (s[i] == '[')
          ++depth;
        else if (s[i] == ']' && depth > 0)
          --depth;
        ++i;
      }
      if (i >= s.size()) {
        failed = true;
        break;
      }
      pos = i + 1;
      continue;
    }

    if (rest.size() >= 2 && rest[1] == '/') {
      const std::size_t gt = s.find('>', lt + 2);
      if (gt == std::string_view::npos) {
        failed = true;
        break;
      }
      std::string_view name = s.substr(lt + 2, gt - (lt + 2));
      while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
      if (open.empty() || name != open.back()->name) {
        failed = true;
        break;
      }
      finishText();
      open.pop_back();
      pos = gt + 1;
      if (open.empty()) break;  // the root is closed; what follows is not read
      continue;
    }

    // A start tag.
    std::size_t i = lt + 1;
    const std::size_t nameStart = i;
    while (i < s.size() && isNameChar(s[i])) ++i;
    if (i == nameStart) {
      failed = true;
      break;
    }
    Element element;
    element.name = std::string(s.substr(nameStart, i - nameStart));
    bool selfClosing = false;
    bool closed = false;
    while (i < s.size()) {
      while (i < s.size() && isBlank(s[i])) ++i;
      if (i >= s.size()) break;
      if (s[i] == '>') {
        ++i;
        closed = true;
        break;
      }
      if (s[i] == '/') {
        if (i + 1 < s.size() && s[i + 1] == '>') {
          i += 2;
          closed = true;
          selfClosing = true;
        }
        break;
      }
      const std::size_t attrStart = i;
      while (i < s.size() && isNameChar(s[i])) ++i;
      if (i == attrStart) break;
      std::string attrName(s.substr(attrStart, i - attrStart));
      while (i < s.size() && isBlank(s[i])) ++i;
      if (i >= s.size() || s[i] != '=') break;
      ++i;
      while (i < s.size() && isBlank(s[i])) ++i;
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) break;
      const char quote = s[i++];
      const std::size_t close = s.find(quote, i);
      if (close == std::string_view::npos) break;
      element.attributes.emplace_back(std::move(attrName), std::string(s.substr(i, close - i)));
      i = close + 1;
    }
    if (!closed) {
      failed = true;
      break;
    }
    finishText();

    Element* placed = nullptr;
    if (open.empty()) {
      root = std::make_unique<Element>(std::move(element));
      placed = root.get();
    } else {
      // Only the innermost open element's children grow, so the pointers
      // held in `open` stay valid.
      open.back()->children.push_back(std::move(element));
      placed = &open.back()->children.back();
    }
    pos = i;
    if (selfClosing) {
      if (open.empty()) break;  // a root without content
      continue;
    }
    open.push_back(placed);
    collecting = placed;
  }

  if (failed || !open.empty()) {
    destroy(std::move(root));
    return nullptr;
  }
  return root;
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

ResponseDocument::~ResponseDocument() { clear(); }

ResponseDocument& ResponseDocument::operator=(ResponseDocument&& other) noexcept {
  if (this != &other) {
    clear();
    root_ = std::move(other.root_);
  }
  return *this;
}

void ResponseDocument::load(std::string_view body) {
  clear();
  const std::string utf8 = declaresUtf8(body) ? text::repairUtf8(body) : text::gbkToUtf8(body);
  root_ = parse(utf8);
}

void ResponseDocument::clear() { destroy(std::move(root_)); }

bool ResponseDocument::empty() const { return root_ == nullptr; }

const ResponseDocument::Element* ResponseDocument::find(std::string_view path) const {
  if (!root_ || path.empty()) return nullptr;
  const Element* current = nullptr;
  bool first = true;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    if (first) {
      if (step != root_->name && indexStep(step) != 1) return nullptr;
      current = root_.get();
      first = false;
    } else if (const std::size_t k = indexStep(step); k != 0) {
      if (k > current->children.size()) return nullptr;
      current = &current->children[k - 1];
    } else {
      const Element* next = nullptr;
      for (const auto& child : current->children) {
        if (child.name == step) {
          next = &child;
          break;
        }
      }
      if (next == nullptr) return nullptr;
      current = next;
    }
    if (slash == std::string_view::npos) return current;
    path.remove_prefix(slash + 1);
  }
}

std::string ResponseDocument::text(std::string_view path) const {
  const Element* e = find(path);
  return e != nullptr ? e->text : std::string();
}

int ResponseDocument::childCount(std::string_view path) const {
  const Element* e = find(path);
  return e != nullptr ? static_cast<int>(e->children.size()) : 0;
}

std::string ResponseDocument::attribute(std::string_view path, std::string_view name) const {
  const Element* e = find(path);
  if (e == nullptr) return {};
  for (const auto& [key, value] : e->attributes) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace fenlio::engine
