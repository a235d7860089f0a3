#include "app/rules_tab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <initializer_list>
#include <tuple>

#include "app/problem_line.h"
#include "app/typed_edit.h"
#include "base/inifile.h"
#include "base/text.h"
#include "rules/preview.h"
#include "rules/rules.h"

namespace fenlio::app {

namespace {

// The same colour as the style sheet in mark(); table cells need it as a brush.
const QColor kBad(0xff, 0xd6, 0xd6);
const char* const kArrow = "=>";

// The order is shared by the table's headers, the list tierCells() returns and the texts in
// setTierRow(), so all of them must change together. TierColumns is the count.
enum TierColumn { From, To, Multiply, Add, TierColumns };

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

TypedEdit<QLineEdit>* box(QWidget* parent, int width) {
  auto* e = new TypedEdit<QLineEdit>(parent);
  e->setFixedWidth(width);
  return e;
}

TypedEdit<QPlainTextEdit>* listBox(QWidget* parent, const QString& placeholder) {
  auto* e = new TypedEdit<QPlainTextEdit>(parent);
  e->setPlaceholderText(placeholder);
  e->setLineWrapMode(QPlainTextEdit::NoWrap);
  return e;
}

void mark(QWidget* w, const QString& why) {
  // A style sheet set again polishes the box anew and lays out its whole text.
  const QString sheet = why.isEmpty() ? QString() : QStringLiteral("background: #ffd6d6;");
  if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
  // A reason quotes the entry, which may be very long.
  w->setToolTip(shortProblem(why));
}

// A cell that has no item reads as empty, so callers need no null test.
QString cell(const QTableWidget* t, int row, int column) {
  const QTableWidgetItem* item = t->item(row, column);
  return item == nullptr ? QString() : item->text().trimmed();
}

// The lines of a list box that hold something.
std::vector<std::string> lines(const QPlainTextEdit* e) {
  // Trimming only decides whether a line is blank; a line that is kept retains its leading and
  // trailing spaces, apart from a final carriage return.
  std::vector<std::string> out;
  for (QString line : e->toPlainText().split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (!line.trimmed().isEmpty()) out.push_back(line.toStdString());
  }
  return out;
}

// An entry options.ini cannot read back whole: the reader stops at its
// value limit, inside a character. Names the list and the box's line.
QString tooLong(const QString& list, int line, const std::string& utf8) {
  const std::size_t bytes = text::utf8ToGbk(utf8).size();
  if (bytes < IniFile::kValueLimit) return {};
  return QStringLiteral("%1第 %2 行太长：%3 字节，一行最多 %4 字节")
      .arg(list)
      .arg(line)
      .arg(bytes)
      .arg(IniFile::kValueLimit - 1);
}

QString firstTooLong(const QPlainTextEdit* e, const QString& list, bool pairs) {
  int n = 0;
  for (QString line : e->toPlainText().split(QLatin1Char('\n'))) {
    ++n;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const std::string s = line.toStdString();
    // A pair is stored as two values, each under the limit on its own.
    const std::size_t arrow = pairs ? s.find(kArrow) : std::string::npos;
    const std::string parts[2] = {arrow == std::string::npos ? s : s.substr(0, arrow),
                                  arrow == std::string::npos ? std::string() : s.substr(arrow + 2)};
    for (const std::string& part : parts) {
      if (QString why = tooLong(list, n, part); !why.isEmpty()) return why;
    }
  }
  return {};
}

QString joinLines(const std::vector<std::string>& words) {
  QStringList out;
  for (const std::string& w : words) out << fromStd(w);
  return out.join(QLatin1Char('\n'));
}

// "FROM-TO:*M+A" split into its four cells; nothing is checked here.
QStringList tierCells(const QString& tier) {
  // "0-100:*1.2+5" splits at the colon into "0-100" and "*1.2+5", and ends as "0", "100", "1.2",
  // "+5". "100-:-5" gives "100", "", "", "-5". A missing part becomes an empty cell, so the list
  // has four entries for any input and showRules() can index it freely.
  const int colon = tier.indexOf(QLatin1Char(':'));
  const QString range = colon < 0 ? tier : tier.left(colon);
  QString action = colon < 0 ? QString() : tier.mid(colon + 1);
  const int dash = range.indexOf(QLatin1Char('-'));
  QString multiply;
  if (action.startsWith(QLatin1Char('*'))) {
    // Starts after the '*' and stops at the sign, which stays in `action` so that the last cell
    // shows "+5" or "-5".
    int end = 1;
    while (end < action.size() && action[end] != QLatin1Char('+') && action[end] != QLatin1Char('-')) ++end;
    multiply = action.mid(1, end - 1);
    action = action.mid(end);
  }
  return {dash < 0 ? range : range.left(dash), dash < 0 ? QString() : range.mid(dash + 1), multiply, action};
}

}  // namespace

RulesTab::RulesTab(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("rulesTab"));
  pause_ = new TypingPause([this] { check(); }, this);
  problemLine_ = new ProblemLine(this);
  problemLine_->setObjectName(QStringLiteral("ruleProblems"));

