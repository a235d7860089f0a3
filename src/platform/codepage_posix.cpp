#include <iconv.h>

#include <cerrno>

#include "platform/codepage.h"

namespace fenlio::platform {
namespace {

// One converter per thread and direction: iconv_t is not thread-safe and
// opening one per call costs more than the conversion of a short text.
class Converter {
  // iconv_open reports failure as (iconv_t)-1.
  static iconv_t failed() { return reinterpret_cast<iconv_t>(-1); }  // NOLINT(performance-no-int-to-ptr)

 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != failed()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != failed(); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

std::size_t convertPrefix(Converter& conv, std::string_view in, std::string& out) {
  if (!conv.ok()) return 0;
  out.reserve(out.size() + in.size() * 3 / 2 + 16);
  std::size_t pos = 0;
  char buffer[4096];
  while (pos < in.size()) {
    char* inPtr = const_cast<char*>(in.data() + pos);
    std::size_t inLeft = in.size() - pos;
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(conv.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    pos = static_cast<std::size_t>(inPtr - in.data());
    if (rc != static_cast<std::size_t>(-1)) break;
    if (err != E2BIG) break;  // EILSEQ, or EINVAL (truncated at the end)
  }
  iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  return pos;
}

}  // namespace

std::size_t gbkToUtf8Prefix(std::string_view gbk, std::string& out) {
  thread_local Converter c("UTF-8", "CP936");
  return convertPrefix(c, gbk, out);
}

std::size_t utf8ToGbkPrefix(std::string_view utf8, std::string& out) {
  thread_local Converter c("CP936", "UTF-8");
  return convertPrefix(c, utf8, out);
}

}  // namespace fenlio::platform
