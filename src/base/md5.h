#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fenlio {
// MD5 digest of the bytes as 32 hexadecimal digits.
std::string md5HexUpper(std::string_view bytes);
std::string md5HexLower(std::string_view bytes);

// The same over bytes that arrive piece by piece.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void add(std::string_view bytes);
  // The digest of everything added, lower-case; ends the digest.
  std::string hexLower();
  // The same as 16 raw bytes.
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The lower-case digest of a file's bytes, read piece by piece; nothing
// when it cannot be read.
std::optional<std::string> md5HexLowerOfFile(const std::string& path);
}  // namespace fenlio
