/*
 * Names a picture's type by spelling its first bytes as hexadecimal text and matching that against
 * an ordered list of prefixes.
 */
#include "engine/picture_type.h"

#include <array>
#include <utility>

namespace fenlio::engine {

std::string pictureSignature(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string sig;
  const std::size_t n = bytes.size() < 10 ? bytes.size() : 10;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, since a negative char would index outside kDigits.
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) {
      sig += "00";
    } else {
      // Bytes below 0x10 give one digit, so 00 00 01 00 01 00 20 20 becomes "00001001002020", the
      // ico rule's text.
      if (b >= 0x10) sig += kDigits[b >> 4];
      sig += kDigits[b & 0x0F];
    }
  }
  return sig;
}

std::string pictureType(std::string_view bytes) {
  // In this order: the first rule whose text begins the signature decides.
  static const std::array<std::pair<const char*, const char*>, 11> kRules = {{
      {"FFD8", "jpg"},
      {"0000100000", "tga"},
      {"474946383961", "gif"},
      {"474946383761", "gif"},
      {"89504E47", "png"},
      {"424D", "bmp"},
      {"4D4D", "tiff"},
      {"4949", "tiff"},
      {"00001001002020", "ico"},
      {"464F524D", "iff"},
      {"52494646", "ani"},
  }};
  const std::string sig = pictureSignature(bytes);
  for (const auto& [prefix, type] : kRules) {
    // With position 0, rfind tests only the beginning of the signature.
    if (sig.rfind(prefix, 0) == 0) return type;
  }
  // A shorter signature is taken whole.
  return sig.substr(0, 10) + ".JPG";
}

}  // namespace fenlio::engine
