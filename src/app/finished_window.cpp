#include "app/finished_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/shown_path.h"

namespace fenlio::app {

FinishedWindow::FinishedWindow(const RunTotals& totals, const QString& failedHelpPage, UrlOpener opener,
                               QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("finishedWindow"));
  setWindowTitle(QStringLiteral("复制完成！"));
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* heading = new QLabel(QStringLiteral("复制已经完成："), this);
  total_ = new QLabel(QStringLiteral("下载总数： %1").arg(totals.total), this);
  copied_ = new QLabel(QStringLiteral("成功下载： %1").arg(totals.copied), this);
  // Banned items did not fail: they are counted on a line of their own.
  const int failed = totals.failed - totals.banned;
  failed_ = new QLabel(QStringLiteral("下载失败： %1").arg(failed), this);
  banned_ = new QLabel(QStringLiteral("屏蔽：%1").arg(totals.banned), this);
  banned_->setVisible(totals.banned != 0);
  journal_ = new QLabel(QStringLiteral("其中取自上次没有完成的运行： %1").arg(totals.fromJournal), this);
  journal_->setVisible(totals.fromJournal != 0);
  failedPictures_ = totals.failedPictures;
  pictures_ = new QLabel(QStringLiteral("图片下载失败： %1").arg(totals.failedPictures), this);
  pictures_->setVisible(totals.failedPictures != 0);
  allowance_ = new QLabel(totals.allowanceSpent, this);
  allowance_->setObjectName(QStringLiteral("allowanceSpent"));
  allowance_->setVisible(!totals.allowanceSpent.isEmpty());
  help_ = new QPushButton(QStringLiteral("点击查看为什么会失败！"), this);
  help_->setObjectName(QStringLiteral("failedHelp"));
  help_->setVisible(failed != 0);
  connect(help_, &QPushButton::clicked, this, [this, failedHelpPage, opener] {
    const OpenResult result = openWebAddress(failedHelpPage, opener);
    if (result != OpenResult::Opened) emit openFailed(result, failedHelpPage);
  });

  check_ = new QLabel(QStringLiteral("检查提示：%1").arg(totals.checkFindings), this);
  report_ = new QPushButton(QStringLiteral("查看报告"), this);
  report_->setObjectName(QStringLiteral("openReport"));
  report_->setEnabled(!totals.reportPath.isEmpty());
  connect(report_, &QPushButton::clicked, this, [this, path = totals.reportPath, opener] {
    if (!opener(QUrl::fromLocalFile(path))) emit openFailed(OpenResult::NoProgram, shownPath(path));
  });
  repair_ = new QPushButton(QStringLiteral("重新下载失败的图片"), this);
  repair_->setObjectName(QStringLiteral("repairPictures"));
  repair_->setEnabled(totals.failedPictures != 0);
  connect(repair_, &QPushButton::clicked, this, [this] {
    repair_->setEnabled(false);
    repairResult_->setText(QStringLiteral("正在重新下载图片..."));
    repairResult_->setVisible(true);
    emit repairRequested();
  });
  repairResult_ = new QLabel(this);
  repairResult_->setObjectName(QStringLiteral("repairResult"));
  repairResult_->setVisible(false);
  repairResult_->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 18, 24, 16);
  layout->addWidget(heading);
  auto* lines = new QVBoxLayout;
  lines->setContentsMargins(24, 6, 0, 6);
  for (QLabel* l : {total_, copied_, failed_, banned_, pictures_, journal_, check_}) lines->addWidget(l);
  layout->addLayout(lines);
  layout->addWidget(allowance_);
  layout->addWidget(help_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(report_);
  buttons->addWidget(repair_);
  layout->addLayout(buttons);
  layout->addWidget(repairResult_);
  setMinimumWidth(260);
}

void FinishedWindow::repairFinished(const QString& summary, int stillFailed, int fetched) {
  QString text = summary;
  if (stillFailed >= 0) {
    // Pictures the repair has no record of (those of items taken from a
    // journal that kept only their number, files gone after they were
    // written) were not tried: they still count as failed.
    const int untried = std::max(0, failedPictures_ - fetched - stillFailed);
    if (untried > 0) {
      text += QStringLiteral("\n另有 %1 张失败的图片没有可以重新下载的记录（取自上次没有完成的运行的宝贝，或写好后又不在的图片），"
                             "仍是失败的，原因见操作记录")
                  .arg(untried);
    }
    failedPictures_ = stillFailed + untried;
    pictures_->setText(QStringLiteral("图片下载失败： %1").arg(failedPictures_));
  }
  repairResult_->setText(text);
  repairResult_->setVisible(true);
  // The window grows to the new line instead of squeezing the totals.
  adjustSize();
  // A refusal (-1) leaves the count as it was; the button may be tried again.
  repair_->setEnabled(stillFailed != 0);
}

}  // namespace fenlio::app
