/*
 * Lets the user pick a folder from a drive list and a tree, and writes it into one of the owner
 * window's path boxes. drive_ holds the last drive accepted and sets the root of the tree, while
 * current_ holds the chosen folder. Changing the drive goes through Drive1_Change, which checks
 * the folder and then calls showFolder. QFileSystemModel loads in the background, so a timer keeps
 * scrolling to current_ until the user presses a key or button or turns the wheel.
 */
#include "tool/app/frmxz.h"

#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/app/frmbfhf.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Compares the whole type name with a fixed list: \"tmpfs\" gives true, \"ext4\" gives false. A
// type that is not listed counts as a real drive.
bool isPseudoFilesystem(const QByteArray& type) {
  static const char* const pseudo[] = {"tmpfs",      "devtmpfs",    "ramfs",   "squashfs", "proc",      "sysfs",
                                       "devpts",     "cgroup",      "cgroup2", "mqueue",   "debugfs",   "tracefs",
                                       "securityfs", "pstore",      "bpf",     "autofs",   "hugetlbfs", "configfs",
                                       "fusectl",    "binfmt_misc", "nsfs",    "efivarfs"};
  for (const char* p : pseudo)
    if (type == p) return true;
  return false;
}

}  // namespace

// The root comes first and is present even if no volume is reported; each mount point is listed
// once. With ext4 at / and /home and tmpfs at /run, the result is \"/\", \"/home\".
QStringList Frmxz::driveList() {
  QStringList drives{"/"};
  for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
    if (!s.isValid() || isPseudoFilesystem(s.fileSystemType())) continue;
    const QString root = s.rootPath();
    if (!drives.contains(root)) drives.append(root);
  }
  return drives;
}

Frmxz::Frmxz(Frmbfhf* owner) : QDialog(owner), owner_(owner) {
  setObjectName("Frmxz");
  setWindowTitle(QString());
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);

  Drive1 = new QComboBox(this);
  Drive1->setObjectName("Drive1");
  Dir1 = new QTreeView(this);
  Dir1->setObjectName("Dir1");
  Command1 = new QPushButton("确定", this);
  Command1->setObjectName("Command1");
  Command2 = new QPushButton("取消", this);
  Command2->setObjectName("Command2");
  Command1->setAutoDefault(false);
  Command2->setAutoDefault(false);

  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath("/");
  Dir1->setModel(model_);
  // Column 0 is the name; the model's other columns are hidden so that the tree shows names alone.
  for (int c = 1; c < model_->columnCount(); ++c) Dir1->setColumnHidden(c, true);
  Dir1->header()->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Command1);
  buttons->addWidget(Command2);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(Drive1);
  lay->addWidget(Dir1, 1);
  lay->addLayout(buttons);
  setFixedSize(360, 320);

  // Starts on the process's current drive and folder.
  const QString cwd = QDir::currentPath();
  const QStringList drives = driveList();
  Drive1->addItems(drives);
  drive_ = platform::mountPointOf(cwd);
  // The current folder may lie on a mount that driveList() leaves out, such as tmpfs. The box is
  // not editable, so setCurrentText can select the drive only if it is an entry.
  if (!drives.contains(drive_)) Drive1->addItem(drive_);
  Drive1->setCurrentText(drive_);
  showFolder(cwd);

  // The model lists and sorts folders in the background: whatever arrives or leaves above the
  // current folder moves it out of view, so the list follows it until the user takes over.
  follow_ = new QTimer(this);
  follow_->setSingleShot(true);
  // A zero interval waits for the event loop, and start() on a running timer restarts it, so a
  // burst of model signals ends in one scroll.
  follow_->setInterval(0);
  connect(follow_, &QTimer::timeout, this,
          [this] { Dir1->scrollTo(model_->index(current_), QAbstractItemView::PositionAtCenter); });
  auto follow = [this] {
    if (following_) follow_->start();
  };
  connect(model_, &QFileSystemModel::directoryLoaded, this, follow);
  connect(model_, &QFileSystemModel::rowsInserted, this, follow);
  connect(model_, &QFileSystemModel::rowsRemoved, this, follow);
  connect(model_, &QFileSystemModel::layoutChanged, this, follow);
  Dir1->installEventFilter(this);
  Dir1->viewport()->installEventFilter(this);
  // The scroll bars take their own presses and turns of the wheel.
  Dir1->verticalScrollBar()->installEventFilter(this);
  Dir1->horizontalScrollBar()->installEventFilter(this);
  // Connected after the box has been filled and set, so the starting selection does not run
  // Drive1_Change.
  connect(Drive1, &QComboBox::currentTextChanged, this, [this] { Drive1_Change(); });
  connect(Command1, &QPushButton::clicked, this, &Frmxz::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &Frmxz::Command2_Click);
}

// Only notes that the user has taken over; the event itself still reaches the tree or scroll bar.
bool Frmxz::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress: following_ = false; break;
    default: break;
  }
  return QDialog::eventFilter(watched, e);
}

// drive_ must already be set, because the tree's root is taken from it. Following starts again
// here, so a new drive is kept in view even if the user had scrolled before.
void Frmxz::showFolder(const QString& path) {
  following_ = true;
  current_ = QDir::cleanPath(path);
  Dir1->setRootIndex(model_->index(drive_));
  const QModelIndex i = model_->index(current_);
  Dir1->setCurrentIndex(i);
  Dir1->expand(i);
  Dir1->scrollTo(i);
}

void Frmxz::Drive1_Change() {
  const QString drive = Drive1->currentText();
  if (drive == drive_) return;
  const QFileInfo root(drive);
  // A directory needs read permission to be listed and execute permission to be entered, so both
  // are required.
  if (!root.isDir() || !root.isReadable() || !root.isExecutable()) {
    platform::ui().msg("设备不可用");
    // Puts the last accepted drive back in the box; the blocker keeps this from signalling another
    // change.
    QSignalBlocker block(Drive1);
    Drive1->setCurrentText(drive_);
    return;
  }
  drive_ = drive;
  showFolder(drive);
}

QString Frmxz::currentFolder() const { return current_; }

// Moves only the tree's selection; currentFolder() keeps its old value until OK is pressed.
void Frmxz::highlight(const QString& path) { Dir1->setCurrentIndex(model_->index(QDir::cleanPath(path))); }

void Frmxz::Command1_Click() {
  // A folder clicked once counts as chosen.
  const QModelIndex i = Dir1->currentIndex();
  // With no valid selection, the folder set by showFolder is used.
  if (i.isValid()) current_ = model_->filePath(i);
  if (pstrbz == "stuBakFile") owner_->Txtfile->setText(current_);
  else if (pstrbz == "stuGenFile") owner_->txtGenPath->setText(current_);
  accept();
}

void Frmxz::Command2_Click() { reject(); }
