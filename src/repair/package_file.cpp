/*
 * Recognises a data package by its GBK header and checks its rows one after another.
 * checkPackageFile() opens a PackageReader, which skips the header; next() then cuts rows out of a
 * buffer that fill() tops up, and each row's fields go to report::checkRow(). A read error shows
 * only in error(), since next() returns false at the regular end too.
 */
#include "repair/package_file.h"

#include <cstring>

#include "base/filesys.h"
#include "base/text.h"
#include "engine/data_package.h"
#include "platform/files.h"
#include "run/csv_row.h"
#include "run/package_place.h"

namespace fenlio::repair {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

const std::string& headerBytes(int layout) {
  static const std::string four = text::utf8ToGbk(engine::DataPackage::header(4));
  static const std::string five = text::utf8ToGbk(engine::DataPackage::header(5));
  return layout == 4 ? four : five;
}

}  // namespace

std::optional<int> layoutOfFile(const std::string& path) {
  std::ifstream in(platform::pathFromUtf8(path), std::ios::binary);
  const std::size_t longest = std::max(headerBytes(4).size(), headerBytes(5).size());
  std::string head(longest, '\0');
  in.read(head.data(), static_cast<std::streamsize>(longest));
  // Cut to what was really read, so that a file shorter than a header cannot match by its padding.
  head.resize(static_cast<std::size_t>(in.gcount()));
  for (const int layout : {5, 4}) {
    if (head.compare(0, headerBytes(layout).size(), headerBytes(layout)) == 0) return layout;
  }
  return std::nullopt;
}

bool PackageReader::open(const std::string& path, std::string* error) {
  in_.open(platform::pathFromUtf8(path), std::ios::binary);
  if (!in_) {
    if (error != nullptr) *error = std::string("无法读取：") + files::describeErrno(errno);
    return false;
  }
  // layoutOfFile() reads through a stream of its own, so in_ still stands at the start until the
  // seek below.
  const auto layout = layoutOfFile(path);
  if (!layout) {
    if (error != nullptr) *error = "不是淘宝助理4.X或5.X的数据包（开头不是数据包的表头）";
    return false;
  }
  layout_ = *layout;
  in_.seekg(static_cast<std::streamoff>(headerBytes(layout_).size()));
  return true;
}

bool PackageReader::fill() {
  // Dropping the used rows moves the rest to the front, so positions taken before the call no
  // longer hold.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t had = buffer_.size();
  buffer_.resize(had + kChunk);
  in_.read(buffer_.data() + had, static_cast<std::streamsize>(kChunk));
  buffer_.resize(had + static_cast<std::size_t>(in_.gcount()));
  return buffer_.size() > had;
}

bool PackageReader::next(std::string& row) {
  row.clear();
  bool quoted = false;
  std::size_t at = pos_;
  for (;;) {
    // One byte of lookahead is needed, as "\r" may end the buffer with its "\n" still unread. With
    // pos_ 60000 and `at` 65535 the offset is 5535, and after fill() `at` is 5535 again from pos_
    // 0.
    if (at + 1 >= buffer_.size()) {
      const std::size_t offset = at - pos_;
      if (!fill()) {
        if (buffer_.size() > pos_) error_ = "文件在一行的中间结束";
        return false;
      }
      at = pos_ + offset;
      continue;
    }
    const char c = buffer_[at];
    if (c == '"') {
      // A doubled quote inside a field switches twice and changes nothing, and a line end within
      // quotes stays part of the row.
      quoted = !quoted;
    } else if (!quoted && c == '\r' && buffer_[at + 1] == '\n') {
      row.assign(buffer_, pos_, at + 2 - pos_);
      pos_ = at + 2;
      return true;
    }
    ++at;
    // Bounds the memory when a quote is never closed and no row end is found.
    if (at - pos_ > kMaxRowBytes) {
      error_ = "有一行超过 64 MiB，不是数据包的行";
      return false;
    }
  }
}

FileCheck checkPackageFile(const std::string& path, const std::function<void(const report::Finding&)>& found) {
  FileCheck check;
  PackageReader reader;
  if (!reader.open(path, &check.error)) return check;
  check.package = true;
  check.layout = reader.layout();
  const auto place = engine::packagePlace(path);
  const std::string folder = place ? place->pictureFolder : std::string();
  std::string row;
  std::vector<std::string> fields;
  while (reader.next(row)) {
    ++check.rows;
    // A row that cannot be split is still checked, as one without fields.
    if (!engine::splitCsvRow(row, fields)) fields.clear();
    for (report::Finding& f : report::checkRow(fields, check.layout, folder)) {
      if (found) found(f);
      check.findings.push_back(std::move(f));
    }
  }
  if (!reader.error().empty()) {
    check.package = false;
    // The broken row was not counted: after 7 good rows the message names row 8. Findings gathered
    // so far stay in the result.
    check.error = reader.error() + "（第 " + std::to_string(check.rows + 1) + " 行）";
  }
  return check;
}

}  // namespace fenlio::repair