  preview_ = new QTableWidget(0, 5, this);
  preview_->setObjectName(QStringLiteral("rulePreview"));
  preview_->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("原价"), QStringLiteral("规则后价格"),
                                       QStringLiteral("名称"), QStringLiteral("规则后名称")});
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->verticalHeader()->setVisible(false);
  preview_->verticalHeader()->setDefaultSectionSize(20);
  preview_->horizontalHeader()->setStretchLastSection(true);
  for (int c : {0, 1, 2}) preview_->setColumnWidth(c, c == 0 ? 110 : 80);
  preview_->setColumnWidth(3, 220);

  auto* top = new QHBoxLayout;
  top->addWidget(buildPriceGroup(), 3);
  top->addWidget(buildWordGroup(), 4);
  auto* previewGroup = new QGroupBox(QStringLiteral("预览（当前宝贝列表，不联网）"), this);
  auto* pl = new QVBoxLayout(previewGroup);
  pl->setContentsMargins(6, 4, 6, 6);
  pl->addWidget(preview_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(4);
  layout->addLayout(top, 3);
  layout->addWidget(problemLine_);
  save_ = new QPushButton(QStringLiteral("保存配置"), previewGroup);
  save_->setObjectName(QStringLiteral("saveRules"));
  save_->setFixedWidth(110);
  pl->addWidget(save_, 0, Qt::AlignRight);
  layout->addWidget(previewGroup, 2);
  check();
}

