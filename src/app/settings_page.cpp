/*
 * Keeps three copies of the configuration page in step: the controls, the working copy in
 * settings_ that a run reads, and saved_, the state that later edits are compared with. An edit
 * goes through pushPage(), which reads the controls, marks faults, stores the result in settings_
 * and refreshes the preview; text boxes reach it through pause_, which waits while the user types.
 * showPage() goes the other way and raises showing_ so that filling the controls is not taken for
 * editing. Saving first brings the working copy up to date, then writes nothing while either inner
 * tab has a fault.
 */
#include "app/settings_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <map>

#include "app/problem_line.h"
#include "app/prompter.h"
#include "app/rules_tab.h"
#include "app/shown_path.h"
#include "app/typed_edit.h"
#include "base/inifile.h"
#include "base/settings.h"
#include "base/text.h"
#include "itemlist/itemlist.h"
#include "run/batch_run.h"

namespace fenlio::app {

namespace {
QLabel* note(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(QStringLiteral("color: #777;"));
  return l;
}

// Hands out a TypedEdit as a plain QLineEdit. The textChanged handlers cast it back to ask
// typing(), so every box connected there has to be made here. A width of 0 leaves the size to the
// layout.
QLineEdit* box(QWidget* parent, int width = 0) {
  auto* e = new TypedEdit<QLineEdit>(parent);
  if (width > 0) e->setFixedWidth(width);
  return e;
}

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// A value typed with a line break would split a line of options.ini; the
// file layer blanks CR and LF as well, this keeps the page showing the same.
std::string oneLine(const QLineEdit* e) {
  // Each CR and each LF becomes its own space, so the length stays the same: "a\r\nb" turns into
  // "a", two spaces, "b". Working on bytes is fine here, as UTF-8 never uses these two values
  // inside a longer character.
  std::string s = e->text().toStdString();
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}
// What the file keeps of a page; the enabled state of a box is no setting.
bool samePage(const SettingsPage& a, const SettingsPage& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.search[i] != b.search[i] || a.replace[i] != b.replace[i]) return false;
  }
  return a.downloadDescPictures == b.downloadDescPictures && a.taobaoOnly == b.taobaoOnly &&
         a.failureIndex == b.failureIndex && a.priceAdjust == b.priceAdjust && a.price == b.price &&
         a.priceNum == b.priceNum && a.unifiedStock == b.unifiedStock && a.stock == b.stock &&
         a.layout4 == b.layout4 && a.rules == b.rules;
}

// Why a text box's value cannot be kept as typed: characters the GBK file
// cannot hold would come back as "?", and a value past the reader's limit
// would come back cut.
QString textFault(const QString& caption, const std::string& value) {
  std::string lost;
  // The length is counted in GBK bytes, not characters: ten Chinese characters count as 20. The
  // limit itself is already too long, so the longest value accepted is kValueLimit - 1 bytes. Lost
  // characters are reported first, and then the length is not looked at.
  const std::size_t bytes = text::utf8ToGbk(value, &lost).size();
  if (!lost.empty()) return QStringLiteral("“%1”含有无法保存的字符“%2”").arg(caption, fromStd(lost));
  if (bytes >= IniFile::kValueLimit) {
    return QStringLiteral("“%1”太长：%2 字节，最多 %3 字节").arg(caption).arg(bytes).arg(IniFile::kValueLimit - 1);
  }
  return {};
}
}  // namespace

// Defined here, where SettingsPage is a complete type, as destroying the page held by saved_
// requires.
ConfigPage::~ConfigPage() = default;

