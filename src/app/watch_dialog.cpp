#include "app/watch_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>
#include <filesystem>

#include "app/app_context.h"
#include "app/prompter.h"
#include "base/timetext.h"
#include "watch/copy_status.h"
#include "watch/shop_watch.h"

namespace fenlio::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

QString when(std::int64_t seconds) {
  return seconds == 0 ? QStringLiteral("从未运行") : q(localTimeText(seconds, "%Y-%m-%d %H:%M"));
}
}  // namespace

WatchDialog::WatchDialog(AppContext& ctx, Prompter& prompter, CurrentAddress current, const QString& outDir,
                         QWidget* parent)
    : QDialog(parent), ctx_(ctx), prompter_(prompter), current_(std::move(current)) {
  setWindowTitle(kWatchTitle);
  setObjectName(QStringLiteral("watchDialog"));
  shops_ = new QListWidget(this);
  shops_->setObjectName(QStringLiteral("watchedShops"));
  auto* add = new QPushButton(QStringLiteral("添加当前地址"), this);
  add->setObjectName(QStringLiteral("addWatch"));
  remove_ = new QPushButton(QStringLiteral("删除"), this);
  run_ = new QPushButton(QStringLiteral("运行"), this);
  run_->setObjectName(QStringLiteral("runWatch"));
  outDir_ = new QLineEdit(outDir, this);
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
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(shops_, 1);
  layout->addLayout(folderRow);
  layout->addLayout(buttons);
  layout->addWidget(status_);
  resize(560, 320);

  connect(add, &QPushButton::clicked, this, [this] {
    const auto [address, mode] = current_();
    addAddress(address, mode);
  });
  connect(remove_, &QPushButton::clicked, this, &WatchDialog::removeChosen);
  connect(run_, &QPushButton::clicked, this, &WatchDialog::startRun);
  refresh();
}

WatchDialog::~WatchDialog() {
  if (watch_) watch_->requestStop();
  if (worker_.joinable()) worker_.join();
}

void WatchDialog::refresh() {
  shops_->clear();
  store::Error error;
  const auto shops = ctx_.record->watches(&error);
  if (!shops) {
    status_->setText(q(error.message));
    return;
  }
  for (const store::WatchedShop& s : *shops) {
    auto* item = new QListWidgetItem(q(s.address) + QStringLiteral("  ") + q(s.mode) + QStringLiteral("  上次运行：") +
                                     when(s.lastRun) + QStringLiteral("  已复制：") + QString::number(s.copied));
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
  store::Error error;
  if (!ctx_.record->addWatch(watch::shopKey(m, address.toStdString()), m, std::time(nullptr), &error)) {
    prompter_.message(this, kNoticeTitle, q(error.message));
    return;
  }
  refresh();
}

void WatchDialog::removeChosen() {
  QListWidgetItem* item = shops_->currentItem();
  if (item == nullptr || running()) return;
  store::Error error;
  if (!ctx_.record->removeWatch(item->data(Qt::UserRole).toString().toStdString(), &error)) {
    prompter_.message(this, kNoticeTitle, q(error.message));
  }
  refresh();
}

void WatchDialog::startRun() {
  if (running() || shops_->count() == 0) return;
  const QString folder = outDir_->text().trimmed();
  if (folder.isEmpty()) {
    prompter_.message(this, kNoticeTitle, QStringLiteral("请填写数据包保存的文件夹！"));
    return;
  }
  watch::WatchRunOptions options;
  options.outDir = folder.toStdString();
  options.includeChanged = includeChanged_->isChecked();
  watch_ = std::make_unique<watch::ShopWatch>(*ctx_.record, ctx_.log, ctx_.settings, ctx_.deployment,
                                              ctx_.credentials);
  run_->setEnabled(false);
  remove_->setEnabled(false);
  status_->setText(QStringLiteral("正在运行……"));
  ctx_.log.append("  开始运行关注的店铺\r\n");
  watch::ShopWatch* w = watch_.get();
  worker_ = std::thread([this, w, options] {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    store::Error error;
    const auto outcomes = w->run(options, &error);
    QString summary;
    // Another watch run holds the record: said in a message box, as a
    // generation run says a package another run holds.
    const bool refused = !outcomes && error.code == store::Error::Code::Locked;
    if (!outcomes) {
      summary = q(error.message);
    } else {
      int packages = 0;
      int failed = 0;
      for (const watch::ShopOutcome& o : *outcomes) {
        packages += static_cast<int>(o.packages.size());
        failed += o.complete() ? 0 : 1;
      }
      summary = QStringLiteral("关注的店铺运行完成：%1 个店铺，写出 %2 个数据包，%3 个店铺有失败")
                    .arg(outcomes->size())
                    .arg(packages)
                    .arg(failed);
    }
    QMetaObject::invokeMethod(
        this,
        [this, summary, refused] {
          onRunFinished(summary);
          if (refused) prompter_.message(this, kNoticeTitle, summary);
        },
        Qt::QueuedConnection);
  });
}

void WatchDialog::onRunFinished(const QString& summary) {
  if (worker_.joinable()) worker_.join();
  watch_.reset();
  ctx_.log.append("  " + summary.toStdString() + "\r\n");
  status_->setText(summary);
  run_->setEnabled(true);
  remove_->setEnabled(true);
  refresh();
  emit runFinished();
}

}  // namespace fenlio::app
