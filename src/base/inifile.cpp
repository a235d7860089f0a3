#include "base/inifile.h"

#include "base/filesys.h"
#include "base/text.h"

namespace fenlio {
namespace {

std::string_view trimWhite(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The name of a section header line "[name]", or nothing.
std::optional<std::string_view> sectionName(std::string_view line) {
  line = trimWhite(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // Text after the first "]" is ignored: "[ SAVE ] x" names SAVE. A line without "]" is no header
  // and does not end the section above it.
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trimWhite(line.substr(1, close - 1));
}

// Both views point into the line they were cut from, so they must not be used once that line is
// replaced or erased.
struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> keyLine(std::string_view line) {
  // The split is at the first "=", so "a=b=c" gives key "a" and value "b=c".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{trimWhite(line.substr(0, eq)), trimWhite(line.substr(eq + 1))};
}

// Index of the section's header line, or -1.
long findSection(const std::vector<std::string>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = sectionName(lines[i]);
    if (name && text::equalsNoCase(*name, section)) return static_cast<long>(i);
  }
  return -1;
}

// The value of the key's first line, its quotation marks dropped, uncut.
std::optional<std::string_view> storedValue(const std::vector<std::string>& lines, std::string_view section,
                                            std::string_view key) {
  const std::string gbkSection = text::utf8ToGbk(section);
  const std::string gbkKey = text::utf8ToGbk(key);
  const long start = findSection(lines, gbkSection);
  if (start < 0) return std::nullopt;
  for (std::size_t i = static_cast<std::size_t>(start) + 1; i < lines.size(); ++i) {
    if (sectionName(lines[i])) break;
    const auto kv = keyLine(lines[i]);
    if (!kv || !text::equalsNoCase(kv->key, gbkKey)) continue;
    std::string_view v = kv->value;
    // A value enclosed in matching quotation marks loses them.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return v;
  }
  return std::nullopt;
}

}  // namespace

bool IniFile::load(const std::string& path) {
  files::Error why;
  const auto data = files::readAll(path, files::limits::kIniFile, &why);
  // loadBytes sets the status to Loaded and clears the error, so it has to run before a failure is
  // recorded below; run afterwards, it would wipe the reason.
  loadBytes(data ? *data : std::string());
  if (!data) {
    status_ = why.code == files::Error::Code::Missing ? LoadStatus::Missing : LoadStatus::Unreadable;
    loadError_ = why.message;
  }
  return loaded();
}

void IniFile::loadBytes(std::string_view gbkBytes) {
  lines_.clear();
  status_ = LoadStatus::Loaded;
  loadError_.clear();
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (gbkBytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) gbkBytes.remove_prefix(kUtf8Bom.size());
  // A NUL ends the text, as it does for the C string the file is read into.
  const std::size_t nul = gbkBytes.find('\0');
  if (nul != std::string_view::npos) gbkBytes = gbkBytes.substr(0, nul);
  std::size_t pos = 0;
  while (pos < gbkBytes.size()) {
    std::size_t end = gbkBytes.find('\n', pos);
    if (end == std::string_view::npos) end = gbkBytes.size();
    std::string_view line = gbkBytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    pos = end + 1;
  }
}

bool IniFile::fits(std::string_view utf8Value) { return text::utf8ToGbk(utf8Value).size() <= kLongestValue; }

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  auto stored = storedValue(lines_, section, key);
  if (!stored) return std::nullopt;
  std::string_view v = *stored;
  if (v.size() > kLongestValue) {
    v = v.substr(0, kLongestValue);
    // Do not leave half a double-byte character at the cut.
    std::size_t p = 0;
    while (p < v.size()) {
      const std::size_t n = text::gbkCharLength(v, p);
      if (p + n > v.size()) break;
      p += n;
    }
    v = v.substr(0, p);
  }
  return text::gbkToUtf8(v);
}

std::optional<std::string> IniFile::wholeValue(std::string_view section, std::string_view key) const {
  auto stored = storedValue(lines_, section, key);
  if (!stored) return std::nullopt;
  return text::gbkToUtf8(*stored);
}

bool IniFile::hasSection(std::string_view section) const {
  return findSection(lines_, text::utf8ToGbk(section)) >= 0;
}

std::string IniFile::read(std::string_view section, std::string_view key) const {
  return value(section, key).value_or(std::string());
}

bool IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
  std::string clean(value);
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::string gbkValue = text::utf8ToGbk(clean);
  if (gbkValue.size() > kLongestValue) return false;
  // The reader drops blanks at the ends and one pair of enclosing quotation
  // marks; quoted, such a value comes back as it was.
  const bool blankEnd = !gbkValue.empty() && (gbkValue.front() == ' ' || gbkValue.front() == '\t' ||
                                              gbkValue.back() == ' ' || gbkValue.back() == '\t');
  const bool quoted = gbkValue.size() >= 2 && (gbkValue.front() == '"' || gbkValue.front() == '\'') &&
                      gbkValue.back() == gbkValue.front();
  if (blankEnd || quoted) gbkValue = "\"" + gbkValue + "\"";
  const std::string gbkSection = text::utf8ToGbk(section);
  const std::string gbkKey = text::utf8ToGbk(key);
  const std::string newLine = gbkKey + "=" + gbkValue;
  const long start = findSection(lines_, gbkSection);
  if (start < 0) {
    if (!lines_.empty() && !trimWhite(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + gbkSection + "]");
    lines_.push_back(newLine);
    return true;
  }
  std::size_t lastContent = static_cast<std::size_t>(start);
  for (std::size_t i = static_cast<std::size_t>(start) + 1; i < lines_.size(); ++i) {
    if (sectionName(lines_[i])) break;
    const auto kv = keyLine(lines_[i]);
    if (kv && text::equalsNoCase(kv->key, gbkKey)) {
      lines_[i] = newLine;
      return true;
    }
    if (!trimWhite(lines_[i]).empty()) lastContent = i;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1, newLine);
  return true;
}

bool IniFile::remove(std::string_view section, std::string_view key) {
  const long start = findSection(lines_, text::utf8ToGbk(section));
  if (start < 0) return false;
  const std::string gbkKey = text::utf8ToGbk(key);
  for (std::size_t i = static_cast<std::size_t>(start) + 1; i < lines_.size(); ++i) {
    if (sectionName(lines_[i])) break;
    const auto kv = keyLine(lines_[i]);
    if (kv && text::equalsNoCase(kv->key, gbkKey)) {
      // A later duplicate of the key in this section, if there is one, now becomes the first match
      // and supplies the value.
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

std::string IniFile::bytes() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

bool IniFile::save(const std::string& path, std::string* error) const {
  return files::writeAtomically(path, bytes(), error);
}

}  // namespace fenlio
