#pragma once
// The input mode chosen with the toolbar: "单品", "列表", "店铺", or empty
// before the first choice. Written on the window thread, read by the
// collector's threads, so it is kept behind a lock and has no Qt in it.
#include <functional>
#include <mutex>
#include <string>

namespace fenlio::app {

inline constexpr const char* kModeSingle = "单品";
inline constexpr const char* kModeList = "列表";
inline constexpr const char* kModeShop = "店铺";

class InputMode {
 public:
  std::string get() const;
  void set(const std::string& mode);
  // A reader for code that must not know about this class (the collector).
  std::function<std::string()> reader() const;

 private:
  mutable std::mutex mutex_;
  std::string mode_;
};

// The address box's prompt for a mode; empty for the empty mode.
std::string placeholderFor(const std::string& mode);
// The caption before the address box for a mode ("商品地址：" before any choice).
std::string addressCaptionFor(const std::string& mode);
// True for any of the three prompts, whatever the current mode.
bool isPlaceholder(const std::string& text);

}  // namespace fenlio::app
