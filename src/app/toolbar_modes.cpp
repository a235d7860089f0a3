/*
 * Draws the header strip and the mode banner, and holds the table of what the first six buttons do
 * to the window. HeaderStrip takes captions and pictures from that table, but a click only emits
 * the button's position; acting on it is left to the receiver. ModeBanner keeps the current
 * picture and text, and its show schedules the repaint that fits the picture to the width. Both
 * widgets have a fixed height and adapt only in width.
 */
#include "app/toolbar_modes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

#include "app/input_mode.h"
#include "app/pictures.h"

namespace fenlio::app {

namespace {
// The banner pictures' ends that keep their drawn size: the mode's icon on
// the left, the rings on the right.
constexpr int kBannerLeftEnd = 60;
constexpr int kBannerRightEnd = 150;

// Positions 2, 3 and 4 share tab 1 and differ only in mode and banner, so the tab alone does not
// identify the button. The picture name is used twice: "single" gives "tool_single" for the button
// and serves as the subject for "banner_single".
const PageSwitch kPages[] = {
    {1, "开始页面", "start", "", 0, nullptr},
    {2, "单个采集", "single", "【单个模式】 就是指定采集一个点宝贝 输入该宝贝地址即可进行采集 可以添加多个", 1,
     kModeSingle},
    {3, "列表采集", "list", "【列表模式】 就是仅仅采集某个店铺的一个分类 输入分类的网页地址即可进行采集", 1, kModeList},
    {4, "店铺采集", "shop", "【店铺模式】 就是采集整个店铺的所有宝贝 只需输入店铺的首页地址即可进行采集", 1, kModeShop},
    {5, "下载配置", "config", "可以对采集的一些信息进行设置", 2, nullptr},
    {6, "使用帮助", "help", "", 3, nullptr},
};
}  // namespace

// The result points into the static table and stays valid for the whole run. Position 7 yields
// nullptr, which the strip's constructor uses to recognise the exit button.
const PageSwitch* pageSwitchFor(int position) {
  for (const PageSwitch& p : kPages) {
    if (p.position == position) return &p;
  }
  return nullptr;
}

HeaderStrip::HeaderStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("headerStrip"));
  setFixedHeight(kHeaderHeight);
  // The logo and the buttons are laid out over the designed width only, so
  // that a wider window does not carry the toolbar away from the logo.
  content_ = new QWidget(this);
  QWidget* parentOfItems = content_;
  auto* layout = new QHBoxLayout(content_);
  layout->setContentsMargins(10, 4, 8, 4);
  layout->setSpacing(2);
  auto* logo = new QLabel(parentOfItems);
  logo->setObjectName(QStringLiteral("headerLogo"));
  logo->setPixmap(programIcon().pixmap(QSize(40, 40)));
  logo->setFixedSize(40, 40);
  auto* name = new QLabel(QStringLiteral("Fenlio\nV3.19"), parentOfItems);
  name->setStyleSheet(QStringLiteral("color: white; font-weight: bold; background: transparent;"));
  layout->addWidget(logo);
  layout->addSpacing(4);
  layout->addWidget(name);
  // The stretch takes the spare width, pushing the buttons to the right edge of content_.
  layout->addStretch();
  for (int position = 1; position <= 7; ++position) {
    const PageSwitch* page = pageSwitchFor(position);
    auto* b = new QToolButton(parentOfItems);
    b->setObjectName(QStringLiteral("toolButton%1").arg(position));
    b->setText(QString::fromUtf8(page != nullptr ? page->caption : kExitCaption));
    b->setIcon(pictureIcon(QStringLiteral("tool_") + (page != nullptr ? page->picture : "exit")));
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFixedSize(74, 66);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QToolButton { color: white; border: none; border-radius: 6px; }"
                       "QToolButton:hover { background: rgba(255,255,255,48); }"
                       "QToolButton:pressed { background: rgba(0,0,0,40); }"));
    // The position is captured by value, since the loop variable is gone by the time a click
    // arrives.
    connect(b, &QToolButton::clicked, this, [this, position] { emit positionClicked(position); });
    buttons_[static_cast<std::size_t>(position - 1)] = b;
    if (position == kExitPosition) layout->addSpacing(10);
    layout->addWidget(b);
  }
  // content_ is placed by hand in resizeEvent, so no layout passes its needs up to the strip.
  // Without this minimum the window could squeeze the buttons, which alone take 7 * 74 = 518
  // pixels.
  setMinimumWidth(content_->minimumSizeHint().width());
}

void HeaderStrip::resizeEvent(QResizeEvent* event) {
  // At a width of 1180 the content stays 703 wide and the remaining 477 pixels show only the
  // gradient; below 703 it follows the strip.
  content_->setGeometry(0, 0, std::min(width(), kDesignWidth), height());
  QWidget::resizeEvent(event);
}

QToolButton* HeaderStrip::button(int position) const {
  if (position < 1 || position > 7) return nullptr;
  return buttons_[static_cast<std::size_t>(position - 1)];
}

void HeaderStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  // A slightly deeper tone while the window is inactive shows where input goes.
  const bool active = window()->isActiveWindow();
  g.setColorAt(0, active ? QColor(0xff, 0x88, 0x1a) : QColor(0xf2, 0x86, 0x2e));
  g.setColorAt(1, active ? QColor(0xe8, 0x4a, 0x00) : QColor(0xd8, 0x5a, 0x16));
  p.fillRect(rect(), g);
}

ModeBanner::ModeBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("modeBanner"));
  setFixedHeight(kBannerHeight);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("modeBannerText"));
  text_->setStyleSheet(QStringLiteral("color: #333; background: transparent;"));
  auto* layout = new QHBoxLayout(this);
  // The left margin of 62 starts the text just past the 60-pixel icon end.
  layout->setContentsMargins(62, 0, 12, 3);
  layout->addWidget(text_);
}

// Changes the content, not the visibility: this overload hides QWidget::show() for callers holding
// a ModeBanner.
void ModeBanner::show(const QString& subject, const QString& text) {
  subject_ = subject;
  picture_ = picture(QStringLiteral("banner_") + subject, devicePixelRatioF());
  text_->setText(text);
  update();
}

QString ModeBanner::text() const { return text_->text(); }

void ModeBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without a picture for the subject the banner gets a plain fill; the label, being a child
  // widget, still paints its text on top.
  if (picture_.isNull()) {
    p.fillRect(rect(), QColor(0xff, 0xf6, 0xec));
    return;
  }
  // Widths are compared in logical pixels: a picture 1406 pixels wide with ratio 2 counts as 703.
  const qreal ratio = picture_.devicePixelRatio();
  const int drawnWidth = qRound(picture_.width() / ratio);
  // Source columns in the picture's own pixels.
  const auto columns = [&](int x, int w) { return QRectF(x * ratio, 0, w * ratio, picture_.height()); };
  // The ends give way on a narrow banner so that the middle never goes negative. A width of 703
  // gives 60, 150 and 493; a width of 100 gives 50, 50 and 0.
  const int left = std::min(kBannerLeftEnd, width() / 2);
  const int right = std::min(kBannerRightEnd, width() - left);
  const int middle = width() - left - right;
  p.drawPixmap(QRectF(0, 0, left, height()), picture_, columns(0, left));
  // Only this part is stretched: for a picture drawn 703 wide on a banner of 1180, 493 source
  // columns fill 970.
  p.drawPixmap(QRectF(left, 0, middle, height()), picture_, columns(left, drawnWidth - left - right));
  p.drawPixmap(QRectF(left + middle, 0, right, height()), picture_, columns(drawnWidth - right, right));
}

}  // namespace fenlio::app
