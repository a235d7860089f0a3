#include "app/finished_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fenlio::app {

FinishedWindow::FinishedWindow(int total, int copied, int failed, const QString& failedHelpPage, UrlOpener opener,
                               QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("复制完成！"));
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* heading = new QLabel(QStringLiteral("复制已经完成："), this);
  total_ = new QLabel(QStringLiteral("下载总数： %1").arg(total), this);
  copied_ = new QLabel(QStringLiteral("成功下载： %1").arg(copied), this);
  failed_ = new QLabel(QStringLiteral("下载失败： %1").arg(failed), this);
  help_ = new QPushButton(QStringLiteral("点击查看为什么会失败！"), this);
  help_->setVisible(failed != 0);
  connect(help_, &QPushButton::clicked, this, [failedHelpPage, opener] { openWebAddress(failedHelpPage, opener); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 18, 24, 16);
  layout->addWidget(heading);
  auto* totals = new QVBoxLayout;
  totals->setContentsMargins(24, 6, 0, 6);
  for (QLabel* l : {total_, copied_, failed_}) totals->addWidget(l);
  layout->addLayout(totals);
  layout->addWidget(help_);
  setMinimumWidth(260);
}

}  // namespace fenlio::app
