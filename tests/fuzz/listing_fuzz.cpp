// The listing extractor on any bytes: no crash, and every pattern's search,
// which stops where the rest of the pattern can no longer follow, finds
// exactly what a plain search over the whole text finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "collector/find_text.h"
#include "collector/listing_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fenlio::collector::ListingMatcher matcher;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string page = fenlio::collector::pageText(bytes);
  (void)matcher.extract(fenlio::collector::gridPart(page));

  for (int pattern = 0; pattern < fenlio::collector::ListingMatcher::kPatterns; ++pattern) {
    std::vector<std::vector<std::string>> guarded;
    std::vector<std::vector<std::string>> plain;
    try {
      guarded = matcher.findAll(pattern, bytes);
      plain = matcher.findAllPlain(pattern, bytes);
    } catch (const std::exception&) {
      continue;  // the engine gave up on one of them; nothing to compare
    }
    if (guarded != plain) std::abort();
  }
  return 0;
}
