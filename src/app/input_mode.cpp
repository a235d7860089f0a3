/*
 * Guards the mode string with a mutex and maps each mode to the texts of the address box.
 */
#include "app/input_mode.h"

namespace fenlio::app {

std::string InputMode::get() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void InputMode::set(const std::string& mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

// The function holds a plain pointer to this object and must not outlive it. Each call takes the
// lock and returns the mode of that moment.
std::function<std::string()> InputMode::reader() const {
  return [this] { return get(); };
}

std::string placeholderFor(const std::string& mode) {
  if (mode == kModeSingle) return "请输入宝贝地址";
  if (mode == kModeList) return "请输入列表地址";
  if (mode == kModeShop) return "请输入店铺地址";
  return {};
}

std::string addressCaptionFor(const std::string& mode) {
  if (mode == kModeSingle) return "宝贝地址：";
  if (mode == kModeList) return "列表地址：";
  if (mode == kModeShop) return "店铺地址：";
  return "商品地址：";
}

// These texts must stay equal to those in placeholderFor.
bool isPlaceholder(const std::string& text) {
  return text == "请输入宝贝地址" || text == "请输入列表地址" || text == "请输入店铺地址";
}

}  // namespace fenlio::app
