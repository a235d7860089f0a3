#include "app/collection_tab.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/address_box.h"
#include "app/input_mode.h"
#include "app/item_list_model.h"
#include "app/item_list_view.h"
#include "app/log_view.h"
#include "app/path_box.h"
#include "app/prompter.h"
#include "app/shown_path.h"
#include "app/toolbar_modes.h"
#include "itemlist/itemlist.h"

namespace fenlio::app {

namespace {
// The object name lets style sheets and findChild reach the button; the parent owns it.
QPushButton* button(const QString& caption, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}
}  // namespace

CollectionTab::CollectionTab(ItemList& items, const InputMode& mode, Prompter& prompter, QWidget* parent)
    : QWidget(parent), items_(items), prompter_(prompter) {
  setObjectName(QStringLiteral("collectionTab"));

  caption_ = new QLabel(QString::fromStdString(addressCaptionFor({})), this);
  caption_->setObjectName(QStringLiteral("addressCaption"));
  address_ = new AddressBox(mode, this);
  add_ = button(QStringLiteral("添加到列表"), QStringLiteral("addToList"), this);
  auto* addressRow = new QHBoxLayout;
  addressRow->addWidget(caption_);
  addressRow->addWidget(address_, 1);
  addressRow->addWidget(add_);

  model_ = new ItemListModel(items_, this);
  view_ = new ItemListView(model_, this);
  count_ = new QLabel(QStringLiteral("0"), this);
  count_->setObjectName(QStringLiteral("itemCount"));
  connect(model_, &ItemListModel::countChanged, count_, &QLabel::setText);
  delete_ = button(QStringLiteral("删除"), QStringLiteral("deleteRows"), this);
  clear_ = button(QStringLiteral("清空"), QStringLiteral("clearRows"), this);
  import_ = button(QStringLiteral("导入列表"), QStringLiteral("importList"), this);
  export_ = button(QStringLiteral("导出列表"), QStringLiteral("exportList"), this);
  auto* side = new QVBoxLayout;
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel(QStringLiteral("宝贝数："), this));
  countRow->addWidget(count_);
  newCount_ = new QLabel(this);
  newCount_->setObjectName(QStringLiteral("newCount"));
  // What it counts, beside the log's line of one collect.
  newCount_->setToolTip(QStringLiteral("列表中从没复制过的宝贝有几个（每次采集找到多少、加入多少，见操作记录）"));
  connect(model_, &ItemListModel::newCountChanged, newCount_, &QLabel::setText);
  countRow->addSpacing(6);
  countRow->addWidget(newCount_);
  countRow->addStretch();
  side->addLayout(countRow);
  for (QPushButton* b : {delete_, clear_, import_, export_}) {
    b->setFixedWidth(76);
    side->addWidget(b);
  }
  side->addStretch();
  newOnly_ = new QCheckBox(QStringLiteral("只收集新宝贝"), this);
  newOnly_->setObjectName(QStringLiteral("newOnly"));
  watch_ = button(QStringLiteral("关注的店铺"), QStringLiteral("watchedShops"), this);
  watch_->setFixedWidth(76);
  side->addWidget(newOnly_);
  side->addWidget(watch_);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(view_, 1);
  listRow->addLayout(side);

