#pragma once
// Edits typed key by key are checked once the typing pauses. A check reads
// the whole page (every line of the word lists), so one on every key of a
// long entry costs far more than the key itself; a paste, a load or any
// other change is still checked at once.
//
//   auto* e = new TypedEdit<QPlainTextEdit>(parent);
//   connect(e, &QPlainTextEdit::textChanged, this, [this, e] { pause_.changed(e->typing()); });
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>
#include <functional>

namespace fenlio::app {

// A line or text edit that knows whether the change it reports comes from a
// key pressed in it or an input method's text.
template <class Edit>
class TypedEdit : public Edit {
 public:
  using Edit::Edit;
  bool typing() const { return typing_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    typing_ = true;
    Edit::keyPressEvent(event);
    typing_ = false;
  }
  void inputMethodEvent(QInputMethodEvent* event) override {
    typing_ = true;
    Edit::inputMethodEvent(event);
    typing_ = false;
  }

 private:
  bool typing_ = false;
};

// Runs `check` after a change: at once, or when typing has paused for
// kTypingPause ms (each key starts the wait again).
class TypingPause : public QObject {
 public:
  TypingPause(std::function<void()> check, QObject* parent);

  void changed(bool typing);
  // A check still waiting runs now: before a save, a run or a read of what
  // the check found.
  void settle();
  // The check ran for another reason: nothing is waiting any more.
  void stop() { timer_.stop(); }
  bool waiting() const { return timer_.isActive(); }

 private:
  QTimer timer_;
  std::function<void()> check_;
};

inline constexpr int kTypingPause = 250;

}  // namespace fenlio::app
