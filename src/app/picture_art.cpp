/*
 * Draws the program's pictures in code: toolbar glyphs, mode banners, the splash, the exit
 * question and the program icon. drawPicture takes a name, lets pictureSize decide whether it
 * exists and how large it is, then passes a transparent image to the matching painter. The glyph
 * functions all draw in a 32x32 square, and the larger pictures place them by translating and
 * scaling. Painters work in unscaled units, because the image carries its scale as device pixel
 * ratio.
 */
#include "app/picture_art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace fenlio::app::art {
namespace {

const QColor kOrange(0xff, 0x6a, 0x00);
const QColor kDeepOrange(0xe0, 0x3c, 0x00);
const QColor kCream(0xff, 0xf6, 0xec);

// Toolbar glyphs: white line art on a transparent 32x32 square, so that they
// read on the orange header strip.
void strokeStyle(QPainter& p, const QColor& color, qreal width) {
  QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // The brush is left empty, so a glyph sets it again for each part that is to be filled.
  p.setBrush(Qt::NoBrush);
}

void glyphHouse(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.4);
  QPainterPath roof;
  roof.moveTo(4, 15);
  roof.lineTo(16, 5);
  roof.lineTo(28, 15);
  p.drawPath(roof);
  p.drawRect(QRectF(8, 14, 16, 13));
  p.setBrush(c);
  p.drawRect(QRectF(14, 19, 4, 8));
}

void glyphTag(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.4);
  QPainterPath tag;
  tag.moveTo(5, 5);
  tag.lineTo(16, 5);
  tag.lineTo(28, 17);
  tag.lineTo(17, 28);
  tag.lineTo(5, 16);
  tag.closeSubpath();
  p.drawPath(tag);
  p.setBrush(c);
  p.drawEllipse(QPointF(10.5, 10.5), 2.2, 2.2);
}

void glyphList(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.4);
  for (int i = 0; i < 3; ++i) {
    // Rows fall at y = 8, 16 and 24, which centres the three in the square.
    const qreal y = 8 + i * 8;
    p.setBrush(c);
    p.drawEllipse(QPointF(6.5, y), 1.8, 1.8);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(12, y), QPointF(27, y));
  }
}

void glyphShop(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.2);
  // Awning with scallops, then the shop front and its door.
  p.drawLine(QPointF(5, 6), QPointF(27, 6));
  QPainterPath awning;
  awning.moveTo(4, 6);
  awning.lineTo(3, 12);
  // Each arc starts at its left end and runs through the bottom to its right end, so the scallops
  // hang down to y = 15. Four of 6.5 units span x = 3 to 29, the first starting where the line
  // above ended, at (3, 12).
  for (int i = 0; i < 4; ++i) awning.arcTo(QRectF(3 + i * 6.5, 9, 6.5, 6), 180, 180);
  awning.lineTo(28, 6);
  p.drawPath(awning);
  p.drawLine(QPointF(6, 15), QPointF(6, 27));
  p.drawLine(QPointF(26, 15), QPointF(26, 27));
  p.drawLine(QPointF(4, 27), QPointF(28, 27));
  p.drawRect(QRectF(12, 19, 8, 8));
}

void glyphGear(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.2);
  QPainterPath gear;
  const QPointF centre(16, 16);
  const int teeth = 8;
  for (int i = 0; i < teeth * 2; ++i) {
    // Sixteen steps of 22.5 degrees alternate between radius 12.5 for a tooth and 9.5 for a gap.
    // Starting half a step back, at -11.25 degrees, centres the first tooth on the x axis.
    const qreal a0 = (i * M_PI) / teeth - M_PI / (teeth * 2);
    const qreal a1 = a0 + M_PI / teeth;
    const qreal r = (i % 2 == 0) ? 12.5 : 9.5;
    const QPointF p0 = centre + QPointF(r * qCos(a0), r * qSin(a0));
    const QPointF p1 = centre + QPointF(r * qCos(a1), r * qSin(a1));
    if (i == 0)
      gear.moveTo(p0);
    else
      gear.lineTo(p0);
    gear.lineTo(p1);
  }
  gear.closeSubpath();
  p.drawPath(gear);
  p.drawEllipse(centre, 4, 4);
}

void glyphHelp(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.4);
  p.drawEllipse(QPointF(16, 16), 12, 12);
  QPainterPath q;
  q.moveTo(11.5, 12.5);
  q.cubicTo(11.5, 7, 20.5, 7, 20.5, 12.5);
  q.cubicTo(20.5, 16, 16, 16, 16, 19.5);
  p.drawPath(q);
  p.setBrush(c);
  // Without a pen the dot keeps its radius of 1.8; the outline would add 1.2 all round.
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(16, 23.5), 1.8, 1.8);
}

