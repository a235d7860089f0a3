#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include "base/md5.h"

namespace fenlio {

// The system's provider, opened once: handles are safe to share between
// threads, each digest has its own hash object.
struct Md5::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State() { BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0); }
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
  static BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
      BCRYPT_ALG_HANDLE h = nullptr;
      BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0);
      return h;
    }();
    return handle;
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {}
Md5::~Md5() = default;

void Md5::add(std::string_view bytes) {
  // In pieces a ULONG can count.
  while (!bytes.empty()) {
    const ULONG piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece, 0);
    bytes.remove_prefix(piece);
  }
}

std::string Md5::digest() {
  unsigned char digest[16] = {};
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace fenlio
