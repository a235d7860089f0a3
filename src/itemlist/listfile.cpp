#include "itemlist/listfile.h"

#include <algorithm>
#include <cstring>

#include "base/filesys.h"
#include "base/md5.h"
#include "base/text.h"

namespace fenlio::listfile {
namespace {

constexpr std::string_view kSeparator = "||";

// Splits a GBK line at every "||" as the format reads it, but gives up after
// five pieces: only "exactly four" matters, and a line of a million
// separators must not become a million strings.
std::size_t splitLine(std::string_view line, std::string_view (&pieces)[4]) {
  if (line.empty()) return 0;
  std::size_t count = 0;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos + kSeparator.size() <= line.size()) {
    if (line.compare(pos, kSeparator.size(), kSeparator) == 0) {
      if (count == 4) return 5;
      pieces[count++] = line.substr(start, pos - start);
      pos += kSeparator.size();
      start = pos;
    } else {
      // Stepping by whole GBK characters matters because the second byte of a two-byte character
      // can be 0x7C, the code of "|".
      pos += text::gbkCharLength(line, pos);
    }
  }
  // An empty rest after the last separator adds no piece: "a||b||c||" counts three, while
  // "a||b||c||d||" still counts four.
  if (start < line.size()) {
    if (count == 4) return 5;
    pieces[count++] = line.substr(start);
  }
  return count;
}

// The field as it can be written and read back unchanged (see the header).
std::string mendField(std::string_view field, bool isAddress, bool& changed) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    const char next = i + 1 < field.size() ? field[i + 1] : '\0';
    // For example, "a|||b" becomes "a |b": the first two bars are consumed together and the third
    // stands alone.
    if ((c == '\r' && next == '\n') || (c == '|' && next == '|')) {
      // A CR LF pair or a separator becomes one blank.
      out += ' ';
      ++i;
      changed = true;
    } else if (c == '\r' || c == '\n' || c == '\0' || c == '\x1A') {
      // NUL and Ctrl-Z are replaced because parseListText would end the text there.
      out += ' ';
      changed = true;
    } else {
      out += c;
    }
  }
  // A bar at the end would join the separator after it: "a|" followed by "||" reads back as "a",
  // with the next field starting with a bar. The address is followed by a line end, so it may keep
  // one.
  if (!isAddress && !out.empty() && out.back() == '|') {
    out.back() = ' ';
    changed = true;
  }
  // A line ending in "||" gives only three pieces and would be skipped on reading; the blank keeps
  // the address as a fourth.
  if (isAddress && out.empty()) {
    out = " ";
    changed = true;
  }
  return out;
}