  connect(delete_, &QPushButton::clicked, this, [this] { view_->deleteSelected(); });
  connect(view_, &ItemListView::editRefused, this, &CollectionTab::listEditRefused);
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (listLocked_) {
      emit listEditRefused();
      return;
    }
    items_.removeAll();
    // The label reads "0" at once; refreshing keeps the list's own count text in step.
    items_.refreshCount();
    count_->setText(QStringLiteral("0"));
  });

  path_ = new PathBox(this);
  change_ = button(QStringLiteral("更改"), QStringLiteral("changePath"), this);
  connect(change_, &QPushButton::clicked, this, &CollectionTab::choosePackagePath);
  // A typed path was not asked about by the save dialog.
  connect(path_, &QLineEdit::textEdited, this, [this] { replaceAgreed_.clear(); });
  generate_ = button(QStringLiteral("生成数据包"), QStringLiteral("generate"), this);
  pause_ = button(QStringLiteral("暂停"), QStringLiteral("pause"), this);
  stop_ = button(QStringLiteral("停止"), QStringLiteral("stop"), this);
  pause_->setEnabled(false);
  stop_->setEnabled(false);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(new QLabel(QStringLiteral("保存路径："), this));
  pathRow->addWidget(path_, 1);
  pathRow->addWidget(change_);
  pathRow->addSpacing(8);
  pathRow->addWidget(generate_);
  pathRow->addWidget(pause_);
  pathRow->addWidget(stop_);

  log_ = new LogView(this);
  auto* logTabs = new QTabWidget(this);
  logTabs->setObjectName(QStringLiteral("logTabs"));
  logTabs->addTab(log_, QStringLiteral("操作记录"));
  // The run's progress sits beside the log's tab and says what it counts.
  // The tab widget sizes a corner widget by its size hint, not its fixed
  // width: a holder whose layout carries the bar's width makes the two agree.
  auto* progressHolder = new QWidget(logTabs);
  auto* holderLayout = new QHBoxLayout(progressHolder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar(progressHolder);
  progress_->setObjectName(QStringLiteral("runProgress"));
  // Room for the widest count a run can show (its 1000-row limit) beside the bar.
  // Room for a wait on the gateway's allowance too ("1000/1000 等待900秒").
  const QFontMetrics metrics = progress_->fontMetrics();
  progress_->setFixedWidth(std::max({160, 2 * metrics.horizontalAdvance(QStringLiteral("1000/1000")),
                                     metrics.horizontalAdvance(QStringLiteral("1000/1000 等待900秒")) + 24}));
  progress_->setRange(0, 1);
  progress_->setTextVisible(true);
  progress_->setAlignment(Qt::AlignCenter);
  progress_->setVisible(false);
  holderLayout->addWidget(progress_);
  logTabs->setCornerWidget(progressHolder, Qt::TopRightCorner);
  // The log keeps its designed height and shares extra room with the list.
  logTabs->setMinimumHeight(130);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 4);
  layout->setSpacing(5);
  layout->addLayout(addressRow);
  layout->addLayout(listRow, 3);
  layout->addLayout(pathRow);
  layout->addWidget(logTabs, 1);
}

void CollectionTab::setPackagePath(const QString& path) {
  replaceAgreed_.clear();
  path_->setText(shownPath(path));
  target_ = derivePackageTarget(typedPath(path).toStdString());
}

QString CollectionTab::packagePath() const { return typedPath(path_->text()); }

void CollectionTab::choosePackagePath() {
  const QString chosen = prompter_.saveFileName(this, QStringLiteral("逗号分隔符文件(*.csv)"), QStringLiteral("csv"),
                                                dialogStart(packagePath(), true));
  if (chosen.isEmpty()) return;
  const std::string path = completeChosenPath(typedPath(chosen).toStdString());
  replaceAgreed_.clear();
  path_->setText(shownPath(path));
  target_ = derivePackageTarget(path);
  if (target_.baseName.empty()) {
    // The directory and the empty base name stay in force; the run refuses
    // an empty path until a usable one is chosen.
    prompter_.message(this, kNoticeTitle, QStringLiteral("请检查文件名是否正确！"));
    path_->clear();
    return;
  }
  // The save dialog asked about this very file when it stood there already.
  const QFileInfo file(QString::fromStdString(path));
  if (typedPath(chosen).toStdString() == path && (file.exists() || file.isSymLink())) replaceAgreed_ = packagePath();
  emit packagePathChosen(packagePath());
}

bool CollectionTab::takeReplaceAgreed(const QString& path) {
  const bool agreed = !replaceAgreed_.isEmpty() && replaceAgreed_ == path;
  replaceAgreed_.clear();
  return agreed;
}

// Resetting the style sheet undoes the red of showModeHint, which would otherwise stay on the
// normal caption.
void CollectionTab::setAddressCaption(const QString& caption) {
  caption_->setText(caption);
  caption_->setStyleSheet(QString());
}

// The view loses only its menu, because disabling the whole widget would also stop scrolling.
// generate_ is left out of the loop since it depends on both locks.
void CollectionTab::setInputLocked(bool locked) {
  inputLocked_ = locked;
  for (QWidget* w :
       std::initializer_list<QWidget*>{address_, add_, delete_, clear_, import_, export_, path_, change_}) {
    w->setEnabled(!locked);
  }
  view_->setMenuEnabled(!locked);
  updateGenerateButton();
}

// Both locks must be open. If a run holds the list when input is unlocked, the button stays off
// until setListLocked(false), and the same holds the other way round.
void CollectionTab::updateGenerateButton() { generate_->setEnabled(!inputLocked_ && !listLocked_); }

// The hint stays until the next setAddressCaption replaces both text and colour.
void CollectionTab::showModeHint() {
  caption_->setText(kModeHintCaption);
  caption_->setStyleSheet(QStringLiteral("color: #d0021b;"));
}

// The delete and clear buttons stay enabled, so a click during a run can be answered with
// listEditRefused instead of being swallowed.
void CollectionTab::setListLocked(bool locked) {
  listLocked_ = locked;
  view_->setEditingLocked(locked);
  updateGenerateButton();
}

}  // namespace fenlio::app