QWidget* RulesTab::buildPriceGroup() {
  auto* g = new QGroupBox(QStringLiteral("价格规则"), this);
  on_ = new QCheckBox(QStringLiteral("启用价格规则（代替“价格调整”的百分比）"), g);
  tiers_ = new QTableWidget(0, TierColumns, g);
  tiers_->setObjectName(QStringLiteral("priceTiers"));
  tiers_->setHorizontalHeaderLabels(
      {QStringLiteral("从（含）"), QStringLiteral("到（不含）"), QStringLiteral("乘以"), QStringLiteral("加减")});
  tiers_->horizontalHeaderItem(To)->setToolTip(QStringLiteral("空着表示以上所有价格"));
  tiers_->horizontalHeaderItem(Add)->setToolTip(QStringLiteral("+5 加五元，-5 减五元"));
  tiers_->verticalHeader()->setDefaultSectionSize(20);
  tiers_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  addTier_ = new QPushButton(QStringLiteral("添加"), g);
  removeTier_ = new QPushButton(QStringLiteral("删除"), g);
  TypedEdit<QLineEdit>* const boxes[] = {box(g, 40), box(g, 40), box(g, 70)};
  ending_ = boxes[0];
  decimals_ = boxes[1];
  minimum_ = boxes[2];
  ending_->setPlaceholderText(QStringLiteral("99"));
  decimals_->setToolTip(
      QStringLiteral("空着：价格按算出的数写，末尾的 0 不写（75、38.5）；填 2：写两位小数（75.00、38.50）"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(addTier_);
  buttons->addWidget(removeTier_);
  buttons->addStretch();
  auto* shape = new QHBoxLayout;
  shape->addWidget(new QLabel(QStringLiteral("尾数 ."), g));
  shape->addWidget(ending_);
  shape->addWidget(new QLabel(QStringLiteral("保留小数位"), g));
  shape->addWidget(decimals_);
  shape->addWidget(new QLabel(QStringLiteral("最低价"), g));
  shape->addWidget(minimum_);
  shape->addStretch();
  auto* l = new QVBoxLayout(g);
  l->setContentsMargins(8, 4, 8, 6);
  l->setSpacing(4);
  l->addWidget(on_);
  l->addWidget(tiers_, 1);
  l->addLayout(buttons);
  l->addLayout(shape);

  connect(addTier_, &QPushButton::clicked, this, [this] {
    const int row = tiers_->rowCount();
    tiers_->insertRow(row);
    setTierRow(row, {}, {}, {}, {});
    tiers_->setCurrentCell(row, From);
    check();
  });
  connect(removeTier_, &QPushButton::clicked, this, [this] {
    const int row = tiers_->currentRow();
    if (row < 0) return;
    tiers_->removeRow(row);
    check();
  });
  connect(tiers_, &QTableWidget::cellChanged, this, [this] { check(); });
  connect(on_, &QCheckBox::toggled, this, [this] { check(); });
  for (TypedEdit<QLineEdit>* e : boxes) {
    connect(e, &QLineEdit::textChanged, this, [this, e] { pause_->changed(e->typing()); });
  }
  return g;
}

QWidget* RulesTab::buildWordGroup() {
  auto* g = new QGroupBox(QStringLiteral("文字规则（标题和描述）"), this);
  TypedEdit<QPlainTextEdit>* const lists[] = {listBox(g, QStringLiteral("旧词=>新词")),
                                              listBox(g, QStringLiteral("删除的词")),
                                              listBox(g, QStringLiteral("含有就不复制"))};
  replaceList_ = lists[0];
  deleteList_ = lists[1];
  bannedList_ = lists[2];
  replaceList_->setObjectName(QStringLiteral("replaceWords"));
  deleteList_->setObjectName(QStringLiteral("deleteWords"));
  bannedList_->setObjectName(QStringLiteral("bannedWords"));
  auto* l = new QHBoxLayout(g);
  l->setContentsMargins(8, 4, 8, 6);
  const QString captions[] = {QStringLiteral("替换（一行一对）"), QStringLiteral("删除（一行一个）"),
                              QStringLiteral("屏蔽（一行一个）")};
  for (int i = 0; i < 3; ++i) {
    TypedEdit<QPlainTextEdit>* edit = lists[i];
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(captions[i], g));
    column->addWidget(edit, 1);
    l->addLayout(column, edit == replaceList_ ? 3 : 2);
    connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] { pause_->changed(edit->typing()); });
  }
  return g;
}

void RulesTab::setTierRow(int row, const QString& from, const QString& to, const QString& mul, const QString& add) {
  // Each setItem() would emit cellChanged and check a half-filled row. The earlier state is put
  // back rather than plain false, so a caller's own block survives.
  const bool was = tiers_->blockSignals(true);
  const QString texts[TierColumns] = {from, to, mul, add};
  for (int c = 0; c < TierColumns; ++c) tiers_->setItem(row, c, new QTableWidgetItem(texts[c]));
  tiers_->blockSignals(was);
}

void RulesTab::showRules(const RuleSettings& r) {
  // The setters below emit change signals, and a check in between would judge a mix of old and new
  // values. The single check() at the end covers them all and also emits edited().
  showing_ = true;
  on_->setChecked(r.priceRuleOn);
  // Drops the tiers shown before; the loop then appends one row for each stored tier.
  tiers_->setRowCount(0);
  for (const std::string& tier : rules::splitTiers(r.tiers)) {
    const QStringList c = tierCells(fromStd(tier));
    const int row = tiers_->rowCount();
    tiers_->insertRow(row);
    setTierRow(row, c[From], c[To], c[Multiply], c[Add]);
  }
  ending_->setText(fromStd(r.ending));
  decimals_->setText(fromStd(r.decimals));
  minimum_->setText(fromStd(r.minimum));
  QStringList pairs;
  for (const auto& [from, to] : r.replacements) pairs << fromStd(from) + QLatin1String(kArrow) + fromStd(to);
  replaceList_->setPlainText(pairs.join(QLatin1Char('\n')));
  deleteList_->setPlainText(joinLines(r.deletions));
  bannedList_->setPlainText(joinLines(r.banned));
  showing_ = false;
  check();
}

