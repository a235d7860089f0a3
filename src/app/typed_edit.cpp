/*
 * Delays a check while keys are being typed and runs it at once for other changes.
 */
#include "app/typed_edit.h"

namespace fenlio::app {

TypingPause::TypingPause(std::function<void()> check, QObject* parent) : QObject(parent), check_(std::move(check)) {
  timer_.setSingleShot(true);
  timer_.setInterval(kTypingPause);
  connect(&timer_, &QTimer::timeout, this, [this] { check_(); });
}

void TypingPause::changed(bool typing) {
  if (typing) {
    timer_.start();
    return;
  }
  // This check covers the waiting keys too; a timer left running would repeat it.
  timer_.stop();
  check_();
}

void TypingPause::settle() {
  if (!timer_.isActive()) return;
  timer_.stop();
  check_();
}

}  // namespace fenlio::app