void glyphPower(QPainter& p, const QColor& c) {
  strokeStyle(p, c, 2.6);
  // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise. From 60
  // degrees, 300 clockwise ends at 120, leaving a gap at the top for the vertical line.
  p.drawArc(QRectF(5, 6, 22, 22), 60 * 16, -300 * 16);
  p.drawLine(QPointF(16, 3.5), QPointF(16, 15));
}

using Glyph = void (*)(QPainter&, const QColor&);

Glyph glyphFor(const QString& subject) {
  if (subject == "start") return glyphHouse;
  if (subject == "single") return glyphTag;
  if (subject == "list") return glyphList;
  if (subject == "shop") return glyphShop;
  if (subject == "config") return glyphGear;
  if (subject == "help") return glyphHelp;
  if (subject == "exit") return glyphPower;
  // pictureSize relies on this null to reject unknown names, and the painters call the result
  // unchecked. A new subject therefore needs its glyph here first.
  return nullptr;
}

QColor bannerHue(const QString& subject) {
  if (subject == "single") return QColor(0x2f, 0x80, 0xd1);
  if (subject == "list") return QColor(0x2e, 0x9d, 0x5b);
  if (subject == "shop") return QColor(0x8a, 0x4f, 0xc4);
  if (subject == "config") return QColor(0x1f, 0x95, 0x98);
  if (subject == "help") return QColor(0x5b, 0x6b, 0x85);
  // "start" has no entry above and takes this orange.
  return kOrange;
}

QImage blank(QSize size, int scale) {
  QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it must be cleared before anything is blended onto
  // it.
  img.fill(Qt::transparent);
  // With scale 2, a 32x32 picture has 64x64 pixels, yet a painter on it still uses coordinates
  // from 0 to 32.
  img.setDevicePixelRatio(scale);
  return img;
}

void drawTool(QImage& img, const QString& subject) {
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // A soft shadow first keeps the white glyph readable on light parts of the strip.
  p.translate(0.8, 0.8);
  glyphFor(subject)(p, QColor(0x80, 0x30, 0x00, 110));
  p.translate(-0.8, -0.8);
  glyphFor(subject)(p, Qt::white);
}

void drawBanner(QImage& img, const QString& subject) {
  const QColor hue = bannerHue(subject);
  // Back to unscaled units: 1406x116 pixels at ratio 2 give 703x58.
  const QSizeF size = QSizeF(img.size()) / img.devicePixelRatio();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, size.width(), 0);
  g.setColorAt(0, hue.lighter(185));
  g.setColorAt(0.55, kCream);
  g.setColorAt(1, hue.lighter(175));
  p.fillRect(QRectF(QPointF(0, 0), size), g);
  // A band at the bottom joins the banner to the tabs beneath it.
  p.fillRect(QRectF(0, size.height() - 3, size.width(), 3), hue);
  // The page's emblem in a disc on the left; the banner text starts after it.
  p.setPen(Qt::NoPen);
  p.setBrush(hue);
  p.drawEllipse(QPointF(30, size.height() / 2 - 1), 20, 20);
  p.save();
  // At 0.75 the glyph is 24 units wide, so going back 12 from x = 30 centres it in the disc.
  // Vertically, 13 is those 12 plus the disc's own offset of 1.
  p.translate(30 - 12, size.height() / 2 - 13);
  p.scale(0.75, 0.75);
  glyphFor(subject)(p, Qt::white);
  // Restoring drops the shift and scale, which would otherwise move and shrink the rings.
  p.restore();
  // Faint rings on the right give the strip some depth without drawing the eye.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 4; ++i) {
    QColor ring = hue;
    // Alpha falls 40, 32, 24, 16 while the radius grows 18, 34, 50, 66, so the rings fade
    // outwards. More than five rings would take the alpha below zero.
    ring.setAlpha(40 - i * 8);
    p.setPen(QPen(ring, 6));
    p.drawEllipse(QPointF(size.width() - 60, size.height() / 2), 18.0 + i * 16, 18.0 + i * 16);
  }
}

