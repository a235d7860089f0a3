#include "base/md5.h"

#include <openssl/evp.h>

#include "base/text.h"

namespace fenlio {
namespace {
std::string md5Raw(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}
}  // namespace

std::string md5HexUpper(std::string_view bytes) { return text::hexUpper(md5Raw(bytes)); }
std::string md5HexLower(std::string_view bytes) { return text::hexLower(md5Raw(bytes)); }
}  // namespace fenlio