bool RulesTab::priceRuleOn() const { return on_->isChecked(); }

// The reverse of showRules(). It validates nothing: faulty text is passed on as typed, so that
// check() can have it reported.
RuleSettings RulesTab::rules() const {
  RuleSettings r;
  r.priceRuleOn = on_->isChecked();
  QStringList tiers;
  for (int row = 0; row < tiers_->rowCount(); ++row) {
    const QString from = cell(tiers_, row, From), to = cell(tiers_, row, To);
    const QString mul = cell(tiers_, row, Multiply), add = cell(tiers_, row, Add);
    // Only a wholly blank row is skipped. One with just "50" in the first cell becomes "50-:" and
    // reaches the parser.
    if (from.isEmpty() && to.isEmpty() && mul.isEmpty() && add.isEmpty()) continue;
    QString t = from + QLatin1Char('-') + to + QLatin1Char(':');
    if (!mul.isEmpty()) t += QLatin1Char('*') + mul;
    // An unsigned amount counts as an addition: cells 0, 100, 1.2 and 5 give "0-100:*1.2+5", and
    // -5 in the last gives "0-100:*1.2-5".
    if (!add.isEmpty())
      t += (add.startsWith(QLatin1Char('-')) || add.startsWith(QLatin1Char('+')) ? add : QLatin1Char('+') + add);
    tiers << t;
  }
  r.tiers = tiers.join(QLatin1Char(';')).toStdString();
  r.ending = ending_->text().trimmed().toStdString();
  r.decimals = decimals_->text().trimmed().toStdString();
  r.minimum = minimum_->text().trimmed().toStdString();
  for (const std::string& line : lines(replaceList_)) {
    // Splits at the first arrow, so "a=>b=>c" replaces "a" with "b=>c". The 2 added below is the
    // length of kArrow.
    const std::size_t arrow = line.find(kArrow);
    // A line without the arrow is kept whole as its old word, so the check
    // below reports it instead of it being lost.
    r.replacements.emplace_back(arrow == std::string::npos ? line : line.substr(0, arrow),
                                arrow == std::string::npos ? std::string() : line.substr(arrow + 2));
  }
  r.deletions = lines(deleteList_);
  r.banned = lines(bannedList_);
  return r;
}

void RulesTab::settle() { pause_->settle(); }

