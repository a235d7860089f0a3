#pragma once
// The operation log "操作记录": read-only, append-only, always showing its
// last line. Lines come from RunLog on any thread and are posted here.
#include <QPlainTextEdit>

namespace fenlio {
class RunLog;
}

namespace fenlio::app {

class LogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogView(QWidget* parent = nullptr);
  ~LogView() override;

  // Shows every line appended to the log from now on. One log at a time.
  void attach(RunLog& log);
  void detach();

  // Appends one line on the window thread (the CR LF of the message is the line end).
  void appendLine(const QString& line);

 private:
  RunLog* log_ = nullptr;
  int sinkId_ = 0;
};

}  // namespace fenlio::app
