/*
 * Lets the user keep a list of watched shops and run them all in one go. The list is read from and
 * changed through the context's record, and refresh() redraws it after each change. A run works on
 * its own thread with a ShopWatch the dialog owns; the worker touches no widget but builds a
 * summary and queues it to the window thread, where onRunFinished joins the thread, frees the
 * ShopWatch and enables the buttons again. Only one run goes on at a time.
 */
#include "app/watch_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <ctime>

#include "app/app_context.h"
#include "app/prompter.h"
#include "app/shown_path.h"
#include "base/timetext.h"
#include "run/batch_run.h"
#include "watch/copy_status.h"
#include "watch/shop_watch.h"

namespace fenlio::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// A time of 0 stands for a shop that has never been run.
QString when(std::int64_t seconds) {
  return seconds == 0 ? QStringLiteral("从未运行") : q(localTimeText(seconds, "%Y-%m-%d %H:%M"));
}
}  // namespace

WatchDialog::WatchDialog(AppContext& ctx, Prompter& prompter, CurrentAddress current, const QString& outDir,
                         QWidget* parent)
    : QDialog(parent), ctx_(ctx), prompter_(prompter), current_(std::move(current)), opener_(desktopUrlOpener()) {
  setWindowTitle(kWatchTitle);
  setObjectName(QStringLiteral("watchDialog"));
  shops_ = new QListWidget(this);
  shops_->setObjectName(QStringLiteral("watchedShops"));
  auto* add = new QPushButton(QStringLiteral("添加当前地址"), this);
  add->setObjectName(QStringLiteral("addWatch"));
  remove_ = new QPushButton(QStringLiteral("删除"), this);
  run_ = new QPushButton(QStringLiteral("运行"), this);
  run_->setObjectName(QStringLiteral("runWatch"));
  stop_ = new QPushButton(QStringLiteral("停止"), this);
  stop_->setObjectName(QStringLiteral("stopWatch"));
  stop_->setEnabled(false);
  hint_ = new QLabel(kWatchEmptyHint, this);
  hint_->setObjectName(QStringLiteral("watchEmptyHint"));
  hint_->setWordWrap(true);
  hint_->setStyleSheet(QStringLiteral("color: #777;"));
  outDir_ = new QLineEdit(shownPath(outDir), this);
  includeChanged_ = new QCheckBox(QStringLiteral("价格变动的宝贝也复制"), this);
  status_ = new QLabel(this);

  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(new QLabel(QStringLiteral("数据包保存到："), this));
  folderRow->addWidget(outDir_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(includeChanged_);
  buttons->addStretch();
  buttons->addWidget(add);
  buttons->addWidget(remove_);
  buttons->addWidget(run_);
  buttons->addWidget(stop_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hint_);
  layout->addWidget(shops_, 1);
  layout->addLayout(folderRow);
  layout->addLayout(buttons);
  layout->addWidget(status_);
  resize(560, 320);

  connect(add, &QPushButton::clicked, this, [this] {
    // Asked at each click, so the address is the one current at that moment, not when the dialog
    // was built.
    const auto [address, mode] = current_();
    addAddress(address, mode);
  });
  connect(remove_, &QPushButton::clicked, this, &WatchDialog::removeChosen);
  connect(run_, &QPushButton::clicked, this, &WatchDialog::startRun);
  connect(stop_, &QPushButton::clicked, this, &WatchDialog::stopRun);
  refresh();
}

// The worker uses both this dialog and watch_, so it must have ended before either goes;
// destroying a joinable std::thread would also terminate the program. A finish call still queued
// is dropped by Qt along with the dialog.
WatchDialog::~WatchDialog() {
  if (watch_) watch_->requestStop();
  if (worker_.joinable()) worker_.join();
}

// Rebuilds the whole list from the record. The old rows go first, so after a failed read the list
// is empty and the status line says why.
void WatchDialog::refresh() {
  shops_->clear();
  store::Error error;
  const auto shops = ctx_.record->watches(&error);
  if (!shops) {
    status_->setText(q(error.message));
    return;
  }
  hint_->setVisible(shops->empty());
  for (const store::WatchedShop& s : *shops) {
    auto* item = new QListWidgetItem(q(s.address) + QStringLiteral("  ") + q(s.mode) + QStringLiteral("  上次运行：") +
                                     when(s.lastRun) + QStringLiteral("  已复制：") + QString::number(s.copied));
    // The row's text also holds mode, time and count, so the bare address is kept apart for
    // removeChosen.
    item->setData(Qt::UserRole, q(s.address));
    shops_->addItem(item);
  }
}

void WatchDialog::addAddress(const QString& address, const QString& mode) {
  const std::string m = mode.toStdString();
  if (m != "店铺" && m != "列表") {
    prompter_.message(this, kNoticeTitle, QStringLiteral("请先选择“列表采集”或“店铺采集”，再添加当前地址！"));
    return;
  }
  if (const auto refusal = watch::watchRefusal(m, address.toStdString(), ctx_.deployment)) {
    prompter_.message(this, kNoticeTitle, q(*refusal));
    return;
  }
  // The key is what gets stored and compared: two spellings of an address that give the same key
  // count as one shop.
  const std::string key = watch::shopKey(m, address.toStdString());
  store::Error error;
  if (const auto shops = ctx_.record->watches(&error)) {
    for (const store::WatchedShop& s : *shops) {
      if (s.address == key) {
        prompter_.message(this, kNoticeTitle, QStringLiteral("这个地址已经在关注的店铺中：%1").arg(q(key)));
        return;
      }
    }
  }
  if (!ctx_.record->addWatch(key, m, std::time(nullptr), &error)) {
    prompter_.message(this, kNoticeTitle, q(error.message));
    return;
  }
  refresh();
}

void WatchDialog::removeChosen() {
  QListWidgetItem* item = shops_->currentItem();
  if (item == nullptr || running()) return;
  const QString address = item->data(Qt::UserRole).toString();
  if (!prompter_.confirm(this, kNoticeTitle, QStringLiteral("不再关注这个店铺吗？\n%1\n它的复制记录会保留。").arg(address))) {
    return;
  }
  store::Error error;
  if (!ctx_.record->removeWatch(address.toStdString(), &error)) {
    prompter_.message(this, kNoticeTitle, q(error.message));
  }
  // Also reached after a failed removal, so the list again shows what the record holds.
  refresh();
}

void WatchDialog::startRun() {
  if (running() || shops_->count() == 0) return;
  // An optional hook that can call the run off before the folder is created or anything else is
  // changed.
  if (beforeRun_ && !beforeRun_()) return;
  const QString folder = typedPath(outDir_->text().trimmed());
  if (folder.isEmpty()) {
    prompter_.message(this, kNoticeTitle, QStringLiteral("请填写数据包保存的文件夹！"));
    return;
  }
  // Said before any shop is read: with nothing new the run would write nothing and never find out.
  if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable()) {
    prompter_.message(this, kNoticeTitle, QStringLiteral("数据包保存的文件夹无法写入：%1\n请换一个文件夹。").arg(shownPath(folder)));
    return;
  }
  // The widgets are read here, on the window thread; the worker gets its own copy of the options.
  watch::WatchRunOptions options;
  options.outDir = folder.toStdString();
  options.includeChanged = includeChanged_->isChecked();
  watch_ = std::make_unique<watch::ShopWatch>(*ctx_.record, ctx_.log, ctx_.settings, ctx_.deployment,
                                              ctx_.credentials);
  setRunning(true);
  stopAsked_ = false;
  status_->setText(QStringLiteral("正在运行……"));
  ctx_.log.append("  开始运行关注的店铺\r\n");
  // The worker keeps this plain pointer. It stays valid because watch_ is reset only after the
  // thread has been joined.
  watch::ShopWatch* w = watch_.get();
  worker_ = std::thread([this, w, options, folder] {
    store::Error error;
    const auto outcomes = w->run(options, &error);
    QString summary;
    // Another watch run holds the record: said in a message box, as a
    // generation run says a package another run holds.
    const bool refused = !outcomes && error.code == store::Error::Code::Locked;
    bool wrote = false;
    if (!outcomes) {
      summary = q(error.message);
    } else {
      QStringList written;
      int failed = 0;
      bool stopped = false;
      engine::RunSummary spent;
      for (const watch::ShopOutcome& o : *outcomes) {
        for (const std::string& path : o.packages) written << shownPath(path);
        // A shop the stop left unfinished did not fail.
        stopped = stopped || o.stopped;
        // Outcomes of one complete, one stopped and one neither give failed = 1 and stopped =
        // true.
        failed += o.complete() || o.stopped ? 0 : 1;
        spent.leftForAllowance += o.leftForAllowance;
      }
      spent.allowanceFreeAt = w->allowanceFreeAt();
      wrote = !written.isEmpty();
      summary = QStringLiteral("关注的店铺运行%1：%2 个店铺，写出 %3 个数据包")
                    .arg(stopped || stopAsked_ ? QStringLiteral("已停止") : QStringLiteral("完成"))
                    .arg(outcomes->size())
                    .arg(written.size());
      // A run that went to its end states the number of failures even when it is 0; a stopped run
      // mentions it only when there are some.
      if (failed > 0 || !(stopped || stopAsked_)) summary += QStringLiteral("，%1 个店铺有失败").arg(failed);
      if (spent.allowanceFreeAt != 0) summary += QStringLiteral("\n") + q(engine::allowanceSpentLine(spent));
      if (wrote) summary += QStringLiteral("\n") + written.join(QLatin1Char('\n'));
    }
    // Queued, so the lambda runs on the window thread with its own copies. A call that blocked
    // until it was handled would deadlock with the destructor, which waits for this worker on that
    // thread.
    QMetaObject::invokeMethod(
        this,
        [this, summary, folder, wrote, refused] {
          onRunFinished(summary, folder, wrote);
          // Comes after onRunFinished, so the buttons are back before the box opens. A refused run
          // has wrote = false, so the folder question is not asked as well.
          if (refused) prompter_.message(this, kNoticeTitle, summary);
        },
        Qt::QueuedConnection);
  });
}