void RulesTab::check() {
  if (showing_) return;
  pause_->stop();
  problems_.clear();
  const RuleSettings r = rules();

  // The replacement list's own form, which the rules cannot see.
  QString replaceWhy;
  int n = 0;
  for (const std::string& line : lines(replaceList_)) {
    ++n;
    const std::size_t arrow = line.find(kArrow);
    if (arrow == std::string::npos || arrow == 0) {
      replaceWhy = QStringLiteral("替换第 %1 行“%2”要写成“旧词=>新词”").arg(n).arg(fromStd(line));
      problems_ << replaceWhy;
      break;
    }
  }

  // Entries the settings file could not read back whole.
  QString longWhy[3];
  const std::tuple<QPlainTextEdit*, QString, bool> listBoxes[3] = {
      {replaceList_, QStringLiteral("替换"), true},
      {deleteList_, QStringLiteral("删除"), false},
      {bannedList_, QStringLiteral("屏蔽"), false},
  };
  for (int i = 0; i < 3; ++i) {
    const auto& [edit, name, pairs] = listBoxes[i];
    longWhy[i] = firstTooLong(edit, name, pairs);
    if (!longWhy[i].isEmpty()) problems_ << longWhy[i];
  }

  tierRows_.clear();
  for (int row = 0; row < tiers_->rowCount(); ++row) {
    bool empty = true;
    for (int c = 0; c < TierColumns; ++c) empty = empty && cell(tiers_, row, c).isEmpty();
    if (!empty) tierRows_.push_back(row);
  }
  std::vector<QString> badRows(static_cast<std::size_t>(tiers_->rowCount()));
  // An empty row would be left out of the file without a word.
  for (int row = 0, next = 0; row < tiers_->rowCount(); ++row) {
    if (next < static_cast<int>(tierRows_.size()) && tierRows_[static_cast<std::size_t>(next)] == row) {
      ++next;
      continue;
    }
    const QString why = QStringLiteral("价格档第 %1 行是空的：请填写，或选中后点“删除”").arg(row + 1);
    badRows[static_cast<std::size_t>(row)] = why;
    problems_ << why;
  }
  QString fieldWhy[7];
  for (const rules::Problem& p : rules::parseRules(r).problems) {
    const QString why = fromStd(p.message);
    problems_ << why;
    const auto index = static_cast<std::size_t>(p.entry - 1);
    if (p.field == rules::Field::Tiers && p.entry > 0 && index < tierRows_.size()) {
      badRows[static_cast<std::size_t>(tierRows_[index])] = why;
    } else {
      QString& field = fieldWhy[static_cast<int>(p.field)];
      if (field.isEmpty()) field = why;
    }
  }

  const bool was = tiers_->blockSignals(true);
  for (int row = 0; row < tiers_->rowCount(); ++row) {
    const QString& why = badRows[static_cast<std::size_t>(row)];
    for (int c = 0; c < TierColumns; ++c) {
      QTableWidgetItem* item = tiers_->item(row, c);
      if (item == nullptr) continue;
      item->setBackground(why.isEmpty() ? QBrush() : QBrush(kBad));
      item->setToolTip(shortProblem(why));
    }
  }
  tiers_->blockSignals(was);
  mark(tiers_, fieldWhy[static_cast<int>(rules::Field::Tiers)]);
  mark(ending_, fieldWhy[static_cast<int>(rules::Field::Ending)]);
  mark(decimals_, fieldWhy[static_cast<int>(rules::Field::Decimals)]);
  mark(minimum_, fieldWhy[static_cast<int>(rules::Field::Minimum)]);
  auto first = [](std::initializer_list<QString> whys) {
    for (const QString& why : whys) {
      if (!why.isEmpty()) return why;
    }
    return QString();
  };
  mark(replaceList_, first({longWhy[0], replaceWhy, fieldWhy[static_cast<int>(rules::Field::Replacements)]}));
  mark(deleteList_, first({longWhy[1], fieldWhy[static_cast<int>(rules::Field::Deletions)]}));
  mark(bannedList_, first({longWhy[2], fieldWhy[static_cast<int>(rules::Field::Banned)]}));
  problemLine_->showProblems(problems_);
  emit edited();
}

void RulesTab::updatePreview(const std::vector<ItemRow>& rows, const SettingsPage& page) {
  const rules::ParsedRules parsed = rules::parseRules(page.rules);
  const std::vector<rules::PreviewRow> out = rules::previewRows(rows, page, parsed.rules);
  preview_->setRowCount(static_cast<int>(out.size()));
  for (int i = 0; i < static_cast<int>(out.size()); ++i) {
    const rules::PreviewRow& p = out[static_cast<std::size_t>(i)];
    const bool banned = !p.banned.empty();
    const QString newPrice = banned           ? QStringLiteral("-")
                             : p.priceUnknown ? QStringLiteral("生成时计算")
                                              : fromStd(p.newPrice);
    const QString texts[] = {fromStd(p.id), fromStd(p.price), newPrice, fromStd(p.name),
                             banned ? QStringLiteral("屏蔽：") + fromStd(p.banned) : fromStd(p.newName)};
    for (int c = 0; c < 5; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      if (banned) item->setForeground(QColor(0xc0, 0, 0));
      if (c == 2 && !p.kept.empty()) item->setToolTip(fromStd(p.kept));
      if (c == 2 && p.priceUnknown) {
        item->setForeground(QColor(0x80, 0x80, 0x80));
        item->setToolTip(QStringLiteral("列表中没有原价：生成时按网关返回的价格计算"));
      }
      preview_->setItem(i, c, item);
    }
  }
}

// Runs whenever the tab is shown, so the preview is asked for anew each time and not just once.
void RulesTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  emit previewWanted();
}

}  // namespace fenlio::app
