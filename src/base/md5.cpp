#include "base/md5.h"

#include <fstream>

#include "base/text.h"
#include "platform/files.h"

namespace fenlio {

std::string md5HexUpper(std::string_view bytes) {
  Md5 md5;
  md5.add(bytes);
  return text::hexUpper(md5.digest());
}

std::string md5HexLower(std::string_view bytes) {
  Md5 md5;
  md5.add(bytes);
  return text::hexLower(md5.digest());
}

std::string Md5::hexLower() { return text::hexLower(digest()); }

std::optional<std::string> md5HexLowerOfFile(const std::string& path) {
  std::ifstream file(platform::pathFromUtf8(path), std::ios::binary);
  if (!file) return std::nullopt;
  Md5 md5;
  char buffer[64 * 1024];
  while (file) {
    file.read(buffer, sizeof buffer);
    if (file.gcount() > 0) md5.add(std::string_view(buffer, static_cast<std::size_t>(file.gcount())));
  }
  if (file.bad()) return std::nullopt;
  return md5.hexLower();
}

}  // namespace fenlio