void drawSplash(QImage& img) {
  const QSizeF size = QSizeF(img.size()) / img.devicePixelRatio();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient g(0, 0, size.width(), size.height());
  g.setColorAt(0, QColor(0xff, 0x8a, 0x1e));
  g.setColorAt(1, kDeepOrange);
  p.fillRect(QRectF(QPointF(0, 0), size), g);
  // Light circles in the background.
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 5; ++i) {
    p.setBrush(QColor(255, 255, 255, 18 + i * 4));
    // The circles shrink from radius 70 to 34 as they move right and down, and each is a little
    // more opaque than the one before.
    p.drawEllipse(QPointF(360 + i * 18, 40 + i * 30), 70.0 - i * 9, 70.0 - i * 9);
  }
  // The emblem: a white rounded square with the tag glyph in orange.
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(36, 70, 96, 96), 22, 22);
  p.save();
  p.translate(44, 78);
  // The 32-unit glyph becomes 80 units wide, which leaves a margin of 8 on each side of the
  // 96-unit square.
  p.scale(2.5, 2.5);
  glyphTag(p, kOrange);
  p.restore();
  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(40);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRectF(150, 78, 300, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Fenlio"));
  QFont version(QStringLiteral("DejaVu Sans"));
  version.setPixelSize(18);
  p.setFont(version);
  p.drawText(QRectF(152, 124, 300, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("V3.19"));
  QFont line(QStringLiteral("WenQuanYi Micro Hei"));
  line.setPixelSize(16);
  p.setFont(line);
  p.drawText(QRectF(36, 196, 400, 26), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("宝贝采集 · 淘宝助理数据包生成"));
  p.setPen(QColor(255, 255, 255, 170));
  line.setPixelSize(12);
  // The painter holds its own copy of the font, so the smaller size takes effect only when the
  // font is set again.
  p.setFont(line);
  p.drawText(QRectF(36, 226, 400, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("单品 · 列表 · 店铺，一键生成 4.X / 5.X 数据包"));
}

void drawExitQuestion(QImage& img) {
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(QPointF(20, 18), 26);
  g.setColorAt(0, QColor(0xff, 0x9a, 0x3c));
  g.setColorAt(1, kDeepOrange);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(24, 24), 22, 22);
  // Centres the 32-unit glyph in the 48-unit picture: (48 - 32) / 2 = 8.
  p.translate(8, 8);
  glyphPower(p, Qt::white);
}

}  // namespace

QStringList pictureNames() {
  QStringList names;
  // Every name listed here needs a size in pictureSize, or drawPicture returns a null image for
  // it.
  for (const char* s : {"start", "single", "list", "shop", "config", "help", "exit"})
    names << QStringLiteral("tool_") + s;
  for (const char* s : {"start", "single", "list", "shop", "config", "help"}) names << QStringLiteral("banner_") + s;
  names << QStringLiteral("splash") << QStringLiteral("exit_question");
  return names;
}

QSize pictureSize(const QString& name) {
  if (name.startsWith("tool_") && glyphFor(name.mid(5)) != nullptr) return {32, 32};
  // "exit" has a glyph, so the banner of that name must be excluded explicitly.
  if (name.startsWith("banner_") && glyphFor(name.mid(7)) != nullptr && name != "banner_exit") return {703, 58};
  if (name == "splash") return {460, 280};
  if (name == "exit_question") return {48, 48};
  // A default QSize counts as empty, which is how drawPicture recognises an unknown name.
  return {};
}

QImage drawPicture(const QString& name, int scale) {
  const QSize size = pictureSize(name);
  if (size.isEmpty() || scale < 1) return {};
  QImage img = blank(size, scale);
  if (name.startsWith("tool_"))
    drawTool(img, name.mid(5));
  else if (name.startsWith("banner_"))
    drawBanner(img, name.mid(7));
  else if (name == "splash")
    drawSplash(img);
  else
    drawExitQuestion(img);
  return img;
}

QList<int> programIconSizes() { return {16, 24, 32, 48, 64, 128, 256}; }

QImage drawProgramIcon(int pixels) {
  QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Everything below is laid out on a 32-unit square, whatever the pixel size; at 16 pixels the
  // factor is 0.5.
  p.scale(pixels / 32.0, pixels / 32.0);
  QLinearGradient g(0, 0, 32, 32);
  g.setColorAt(0, QColor(0xff, 0x8a, 0x1e));
  g.setColorAt(1, kDeepOrange);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  p.translate(2, 2);
  // Shrunk to 28 units and shifted by 2, the glyph's square covers 2 to 30, one unit inside the
  // tile on every side.
  p.scale(28.0 / 32.0, 28.0 / 32.0);
  glyphTag(p, Qt::white);
  return img;
}

}  // namespace fenlio::app::art
