#pragma once
// Patterns in the VBScript regular-expression syntax, run the way the
// description scan runs them: ignore case, multi-line, global. Built on
// Boost.Regex over code points, so "\uXXXX" names a code point (Boost itself
// would read "\u" as a character class) and a class such as [\u4e00-\u9fa5]
// matches whole characters, never bytes of them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fenlio::engine {

class VbRegex {
 public:
  struct Options {
    bool ignoreCase = true;
    // "^" and "$" match at every line; "." never matches a line break.
    bool multiLine = true;
  };

  struct Match {
    std::size_t position = 0;         // byte offset of the match in the UTF-8 text
    std::string value;                // the whole match
    std::vector<std::string> groups;  // sub-matches 1..n; empty when a group took no part
  };

  // An invalid pattern gives an object whose valid() is false and that finds
  // nothing; error() says why.
  explicit VbRegex(std::string_view pattern);
  VbRegex(std::string_view pattern, Options options);
  ~VbRegex();
  VbRegex(VbRegex&&) noexcept;
  VbRegex& operator=(VbRegex&&) noexcept;

  bool valid() const;
  const std::string& error() const { return error_; }

  // Every match from left to right (global matching) in UTF-8 text. When the
  // engine gives up on a text (its complexity bound), the matches found so far
  // are returned and `complete`, when given, is set to false.
  std::vector<Match> findAll(std::string_view utf8, bool* complete = nullptr) const;
  bool test(std::string_view utf8) const;

  // The pattern in Boost's Perl syntax over code points (for diagnostics).
  static std::string translatePattern(std::string_view pattern);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace fenlio::engine
