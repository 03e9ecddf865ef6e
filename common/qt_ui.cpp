#include "common/qt_ui.h"

#include "common/please_wait.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <vector>

namespace common {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

// Wide enough at scale 1 for a box's title under the common window managers.
constexpr int kMinimumBoxWidth = 240;

QMessageBox::StandardButton qtButtonOf(MsgResult answer) {
  switch (answer) {
    case MsgResult::Ok: return QMessageBox::Ok;
    case MsgResult::Cancel: return QMessageBox::Cancel;
    case MsgResult::Abort: return QMessageBox::Abort;
    case MsgResult::Retry: return QMessageBox::Retry;
    case MsgResult::Ignore: return QMessageBox::Ignore;
    case MsgResult::Yes: return QMessageBox::Yes;
    case MsgResult::No: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon iconOf(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Critical: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::Exclamation: return QMessageBox::Warning;
    case MsgIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// The desktop's opener, and a file manager it opens folders with.
bool folderOpenerAvailable() {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
  QProcess query;
  query.start(QStringLiteral("xdg-mime"),
              {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
  if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
    query.kill();
    return false;
  }
  return !query.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace

QtUi::QtUi(QString programTitle) : title_(std::move(programTitle)) { platform::setUi(this); }

QtUi::~QtUi() {
  closeWait();
  setBusyCursor(false);
  if (&platform::ui() == this) platform::setUi(nullptr);
}

MsgResult QtUi::message(const platform::MessageBox& box) {
  QMessageBox m(QApplication::activeWindow());
  m.setWindowTitle(box.title.isEmpty() ? title_ : box.title);
  m.setTextFormat(Qt::PlainText);
  m.setText(box.text);
  m.setIcon(iconOf(box.icon));
  // The buttons in the system's order: the default button counts in this order.
  const auto answers = platform::answersOf(box.buttons);
  const MsgResult byDefault = platform::defaultAnswer(box);
  std::vector<QAbstractButton*> made;
  for (MsgResult a : answers) {
    made.push_back(m.addButton(qtButtonOf(a)));
    if (a == byDefault) m.setDefaultButton(static_cast<QPushButton*>(made.back()));
  }
  // A box without Cancel or No cannot be dismissed with Escape or the title bar's close button
  // into an answer it does not offer: the last button stands for it.
  if (!m.escapeButton()) m.setEscapeButton(made.back());
  // Window managers draw the title beside their own buttons, so a box as narrow as a short text
  // cuts its title: a spacer over the whole first row keeps every box at least this wide.
  if (auto* grid = qobject_cast<QGridLayout*>(m.layout())) {
    const QMargins margins = grid->contentsMargins();
    const int width = qRound(kMinimumBoxWidth * m.logicalDpiX() / 96.0) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 0, 1, grid->columnCount());
  }
  m.exec();
  QAbstractButton* pressed = m.clickedButton();
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i] == pressed) return answers[i];
  return answers.back();
}

void QtUi::showWait(const QString& text) {
  frmPleaseWait& w = frmPleaseWait::instance();
  w.SetWaitMessage(text);
  w.Show();
  w.PaintNow();
}

void QtUi::setWaitText(const QString& text) {
  if (!frmPleaseWait::IsLoaded()) return;
  frmPleaseWait::instance().SetWaitMessage(text);
  frmPleaseWait::instance().PaintNow();
}

void QtUi::closeWait() { frmPleaseWait::Unload(); }

void QtUi::setBusyCursor(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void QtUi::showFolder(const QString& path) {
  // Starts the desktop's opener detached: the tool never waits for the file manager. Without
  // one, the box tells where the folder is rather than nothing happening.
  if (folderOpenerAvailable() && QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
  message({QStringLiteral("无法打开文件管理器，文件夹位于：") + path, {}, MsgIcon::Information, MsgButtons::OkOnly, 1});
}

void QtUi::pumpEvents() { QCoreApplication::processEvents(); }

namespace {

// Qt's translation has no text for the folder type; the file model names it through this.
class ChineseIconProvider final : public QFileIconProvider {
public:
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("文件夹");
    return QFileIconProvider::type(info);
  }
};

// The file model writes its dates with the system locale, which under C.UTF-8 is English;
// this writes them with the program's own (Chinese) locale.
class ChineseDates final : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    constexpr int kDateColumn = 3;
    if (role == Qt::DisplayRole && index.column() == kDateColumn)
      if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
        return QLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

void makeFileDialogChinese(QFileDialog& dialog) {
  auto* icons = new ChineseIconProvider;
  dialog.setIconProvider(icons);
  QObject::connect(&dialog, &QObject::destroyed, [icons] { delete icons; });
  dialog.setProxyModel(new ChineseDates(&dialog));
  // Qt sizes the columns for English samples; the Chinese sizes and types are wider.
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    constexpr int kSizeColumn = 1, kTypeColumn = 2;
    view->header()->setSectionResizeMode(kSizeColumn, QHeaderView::ResizeToContents);
    view->header()->setSectionResizeMode(kTypeColumn, QHeaderView::ResizeToContents);
  }
}

bool installChineseTranslation(QApplication& app) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  auto* tr = new QTranslator(&app);
  if (!tr->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete tr;
    return false;
  }
  return QApplication::installTranslator(tr);
}

}  // namespace common
