/*
 * Shows the run log's lines in a read-only text box. The sink that attach registers turns each
 * line into a queued call, so appendLine runs on the window thread whichever thread wrote to the
 * log. The destructor detaches, so the log keeps no sink for a view that is gone.
 */
#include "app/log_view.h"

#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>

#include "base/runlog.h"

namespace fenlio::app {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setObjectName(QStringLiteral("operationLog"));
}

LogView::~LogView() { detach(); }

void LogView::attach(RunLog& log) {
  detach();
  log_ = &log;
  // The sink runs under the log's lock on the appending thread: it only
  // posts the line, never waits for the window thread.
  QPointer<LogView> self(this);
  sinkId_ = log.addSink([self](const std::string& line) {
    const QString text = QString::fromStdString(line);
    QMetaObject::invokeMethod(
        self.data(),
        [self, text] {
          if (self) self->appendLine(text);
        },
        Qt::QueuedConnection);
  });
}

void LogView::detach() {
  if (log_ != nullptr) log_->removeSink(sinkId_);
  log_ = nullptr;
  sinkId_ = 0;
}

void LogView::appendLine(const QString& line) {
  QString text = line;
  // appendPlainText starts a new paragraph itself, so one line end is cut: "a\r\nb\r\n" becomes
  // "a\nb" and shows two lines, with no blank one after.
  if (text.endsWith(QStringLiteral("\r\n")))
    text.chop(2);
  else if (text.endsWith(QLatin1Char('\n')))
    text.chop(1);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  appendPlainText(text);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace fenlio::app
