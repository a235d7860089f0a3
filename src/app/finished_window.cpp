#include "app/finished_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 18, 24, 16);
  layout->addWidget(heading);
  auto* lines = new QVBoxLayout;
  lines->setContentsMargins(24, 6, 0, 6);
  for (QLabel* l : {total_, copied_, failed_, banned_, pictures_, journal_}) lines->addWidget(l);
  layout->addLayout(lines);
  layout->addWidget(allowance_);
  layout->addWidget(help_);
  setMinimumWidth(260);
}

}  // namespace fenlio::app
