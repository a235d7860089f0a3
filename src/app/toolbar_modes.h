#pragma once
// The header strip with its seven picture buttons and the mode banner
// beneath it.
#include <QPixmap>
#include <QWidget>
#include <array>

class QLabel;
class QToolButton;

namespace fenlio::app {

// What a toolbar button does to the window; position 7 ("退出系统") only
// asks the exit confirmation and is not in this table.
struct PageSwitch {
  int position;            // 1-based, left to right
  const char* caption;     // the button's caption
  const char* picture;     // the button's picture and the banner's subject
  const char* bannerText;  // the banner's one-line text
  int tab;                 // the page of the main tab control
  const char* mode;        // the input mode it sets, or nullptr
};

// Position 1..6; nullptr for any other position.
const PageSwitch* pageSwitchFor(int position);

inline constexpr int kExitPosition = 7;
inline constexpr const char* kExitCaption = "退出系统";

inline constexpr int kHeaderHeight = 98;
inline constexpr int kBannerHeight = 58;
// The window's designed width: the header's buttons keep the places they
// have at this width when the window grows.
inline constexpr int kDesignWidth = 703;

class HeaderStrip : public QWidget {
  Q_OBJECT
 public:
  explicit HeaderStrip(QWidget* parent = nullptr);
  // The button at a 1-based position (1..7).
  QToolButton* button(int position) const;

 signals:
  void positionClicked(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
  std::array<QToolButton*, 7> buttons_{};
};

class ModeBanner : public QWidget {
  Q_OBJECT
 public:
  explicit ModeBanner(QWidget* parent = nullptr);
  // subject: "start", "single", "list", "shop", "config" or "help". The
  // picture's two ends keep their drawn size at any width (the icon on the
  // left, the rings on the right); the plain middle takes up the difference.
  void show(const QString& subject, const QString& text);
  QString subject() const { return subject_; }
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString subject_;
  QPixmap picture_;
  QLabel* text_;
};

}  // namespace fenlio::app
