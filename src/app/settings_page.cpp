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

#include "app/prompter.h"
#include "app/rules_tab.h"
#include "base/settings.h"
#include "itemlist/itemlist.h"

namespace fenlio::app {

namespace {
QLabel* note(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(QStringLiteral("color: #777;"));
  return l;
}

QLineEdit* box(QWidget* parent, int width = 0) {
  auto* e = new QLineEdit(parent);
  if (width > 0) e->setFixedWidth(width);
  return e;
}

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// A value typed with a line break would split a line of options.ini; the
// file layer blanks CR and LF as well, this keeps the page showing the same.
std::string oneLine(const QLineEdit* e) {
  std::string s = e->text().toStdString();
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}
}  // namespace

ConfigPage::ConfigPage(Settings& settings, Prompter& prompter, QWidget* parent)
    : QWidget(parent), settings_(settings), prompter_(prompter) {
  setObjectName(QStringLiteral("configPage"));
  auto* inner = new QTabWidget(this);
  inner->addTab(buildSettingsTab(), QStringLiteral("宝贝采集设置"));
  rules_ = new RulesTab(inner);
  inner->addTab(rules_, QStringLiteral("价格与文字规则"));
  connect(rules_, &RulesTab::edited, this, [this] {
    // The tiers take the percentage's place while they are on.
    price_->setEnabled(!rules_->priceRuleOn());
    pushPage();
  });
  connect(rules_, &RulesTab::previewWanted, this, &ConfigPage::refreshPreview);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(inner);
  showPage(settings_.page());
}

QWidget* ConfigPage::buildSettingsTab() {
  auto* page = new QWidget(this);

  // 宝贝图片选项
  auto* pictures = new QGroupBox(QStringLiteral("宝贝图片选项"), page);
  download_ = new QCheckBox(QStringLiteral("下载描述图片"), pictures);
  taobaoOnly_ = new QCheckBox(QStringLiteral("只下载淘宝空间图片"), pictures);
  failure_ = new QComboBox(pictures);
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
  connect(save_, &QPushButton::clicked, this, &ConfigPage::saveSettings);
  auto* saveRow = new QHBoxLayout;
  saveRow->addWidget(save, 1);
  saveRow->addSpacing(12);
  saveRow->addWidget(save_, 0, Qt::AlignBottom);

  // The page must fit the tab's height, so the groups are kept tight.
  for (QGroupBox* g : {pictures, info, replace, save}) g->layout()->setContentsMargins(8, 4, 8, 6);
  for (QGridLayout* g : {pg, ig, rg}) g->setVerticalSpacing(4);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(4);
  layout->addWidget(pictures);
  layout->addWidget(info);
  layout->addWidget(replace);
  layout->addLayout(saveRow);
  layout->addStretch();

  // Only meaningful while description pictures are downloaded. Connected
  // first, so the working copy below sees the new enabled state.
  connect(download_, &QCheckBox::toggled, this, [this](bool on) {
    if (!showing_) taobaoOnly_->setEnabled(on);
  });
  // Every edit reaches the working copy at once.
  for (QCheckBox* c : {download_, taobaoOnly_, priceAdjust_, unifiedStock_, fixTitle_}) {
    connect(c, &QCheckBox::toggled, this, [this] { pushPage(); });
  }
  connect(failure_, &QComboBox::currentIndexChanged, this, [this] { pushPage(); });
  for (QLineEdit* e :
       {price_, priceNum_, stock_, search_[0], search_[1], search_[2], replace_[0], replace_[1], replace_[2]}) {
    connect(e, &QLineEdit::textChanged, this, [this] { pushPage(); });
  }
  connect(layout4_, &QRadioButton::toggled, this, [this] { pushPage(); });
  return page;
}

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
  if (p.layout4)
    layout4_->setChecked(true);
  else
    layout5_->setChecked(true);
  rules_->showRules(p.rules);
  price_->setEnabled(!p.rules.priceRuleOn);
  showing_ = false;
  refreshPreview();
}

void ConfigPage::pushPage() {
  if (showing_) return;
  const RuleSettings lastGood = settings_.page().rules;
  SettingsPage p;
  p.downloadDescPictures = download_->isChecked();
  p.fixTitle = fixTitle_->isChecked();
  p.taobaoOnly = taobaoOnly_->isChecked();
  p.taobaoOnlyEnabled = taobaoOnly_->isEnabled();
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
  p.rules = rules_->problems().isEmpty() ? rules_->rules() : lastGood;
  settings_.setPage(p);
  refreshPreview();
}

void ConfigPage::refreshPreview() {
  if (previewList_ != nullptr && rules_->isVisible()) rules_->updatePreview(previewList_->rows(), settings_.page());
}

void ConfigPage::loadSettings() {
  std::string error;
  if (!settings_.load(optionsPath_, &error)) {
    // The page shows the defaults; saving will not overwrite a file it could not read.
    prompter_.message(this, kNoticeTitle,
                      QStringLiteral("配置文件无法读取：%1\n%2\n配置页显示的是默认设置。")
                          .arg(QString::fromStdString(optionsPath_), QString::fromStdString(error)));
  } else if (settings_.fileHeldNoSettings()) {
    prompter_.message(this, kNoticeTitle,
                      QStringLiteral("配置文件中没有任何设置：%1\n配置页显示的是默认设置。")
                          .arg(QString::fromStdString(optionsPath_)));
  }
  showPage(settings_.page());
}

void ConfigPage::saveSettings() {
  pushPage();
  if (!rules_->problems().isEmpty()) {
    prompter_.message(
        this, kNoticeTitle,
        QStringLiteral("价格与文字规则有误，配置没有保存：\n") + rules_->problems().join(QLatin1Char('\n')));
    return;
  }
  std::string error;
  switch (settings_.save(optionsPath_, &error)) {
    case SaveOutcome::Saved:
      prompter_.message(this, kNoticeTitle, QStringLiteral("已经保存！"));
      break;
    case SaveOutcome::NoFailurePolicy:
      prompter_.message(this, QStringLiteral("信息："), QStringLiteral("请设置图片下载失败处理方式"));
      break;
    case SaveOutcome::WriteFailed: {
      QString text = QStringLiteral("配置没有保存：无法写入文件 %1").arg(QString::fromStdString(optionsPath_));
      if (!error.empty()) text += QStringLiteral("\n") + QString::fromStdString(error);
      prompter_.message(this, kNoticeTitle, text);
      break;
    }
  }
}

}  // namespace fenlio::app
