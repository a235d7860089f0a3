#include "app/splash.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>

#include "app/pictures.h"

namespace fenlio::app {

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(460, 334);
  setWindowTitle(QString());
  setAutoFillBackground(true);
  picture_ = new QLabel(this);
  picture_->setGeometry(0, 0, 460, 280);
  picture_->setPixmap(picture(QStringLiteral("splash"), devicePixelRatioF()));
  status_ = new QLabel(this);
  status_->setGeometry(70, 285, 320, 16);
  progress_ = new QProgressBar(this);
  progress_->setGeometry(16, 304, 427, 24);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
}

void SplashWindow::showEvent(QShowEvent* event) {
  qApp->installEventFilter(this);
  QWidget::showEvent(event);
}

void SplashWindow::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QWidget::hideEvent(event);
}

bool SplashWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched != this && qobject_cast<QDialog*>(watched) != nullptr) close();
  return QWidget::eventFilter(watched, event);
}

void SplashWindow::setStatus(const QString& text) {
  status_->setText(text);
  status_->repaint();
}

void SplashWindow::setProgress(int value) {
  progress_->setValue(value);
  progress_->repaint();
}

QString SplashWindow::status() const { return status_->text(); }
int SplashWindow::progress() const { return progress_->value(); }

}  // namespace fenlio::app
