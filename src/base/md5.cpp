/*
 * Computes MD5 digests through OpenSSL's EVP calls, either over bytes held in memory or in steps:
 * the constructor starts a digest, add feeds it, hexLower closes it. The file digest uses the
 * stepwise form, so a large file needs no more than a 64 KiB buffer here.
 */
#include "base/md5.h"

#include <openssl/evp.h>

#include <cstdio>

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

struct Md5::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->context, EVP_md5(), nullptr); }
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Md5::~Md5() = default;

void Md5::add(std::string_view bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::string Md5::hexLower() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  return text::hexLower(std::string(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> md5HexLowerOfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Md5 md5;
  char buffer[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) md5.add(std::string_view(buffer, n));
  // fread gives 0 at the end of the file and on an error alike; ferror tells them apart and must
  // be asked before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return md5.hexLower();
}
}  // namespace fenlio