std::size_t countCharacters(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

ParsedList parseListText(std::string_view bytes) {
  ParsedList out;
  out.sourceSize = bytes.size();
  out.sourceDigest = md5HexLower(bytes);
  // NUL or Ctrl-Z ends the text.
  std::size_t end = bytes.size();
  if (const void* nul = std::memchr(bytes.data(), '\0', end)) {
    end = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
  }
  // Searching only up to the NUL found above leaves end at whichever mark comes first.
  if (const void* eof = std::memchr(bytes.data(), '\x1A', end)) {
    end = static_cast<std::size_t>(static_cast<const char*>(eof) - bytes.data());
  }
  const std::string_view textPart = bytes.substr(0, end);
  if (end < bytes.size()) {
    out.endMark = bytes[end];
    // Lines with anything but blanks and end marks in them.
    bool text = false;
    // Counting starts right after the mark, so the rest of the line it stands in counts too when
    // it holds text.
    for (const char c : bytes.substr(end + 1)) {
      if (c == '\n') {
        out.unreadLines += text ? 1 : 0;
        text = false;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\0' && c != '\x1A') {
        text = true;
      }
    }
    out.unreadLines += text ? 1 : 0;
  }
  out.looksLikeUtf8 = text::looksLikeUtf8(textPart);

  std::size_t pos = 0;
  while (pos < textPart.size()) {
    const std::size_t lineBegin = pos;
    std::size_t lineEnd = textPart.find('\n', pos);
    std::size_t next = 0;
    if (lineEnd == std::string_view::npos) {
      lineEnd = textPart.size();
      next = lineEnd;
    } else {
      next = lineEnd + 1;
      // Only a CR right before the LF belongs to the line end.
      if (lineEnd > pos && textPart[lineEnd - 1] == '\r') --lineEnd;
    }
    const std::string_view line = textPart.substr(pos, lineEnd - pos);
    pos = next;

    std::string_view pieces[4];
    const std::size_t count = splitLine(line, pieces);
    if (count == 4) {
      ItemRow row;
      row.name = text::gbkToUtf8(pieces[0]);
      row.id = text::gbkToUtf8(pieces[1]);
      row.price = text::gbkToUtf8(pieces[2]);
      row.address = text::gbkToUtf8(pieces[3]);
      out.rows.push_back(std::move(row));
      // The span runs to the start of the next line and so includes the line end; cutting it out
      // leaves no empty line behind.
      out.rowLines.push_back({lineBegin, next});
    } else if (!line.empty()) {
      // A line of blanks is not empty, so it counts as skipped.
      ++out.skippedLines;
    }
  }
  return out;
}

std::string unreadLinesNote(const ParsedList& parsed, const std::string& path) {
  if (parsed.unreadLines == 0) return {};
  const char* mark = parsed.endMark == '\0' ? "NUL" : "Ctrl-Z";
  return "  宝贝列表文件中有一个 " + std::string(mark) + " 字节，它后面的 " + std::to_string(parsed.unreadLines) +
         " 行没有读取，其中的宝贝不会复制（这些行留在文件中）：" + path + "\r\n";
}

std::optional<ParsedList> readListFile(const std::string& path, std::string* error) {
  files::Error why;
  auto bytes = files::readAll(path, files::limits::kListFile, &why);
  if (!bytes) {
    if (error != nullptr) *error = why.message;
    return std::nullopt;
  }
  return parseListText(*bytes);
}

namespace {

// The rows as lines; `trim` removes blanks from both ends of the whole text,
// as export does (only the first name's leading blanks can go: the text ends
// in CR LF).
ListText rowsText(const std::vector<ItemRow>& rows, bool trim) {
  ListText out;
  std::string utf8;
  for (const ItemRow& row : rows) {
    const std::string_view fields[4] = {row.name, row.id, row.price, row.address};
    for (int f = 0; f < 4; ++f) {
      bool changed = false;
      utf8 += mendField(fields[f], f == 3, changed);
      if (changed) ++out.changedFields;
      utf8 += f == 3 ? std::string_view("\r\n") : kSeparator;
    }
  }
  std::string lost;
  out.bytes = text::utf8ToGbk(trim ? text::trimBlanks(utf8) : utf8, &lost);
  out.lostCharacters = countCharacters(lost);
  return out;
}

}  // namespace

ListText buildListText(const std::vector<ItemRow>& rows) { return rowsText(rows, true); }

ListText appendListText(std::string_view existing, const std::vector<ItemRow>& rows) {
  if (rows.empty()) return ListText{std::string(existing), 0, 0};
  // find returns npos, the largest value, for an absent mark, so min picks the earlier mark; with
  // neither present, the clamp below makes head the whole text.
  const std::size_t textEnd = std::min(existing.find('\0'), existing.find('\x1A'));
  const std::string_view head = existing.substr(0, std::min(textEnd, existing.size()));
  // The tail starts at the end mark, and new rows go in front of it because text behind it would
  // not be read.
  const std::string_view tail = existing.substr(head.size());
  ListText out = rowsText(rows, head.empty());
  std::string bytes;
  bytes.reserve(existing.size() + out.bytes.size() + 2);
  bytes += head;
  // Without a line end, the last existing line would run into the first new row.
  if (!head.empty() && head.back() != '\n') bytes += "\r\n";
  bytes += out.bytes;
  bytes += tail;
  out.bytes = std::move(bytes);
  return out;
}

bool writeListFile(const std::string& path, const std::vector<ItemRow>& rows, std::string* error, ListText* text) {
  ListText built = buildListText(rows);
  const bool ok = files::writeAtomically(path, built.bytes, error);
  // Filled in even when the write failed.
  if (text != nullptr) *text = std::move(built);
  return ok;
}

bool removeRowLines(const std::string& path, const ParsedList& parsed, const std::vector<std::size_t>& rowIndexes,
                    std::string* error) {
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  if (rowIndexes.empty()) return true;
  if (parsed.rowLines.size() != parsed.rows.size()) return fail("这些宝贝不是从文件中读出的");
  std::vector<std::size_t> indexes = rowIndexes;
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  if (indexes.back() >= parsed.rows.size()) {
    return fail("文件中没有第 " + std::to_string(indexes.back() + 1) + " 个宝贝（只有 " +
                std::to_string(parsed.rows.size()) + " 个），什么也没有删除");
  }

  files::Error readError;
  const auto bytes = files::readAll(path, files::limits::kListFile, &readError);
  if (!bytes) return fail("无法再次读取：" + readError.message);
  if (bytes->size() != parsed.sourceSize || md5HexLower(*bytes) != parsed.sourceDigest) {
    return fail("读取之后文件被改过，什么也没有删除");
  }

  std::string kept;
  kept.reserve(bytes->size());
  std::size_t from = 0;
  for (const std::size_t i : indexes) {
    const LineSpan& line = parsed.rowLines[i];
    if (line.begin < from || line.end < line.begin || line.end > bytes->size()) {
      return fail("第 " + std::to_string(i + 1) + " 个宝贝的行已不在读取时的位置，什么也没有删除");
    }
    kept.append(*bytes, from, line.begin - from);
    from = line.end;
  }
  kept.append(*bytes, from, std::string::npos);

  std::string writeError;
  if (!files::writeAtomically(path, kept, &writeError)) return fail(writeError);
  return true;
}

}  // namespace fenlio::listfile