ConfigPage::ConfigPage(Settings& settings, Prompter& prompter, QWidget* parent)
    : QWidget(parent), settings_(settings), prompter_(prompter) {
  setObjectName(QStringLiteral("configPage"));
  // Has to exist before the settings tab is built, because the text boxes' handlers call it.
  pause_ = new TypingPause([this] { pushPage(); }, this);
  auto* inner = new QTabWidget(this);
  inner->addTab(buildSettingsTab(), QStringLiteral("宝贝采集设置"));
  rules_ = new RulesTab(inner);
  inner->addTab(rules_, QStringLiteral("价格与文字规则"));
  // The rules tab emits this after its own check, so problems() is already current when pushPage()
  // decides whether to take the new rules.
  connect(rules_, &RulesTab::edited, this, [this] {
    // The tiers take the percentage's place while they are on.
    price_->setEnabled(!rules_->priceRuleOn());
    pushPage();
  });
  connect(rules_, &RulesTab::previewWanted, this, &ConfigPage::refreshPreview);
  // The lambda drops the bool that clicked carries, so that it cannot end up as an argument of
  // saveSettings().
  connect(rules_->saveButton(), &QPushButton::clicked, this, [this] { saveSettings(); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(inner);
  showPage(settings_.page());
  // Taken from the controls rather than from settings_, because unsaved() compares controls with
  // controls. A value that the controls show slightly differently from the file would otherwise
  // count as an edit nobody made.
  saved_ = std::make_unique<SettingsPage>(controlsPage());
}

QWidget* ConfigPage::buildSettingsTab() {
  auto* page = new QWidget(this);

  // 宝贝图片选项
  auto* pictures = new QGroupBox(QStringLiteral("宝贝图片选项"), page);
  download_ = new QCheckBox(QStringLiteral("下载描述图片"), pictures);
  taobaoOnly_ = new QCheckBox(QStringLiteral("只下载淘宝空间图片"), pictures);
  failure_ = new QComboBox(pictures);
  // Filled before currentIndexChanged is connected: the first entry added moves the index from -1
  // to 0, which would call pushPage() while rules_ is not yet built.
  for (const char* entry : kFailurePolicyEntries) failure_->addItem(QString::fromUtf8(entry));
  auto* pg = new QGridLayout(pictures);
  pg->addWidget(download_, 0, 0);
  auto* onlyRow = new QHBoxLayout;
  onlyRow->addWidget(taobaoOnly_);
  onlyRow->addWidget(note(QStringLiteral("（只有“下载描述图片”选择时才有效）"), pictures));
  onlyRow->addStretch();
  pg->addLayout(onlyRow, 0, 1);
  auto* failRow = new QHBoxLayout;
  failRow->addWidget(new QLabel(QStringLiteral("描述图片下载失败处理方式："), pictures));
  failRow->addWidget(failure_);
  failRow->addWidget(note(QStringLiteral("（建议选择带删除的选项）"), pictures));
  failRow->addStretch();
  pg->addLayout(failRow, 1, 0, 1, 2);

  // 宝贝信息选项
  auto* info = new QGroupBox(QStringLiteral("宝贝信息选项"), page);
  priceAdjust_ = new QCheckBox(QStringLiteral("价格调整"), info);
  price_ = box(info, 60);
  priceNum_ = box(info, 40);
  unifiedStock_ = new QCheckBox(QStringLiteral("库存统一为"), info);
  stock_ = box(info, 60);
  auto* ig = new QGridLayout(info);
  ig->addWidget(new QLabel(QStringLiteral("宝贝价格："), info), 0, 0);
  auto* priceRow = new QHBoxLayout;
  priceRow->addWidget(priceAdjust_);
  priceRow->addWidget(price_);
  priceRow->addWidget(new QLabel(QStringLiteral("％ 保留小数位"), info));
  priceRow->addWidget(priceNum_);
  priceRow->addStretch();
  ig->addLayout(priceRow, 0, 1);
  ig->addWidget(new QLabel(QStringLiteral("宝贝库存："), info), 1, 0);
  auto* stockRow = new QHBoxLayout;
  stockRow->addWidget(unifiedStock_);
  stockRow->addWidget(stock_);
  stockRow->addStretch();
  ig->addLayout(stockRow, 1, 1);
  fixTitle_ = new QCheckBox(QStringLiteral("标题超过30个汉字时截短"), info);
  ig->addWidget(new QLabel(QStringLiteral("宝贝标题："), info), 2, 0);
  ig->addWidget(fixTitle_, 2, 1);

  // 替换设置
  auto* replace = new QGroupBox(QStringLiteral("替换设置"), page);
  auto* rg = new QGridLayout(replace);
  const char* const captions[3] = {"替换一：", "替换二：", "替换三："};
  for (int i = 0; i < 3; ++i) {
    search_[i] = box(replace, 140);
    replace_[i] = box(replace, 140);
    rg->addWidget(new QLabel(QString::fromUtf8(captions[i]), replace), i, 0);
    rg->addWidget(search_[i], i, 1);
    rg->addWidget(new QLabel(QStringLiteral("-->"), replace), i, 2);
    rg->addWidget(replace_[i], i, 3);
  }
  QString noteText = kReplaceNote;
  noteText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QLabel* replaceNote = note(noteText, replace);
  replaceNote->setWordWrap(true);
  replaceNote->setObjectName(QStringLiteral("replaceNote"));
  // The note stands beside all three replacement rows, and its column takes the spare width.
  rg->addWidget(replaceNote, 0, 4, 3, 1);
  rg->setColumnStretch(4, 1);

  // 生成选项
  auto* save = new QGroupBox(QStringLiteral("生成选项"), page);
  layout4_ = new QRadioButton(QStringLiteral("生成淘宝助理4.X数据"), save);
  layout5_ = new QRadioButton(QStringLiteral("生成淘宝助理5.X数据"), save);
  auto* group = new QButtonGroup(save);
  group->addButton(layout4_);
  group->addButton(layout5_);
  auto* sl = new QHBoxLayout(save);
  sl->addWidget(layout4_);
  sl->addSpacing(24);
  sl->addWidget(layout5_);
  sl->addStretch();

  save_ = new QPushButton(QStringLiteral("保存配置"), page);
  save_->setObjectName(QStringLiteral("saveSettings"));
  save_->setFixedWidth(110);
  connect(save_, &QPushButton::clicked, this, [this] { saveSettings(); });
  auto* saveRow = new QHBoxLayout;
  saveRow->addWidget(save, 1);
  saveRow->addSpacing(12);
  saveRow->addWidget(save_, 0, Qt::AlignBottom);

  // The page must fit the tab's height, so the groups are kept tight.
  for (QGroupBox* g : {pictures, info, replace, save}) g->layout()->setContentsMargins(8, 4, 8, 6);
  for (QGridLayout* g : {pg, ig, rg}) g->setVerticalSpacing(4);

  copyProblemLine_ = new ProblemLine(page);
  copyProblemLine_->setObjectName(QStringLiteral("copyProblems"));

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(4);
  layout->addWidget(pictures);
  layout->addWidget(info);
  layout->addWidget(replace);
  layout->addWidget(copyProblemLine_);
  layout->addLayout(saveRow);
  layout->addStretch();

  // Only meaningful while description pictures are downloaded. Connected
  // first, so the working copy below sees the new enabled state.
  connect(download_, &QCheckBox::toggled, this, [this](bool on) {
    // While a page is being shown, the enabled state comes from that page, so the toggle must not
    // set it.
    if (!showing_) taobaoOnly_->setEnabled(on);
  });
  // Every edit reaches the working copy at once.
  for (QCheckBox* c : {download_, taobaoOnly_, priceAdjust_, unifiedStock_, fixTitle_}) {
    connect(c, &QCheckBox::toggled, this, [this] { pushPage(); });
  }
  connect(failure_, &QComboBox::currentIndexChanged, this, [this] { pushPage(); });
  for (QLineEdit* e :
       {price_, priceNum_, stock_, search_[0], search_[1], search_[2], replace_[0], replace_[1], replace_[2]}) {
    // The box tells whether the change came from typing, and pause_ uses that to choose between
    // waiting and running pushPage().
    connect(e, &QLineEdit::textChanged, this,
            [this, typed = static_cast<TypedEdit<QLineEdit>*>(e)] { pause_->changed(typed->typing()); });
  }
  // The two buttons exclude each other, so choosing either one toggles this one too. Connecting
  // both would push the page twice for each change.
  connect(layout4_, &QRadioButton::toggled, this, [this] { pushPage(); });
  return page;
}

// Fills the controls from p without writing to settings_. The setters fire the same signals as a
// user's edits, and pushPage() returns at once while showing_ is set; without that, a half-filled
// page would overwrite the working copy.
void ConfigPage::showPage(const SettingsPage& p) {
  showing_ = true;
  download_->setChecked(p.downloadDescPictures);
  fixTitle_->setChecked(p.fixTitle);
  taobaoOnly_->setChecked(p.taobaoOnly);
  taobaoOnly_->setEnabled(p.taobaoOnlyEnabled);
  failure_->setCurrentIndex(p.failureIndex);
  priceAdjust_->setChecked(p.priceAdjust);
  price_->setText(fromStd(p.price));
  priceNum_->setText(fromStd(p.priceNum));
  unifiedStock_->setChecked(p.unifiedStock);
  stock_->setText(fromStd(p.stock));
  for (int i = 0; i < 3; ++i) {
    search_[i]->setText(fromStd(p.search[i]));
    replace_[i]->setText(fromStd(p.replace[i]));
  }
  // In an exclusive group, unchecking the checked button has no effect, so the other one is
  // checked instead.
  if (p.layout4)
    layout4_->setChecked(true);
  else
    layout5_->setChecked(true);
  rules_->showRules(p.rules);
  price_->setEnabled(!p.rules.priceRuleOn);
  showing_ = false;
  // pushPage() was held back during the filling, so the marks and the preview are brought up to
  // date directly.
  checkCopySettings(controlsPage());
  refreshPreview();
}

SettingsPage ConfigPage::controlsPage() const {
  SettingsPage p;
  p.downloadDescPictures = download_->isChecked();
  p.fixTitle = fixTitle_->isChecked();
  p.taobaoOnly = taobaoOnly_->isChecked();
  p.taobaoOnlyEnabled = taobaoOnly_->isEnabled();
  // This is -1 when no entry is chosen. checkCopySettings() does not look at it; a missing policy
  // is reported by the save itself.
  p.failureIndex = failure_->currentIndex();
  p.priceAdjust = priceAdjust_->isChecked();
  p.price = oneLine(price_);
  p.priceNum = oneLine(priceNum_);
  p.unifiedStock = unifiedStock_->isChecked();
  p.stock = oneLine(stock_);
  for (int i = 0; i < 3; ++i) {
    p.search[i] = oneLine(search_[i]);
    p.replace[i] = oneLine(replace_[i]);
  }
  p.layout4 = layout4_->isChecked();
  p.rules = rules_->rules();
  return p;
}

// The rules go first, since their check can end in pushPage() through the edited signal. After
// both calls no edit is left waiting for typing to pause.
void ConfigPage::settle() {
  rules_->settle();
  pause_->settle();
}

// Brings the working copy in line with the controls. Faulty values on the first tab still reach
// settings_ and are only marked, while faulty rules are replaced by the ones already there. The
// check of the first tab runs before that replacement, so it sees the tiers switch as the user set
// it.
void ConfigPage::pushPage() {
  if (showing_) return;
  // This call does the work a waiting check would do, so the wait is dropped.
  pause_->stop();
  SettingsPage p = controlsPage();
  checkCopySettings(p);
  if (!rules_->problems().isEmpty()) p.rules = settings_.page().rules;  // the last good ones stay
  settings_.setPage(p);
  refreshPreview();
}

// Rebuilds the first tab's fault list from nothing and repaints its boxes. A box can add several
// lines to the list, but emplace keeps only the first as its tooltip.
void ConfigPage::checkCopySettings(const SettingsPage& page) {
  copyProblems_.clear();
  std::map<QLineEdit*, QString> marks;
  auto fault = [&](QLineEdit* box, const QString& why) {
    if (why.isEmpty()) return;
    copyProblems_ << why;
    marks.emplace(box, why);
  };
  // The run's own checks of the percentage and the stock, one at a time.
  SettingsPage alone = page;
  // Switching the other number off ties an answer to one box. With a percentage of "0" and a stock
  // of "-1", both enabled, the two calls mark both boxes, where a single call would not tell which
  // one is wrong.
  alone.rules = {};
  alone.unifiedStock = false;
  // The tiers take the percentage's place while they are on.
  if (!page.rules.priceRuleOn && engine::priceStockProblem(alone)) {
    fault(price_, QStringLiteral("“价格调整”的百分比要是大于 0 的数字，不是“%1”").arg(fromStd(page.price)));
  }
  alone = page;
  alone.rules = {};
  alone.priceAdjust = false;
  if (engine::priceStockProblem(alone)) {
    fault(stock_, QStringLiteral("“库存统一为”的数量要是 0 或正整数，不是“%1”").arg(fromStd(page.stock)));
  }
  // These checks run even when the option beside the box is off, because the text is written to
  // the file all the same.
  fault(price_, textFault(QStringLiteral("价格调整"), page.price));
  fault(priceNum_, textFault(QStringLiteral("保留小数位"), page.priceNum));
  fault(stock_, textFault(QStringLiteral("库存统一为"), page.stock));
  const char* const captions[3] = {"替换一", "替换二", "替换三"};
  for (int i = 0; i < 3; ++i) {
    const QString caption = QString::fromUtf8(captions[i]);
    fault(search_[i], textFault(caption, page.search[i]));
    fault(replace_[i], textFault(caption + QStringLiteral(" -->"), page.replace[i]));
  }
  // The same nine boxes as in buildSettingsTab(). A box missing from this list would never be
  // marked, and one without a fault needs its visit too, to lose an old mark.
  for (QLineEdit* e :
       {price_, priceNum_, stock_, search_[0], search_[1], search_[2], replace_[0], replace_[1], replace_[2]}) {
    const auto it = marks.find(e);
    // A style sheet set again polishes the box anew.
    const QString sheet = it == marks.end() ? QString() : QStringLiteral("background: #ffd6d6;");
    if (e->styleSheet() != sheet) e->setStyleSheet(sheet);
    e->setToolTip(it == marks.end() ? QString() : shortProblem(it->second));
  }
  copyProblemLine_->showProblems(copyProblems_);
}

// Looks at the controls, not at settings_: rules with a fault never reach the working copy, yet
// they are still unsaved edits. Before the first page is shown there is nothing to compare, and
// the answer is false.
bool ConfigPage::unsaved() const { return saved_ && !samePage(controlsPage(), *saved_); }

// A false result keeps RunController::startRun() from going on, whether the user declined or the
// save failed. Declining leaves the edits in the controls and in the working copy.
bool ConfigPage::saveBeforeRun() {
  // The working copy a run reads follows the controls, typed just now or not.
  settle();
  if (!unsaved()) return true;
  if (!prompter_.confirm(this, kNoticeTitle, kSaveBeforeRunQuestion)) return false;
  return saveSettings();
}

// Does nothing without a list or while the rules tab is hidden. Edits made on the other tab are
// caught up when the tab comes into view and emits previewWanted.
void ConfigPage::refreshPreview() {
  if (previewList_ != nullptr && rules_->isVisible()) rules_->updatePreview(previewList_->rows(), settings_.page());
}

void ConfigPage::loadSettings() {
  std::string error;
  if (!settings_.load(optionsPath_, &error)) {
    // The page shows the defaults; saving will not overwrite a file it could not read.
    prompter_.message(this, kNoticeTitle,
                      QStringLiteral("配置文件无法读取：%1\n%2\n配置页显示的是默认设置。")
                          .arg(shownPath(optionsPath_), QString::fromStdString(error)));
  } else if (settings_.fileHeldNoSettings()) {
    prompter_.message(this, kNoticeTitle,
                      QStringLiteral("配置文件中没有任何设置：%1\n配置页显示的是默认设置。")
                          .arg(shownPath(optionsPath_)));
  }
  showPage(settings_.page());
  // Moves the comparison point to what was just shown, also when the file could not be read, so a
  // load by itself never leads to the save question.
  saved_ = std::make_unique<SettingsPage>(controlsPage());
}

bool ConfigPage::saveSettings(Notice notice) {
  // pushPage() is then called outright instead of through pause_, so the check and the copy happen
  // even when no edit was waiting. Past the fault test below, settings_ therefore holds the rules
  // from the controls and not older ones kept in their place.
  rules_->settle();
  pushPage();
  // Either tab's fault keeps the whole page out of the file: half a page
  // saved would be a page nobody typed.
  QStringList problems;
  if (!copyProblems_.isEmpty()) problems << QStringLiteral("宝贝采集设置：") << copyProblems_;
  if (!rules_->problems().isEmpty()) problems << QStringLiteral("价格与文字规则：") << rules_->problems();
  if (!problems.isEmpty()) {
    prompter_.message(this, kNoticeTitle,
                      QStringLiteral("配置有误，两页设置都没有保存：\n") + problems.join(QLatin1Char('\n')));
    return false;
  }
  std::string error;
  switch (settings_.save(optionsPath_, &error)) {
    case SaveOutcome::Saved:
      // Set only on success: after a failed save the edits still differ from saved_, and the next
      // run asks again.
      saved_ = std::make_unique<SettingsPage>(controlsPage());
      // Other notices keep only the success message quiet; faults and failed writes are always
      // shown.
      if (notice == Notice::Said) prompter_.message(this, kNoticeTitle, QStringLiteral("已经保存！"));
      return true;
    case SaveOutcome::NoFailurePolicy:
      prompter_.message(this, QStringLiteral("信息："), QStringLiteral("请设置图片下载失败处理方式"));
      return false;
    case SaveOutcome::WriteFailed: {
      QString text = QStringLiteral("配置没有保存：无法写入文件 %1").arg(shownPath(optionsPath_));
      if (!error.empty()) text += QStringLiteral("\n") + QString::fromStdString(error);
      prompter_.message(this, kNoticeTitle, text);
      return false;
    }
  }
  return false;
}

}  // namespace fenlio::app