void WatchDialog::stopRun() {
  if (!running() || !watch_) return;
  // Only a request: the worker goes on until it notices, and the dialog leaves the running state
  // in onRunFinished.
  watch_->requestStop();
  stopAsked_ = true;
  stop_->setEnabled(false);
  status_->setText(QStringLiteral("正在停止……"));
  ctx_.log.append("  关注的店铺：已停止，正在运行的店铺不写数据包\r\n");
}

void WatchDialog::setRunning(bool on) {
  run_->setEnabled(!on);
  remove_->setEnabled(!on);
  stop_->setEnabled(on);
}

void WatchDialog::onRunFinished(const QString& summary, const QString& folder, bool wrote) {
  // Queuing this call was the worker's last step, so the join is short. It has to precede the
  // reset, and also the next run, since assigning to a joinable std::thread terminates the
  // program.
  if (worker_.joinable()) worker_.join();
  watch_.reset();
  for (const QString& line : summary.split(QLatin1Char('\n'))) ctx_.log.append("  " + line.toStdString() + "\r\n");
  // The log gets every line; the status label has room for the first, the one with the counts or
  // the error.
  status_->setText(summary.section(QLatin1Char('\n'), 0, 0));
  setRunning(false);
  refresh();
  emit runFinished();
  // With no package written the question is skipped, as there would be nothing new to look at.
  if (wrote && prompter_.confirm(this, kWatchTitle, summary + QStringLiteral("\n\n打开数据包所在的文件夹吗？"))) {
    if (!opener_(QUrl::fromLocalFile(folder))) {
      prompter_.message(this, kNoticeTitle, openFailureText(OpenResult::NoProgram, shownPath(folder)));
    }
  }
}

}  // namespace fenlio::app
