/*
 * Lays out the main window and links its controls to the operations. Page indexes 0 to 6 follow
 * the order in which the constructor adds the pages, and the switches in SSTab1_Click and
 * Command3_Click depend on it. Form_Load looks up the candidate now sitting the exam and adapts
 * the tabs and the extra button to the layout. Choosing a tab refreshes its data through
 * SSTab1_Click; OK runs that tab's operation under a BusyScope and then reloads the candidate.
 * While such a scope lives, the handlers that start work return early and eventFilter swallows the
 * input that would change the tab.
 */
#include "tool/app/frmbfhf.h"

#include "common/blanks.h"
#include "common/qt_ui.h"
#include "platform/current_error.h"
#include "platform/ui.h"
#include "tool/app/frmxz.h"
#include "tool/shell/client_reset.h"
#include "tool/shell/main_window_data.h"
#include "tool/shell/module1_paths.h"
#include "tool/workstation/workstation_list.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Returns a reference to the static pointer, so the constructor and destructor can assign through
// the call.
Frmbfhf*& currentWindow() {
  static Frmbfhf* w = nullptr;
  return w;
}

// Creates a child control and gives it its object name. The text is set under if constexpr because
// types such as QTabWidget and QTableView have no setText, and an ordinary if would not compile
// for them.
template <class W>
W* named(QWidget* parent, const char* name, const QString& text = {}) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  if constexpr (std::is_same_v<W, QLabel> || std::is_same_v<W, QPushButton> || std::is_same_v<W, QLineEdit>)
    if (!text.isEmpty()) w->setText(text);
  return w;
}

// One line of a tab: the label, its box and an optional button.
void addLine(QGridLayout* g, int row, QWidget* label, QWidget* box, QWidget* button = nullptr) {
  g->addWidget(label, row, 0);
  g->addWidget(box, row, 1);
  if (button) g->addWidget(button, row, 2);
}

// The new page gets the next free index, so a page inserted between two others shifts the index of
// each later one and the switches on currentIndex() must change with it.
QWidget* tabPage(QTabWidget* tabs, const QString& caption) {
  auto* page = new QWidget(tabs);
  tabs->addTab(page, caption);
  return page;
}

}  // namespace

QString Frmbfhf::defaultOutputFolder() { return QDir::homePath() + "/TMP"; }

Frmbfhf* Frmbfhf::current() { return currentWindow(); }

Frmbfhf::Frmbfhf(QWidget* parent) : QWidget(parent) {
  setObjectName("Frmbfhf");
  setWindowTitle("Voziviz");
  // A window created later takes this place from an earlier one.
  currentWindow() = this;

  SSTab1 = named<QTabWidget>(this, "SSTab1");

  // Tab 0: cloud workstation change.
  QWidget* p = tabPage(SSTab1, "云换机");
  auto* g = new QGridLayout(p);
  Label10 = named<QLabel>(p, "Label10", "考号：");
  upStuBakNo = named<QLineEdit>(p, "upStuBakNo");
  lab1 = named<QLabel>(p, "lab1", "当前机号：");
  upWsNow = named<QLineEdit>(p, "upWsNow");
  lab2 = named<QLabel>(p, "lab2", "选择机号：");
  comWsNew = named<QComboBox>(p, "comWsNew");
  addLine(g, 0, Label10, upStuBakNo);
  addLine(g, 1, lab1, upWsNow);
  addLine(g, 2, lab2, comWsNew);
  g->setRowStretch(3, 1);

  // Tab 1: backup.
  p = tabPage(SSTab1, "备份考试");
  g = new QGridLayout(p);
  Label3 = named<QLabel>(p, "Label3", "考号：");
  txtStuNo = named<QLineEdit>(p, "txtStuNo");
  Label4 = named<QLabel>(p, "Label4", "指定备份路径：");
  Txtfile = named<QLineEdit>(p, "Txtfile", defaultOutputFolder());
  Command1 = named<QPushButton>(p, "Command1", "选择");
  addLine(g, 0, Label3, txtStuNo);
  addLine(g, 1, Label4, Txtfile, Command1);
  g->setRowStretch(2, 1);

  // Tab 2: restore.
  p = tabPage(SSTab1, "恢复考试");
  g = new QGridLayout(p);
  Label5 = named<QLabel>(p, "Label5", "选择考生备份文件：");
  txtBackupFile = named<QLineEdit>(p, "txtBackupFile");
  Command2 = named<QPushButton>(p, "Command2", "浏览");
  addLine(g, 0, Label5, txtBackupFile, Command2);
  g->setRowStretch(1, 1);

  // Tab 3: manual hand-in.
  p = tabPage(SSTab1, "手动交卷");
  g = new QGridLayout(p);
  Label6 = named<QLabel>(p, "Label6", "选择手动交卷文件：");
  txtUploadFile = named<QLineEdit>(p, "txtUploadFile");
  Command4 = named<QPushButton>(p, "Command4", "浏览");
  Label7 = named<QLabel>(p, "Label7");
  Label7->setTextFormat(Qt::PlainText);
  QFont f = Label7->font();
  f.setUnderline(true);
  Label7->setFont(f);
  // The border keeps the place of the focus frame, so that focus does not move the text.
  Label7->setStyleSheet(
      "QLabel { color: blue; border: 1px solid transparent; }"
      "QLabel:focus { border: 1px dotted blue; }");
  Label7->setCursor(Qt::PointingHandCursor);
  Label7->installEventFilter(this);
  addLine(g, 0, Label6, txtUploadFile, Command4);
  // Only as wide as its text: the rest of the cell is no link.
  g->addWidget(Label7, 1, 1, Qt::AlignLeft);
  g->setRowStretch(2, 1);

  // Tab 4: local scores.
  p = tabPage(SSTab1, "本机成绩");
  auto* v = new QVBoxLayout(p);
  DataGrid1 = named<QTableView>(p, "DataGrid1");
  // Six columns, of which the last is hidden below; fillScoreGrid must append six cells per row to
  // match.
  scores_ = new QStandardItemModel(0, 6, this);
  scores_->setHorizontalHeaderLabels({"考号", "姓名", "开考时间", "结束时间", "成绩", "exm_pointType"});
  DataGrid1->setModel(scores_);
  DataGrid1->setColumnHidden(5, true);
  DataGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DataGrid1->setWordWrap(false);
  // Sized once for the widest texts the columns hold, the same on every visit; the score
  // column takes the rest.
  QHeaderView* header = DataGrid1->horizontalHeader();
  const QFontMetrics fm(DataGrid1->font());
  const int pad = 2 * fm.averageCharWidth() + 8;
  const int widths[] = {fm.horizontalAdvance("2026000100000") + pad, fm.horizontalAdvance("某某某某某") + pad,
                        fm.horizontalAdvance("2026-06-01 09:00:00") + pad,
                        fm.horizontalAdvance("2026-06-01 09:00:00") + pad};
  for (int c = 0; c < 4; ++c) {
    header->setSectionResizeMode(c, QHeaderView::Interactive);
    header->resizeSection(c, widths[c]);
  }
  header->setSectionResizeMode(4, QHeaderView::Stretch);
  v->addWidget(DataGrid1);

  // Tab 5: answer material.
  p = tabPage(SSTab1, "原始素材");
  g = new QGridLayout(p);
  Label9 = named<QLabel>(p, "Label9", "考号：");
  stuGenNo = named<QLineEdit>(p, "stuGenNo");
  Label8 = named<QLabel>(p, "Label8", "指定生成路径：");
  txtGenPath = named<QLineEdit>(p, "txtGenPath", defaultOutputFolder());
  cmdGenczkt = named<QPushButton>(p, "cmdGenczkt", "选择");
  addLine(g, 0, Label9, stuGenNo);
  addLine(g, 1, Label8, txtGenPath, cmdGenczkt);
  g->setRowStretch(2, 1);

  // Tab 6: second judging.
  p = tabPage(SSTab1, "二次评分");
  g = new QGridLayout(p);
  lbl7 = named<QLabel>(p, "lbl7", "选择手动交卷文件：");
  txtFilePath = named<QLineEdit>(p, "txtFilePath");
  btnChooseFile = named<QPushButton>(p, "btnChooseFile", "浏览");
  addLine(g, 0, lbl7, txtFilePath, btnChooseFile);
  g->setRowStretch(1, 1);

  Label1 = named<QLabel>(this, "Label1", "1、备份恢复文件是以\"move\"开头的文件");
  Label2 = named<QLabel>(this, "Label2", "2、手动交卷文件是以考生考号开头的文件");
  Command3 = named<QPushButton>(this, "Command3", "确定");
  Command5 = named<QPushButton>(this, "Command5", "关闭");
  btnRestoreClient = named<QPushButton>(this, "btnRestoreClient", "重置客户端");
  // Stays hidden until Form_Load has chosen its caption, which also decides what a click does.
  btnRestoreClient->setVisible(false);
  // Never shown: it carries the candidate of the hand-in regeneration.
  TextStuno = named<QLineEdit>(this, "TextStuno");
  TextStuno->setVisible(false);

  auto* hints = new QVBoxLayout;
  hints->addWidget(Label1);
  hints->addWidget(Label2);
  auto* buttons = new QHBoxLayout;
  buttons->addLayout(hints);
  buttons->addStretch(1);
  buttons->addWidget(btnRestoreClient);
  buttons->addWidget(Command3);
  buttons->addWidget(Command5);
  auto* main = new QVBoxLayout(this);
  main->addWidget(SSTab1, 1);
  main->addLayout(buttons);
  resize(620, 360);

  // Tab order as the buttons stand on screen.
  setTabOrder(btnRestoreClient, Command3);
  setTabOrder(Command3, Command5);

  // The tab widget steps on Ctrl+Tab only when the key reaches it, which a control that takes
  // keys itself (the workstation list) or one outside the tabs (the buttons) never lets happen:
  // the window's own shortcuts step as it does (to the next shown tab, round) from every control.
  const auto stepTabs = [this](int by) {
    if (isBusy()) return;
    const int count = SSTab1->count();
    // Walks from the current tab and skips hidden or disabled ones. With seven tabs, stepping back
    // from 0 gives (0 - 1 + 7) % 7 = 6; adding count keeps the remainder from going negative. If
    // 0, 4 and 6 are hidden, stepping forward from 5 passes 6 and 0 and stops at 1. The pass
    // counter ends the loop after one full round when no tab qualifies.
    for (int page = SSTab1->currentIndex(), pass = 0; pass < count; ++pass) {
      page = (page + by + count) % count;
      if (SSTab1->isTabVisible(page) && SSTab1->isTabEnabled(page)) {
        SSTab1->setCurrentIndex(page);
        return;
      }
    }
  };
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  connect(next, &QShortcut::activated, this, [stepTabs] { stepTabs(1); });
  // Qt reports Tab pressed with Shift as Key_Backtab, so the backward shortcut names that key
  // together with both modifiers.
  auto* back = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
  connect(back, &QShortcut::activated, this, [stepTabs] { stepTabs(-1); });

  SSTab1->tabBar()->installEventFilter(this);
  SSTab1->installEventFilter(this);  // the tab-switching keys reach it from the boxes of the tabs
  SSTab1->setCurrentIndex(0);
  // Connected only after the pages are built and tab 0 is selected, so the index changes made
  // during construction do not run SSTab1_Click.
  connect(SSTab1, &QTabWidget::currentChanged, this, [this](int) { SSTab1_Click(0); });
  connect(Command3, &QPushButton::clicked, this, &Frmbfhf::Command3_Click);
  connect(Command5, &QPushButton::clicked, this, &Frmbfhf::Command5_Click);
  connect(Command1, &QPushButton::clicked, this, &Frmbfhf::Command1_Click);
  connect(cmdGenczkt, &QPushButton::clicked, this, &Frmbfhf::cmdGenczkt_Click);
  connect(Command2, &QPushButton::clicked, this, &Frmbfhf::Command2_Click);
  connect(btnChooseFile, &QPushButton::clicked, this, &Frmbfhf::btnChooseFile_Click);
  connect(btnRestoreClient, &QPushButton::clicked, this, &Frmbfhf::btnRestoreClient_Click);
  connect(Command4, &QPushButton::clicked, this, &Frmbfhf::Command4_Click);
}

Frmbfhf::~Frmbfhf() {
  // Clears the pointer only if it still refers to this window; a newer window that has replaced it
  // stays registered.
  if (currentWindow() == this) currentWindow() = nullptr;
}

// Needs the finished controls, since it fills boxes and may show a message when no candidate is
// found. Both layouts end with the extra button visible, but with different captions and a
// different starting tab.
void Frmbfhf::Form_Load() {
  LoadCurrentCandidate(0);
  if (Module1::IsPlatformLayout()) {
    btnRestoreClient->setVisible(true);
    // Tab 3 is selected before tab 0 is hidden, because hiding the current tab would make Qt move
    // to another one by itself.
    SSTab1->setCurrentIndex(3);
    SSTab1->setTabVisible(0, false);
    SSTab1->setTabVisible(4, false);
    SSTab1_Click(0);
    SSTab1->setTabVisible(6, false);
  } else {
    btnRestoreClient->setVisible(true);
    // btnRestoreClient_Click compares this caption to choose its action, so both places must carry
    // the same text.
    btnRestoreClient->setText("问题数据备份上传");
    SSTab1->setCurrentIndex(0);
  }
}

// Copies the number of the candidate now sitting the exam into the three candidate boxes, or
// empties them when there is none. A quiet value of 0 reports the missing candidate in a message;
// any other value, as used after an operation, empties and disables the workstation list instead.
void Frmbfhf::LoadCurrentCandidate(int16_t quiet) {
  QString stuNo;
  platform::step([&] { SSTab1->setCurrentIndex(0); });
  // stuNo stays empty unless tab 0 is really selected and the lookup delivers a number, and an
  // empty number leads to the branch for no candidate.
  if (SSTab1->currentIndex() == 0) platform::step([&] { stuNo = shell::FindExaminingCandidate(); });
  if (!stuNo.isEmpty()) {
    txtStuNo->setText(stuNo);
    stuGenNo->setText(stuNo);
    upStuBakNo->setText(stuNo);
    // The list is loaded after upStuBakNo is filled, because LoadWorkstationList reads the
    // candidate from that box.
    platform::step([&] { LoadWorkstationList(); });
    return;
  }
  txtStuNo->clear();
  stuGenNo->clear();
  upStuBakNo->clear();
  if (quiet != 0) {
    comWsNew->clear();
    comWsNew->setEnabled(false);
  } else {
    platform::ui().msg("没有考生正在本机考试！", "云换机", platform::MsgIcon::Critical);
  }
}

// The argument is ignored and the tab is read from the widget, so direct calls and the
// currentChanged signal have the same effect. Tabs 2, 5 and 6 have nothing to refresh.
void Frmbfhf::SSTab1_Click(int) {
  const bool platformLayout = Module1::IsPlatformLayout();
  switch (SSTab1->currentIndex()) {
    case 0:
      if (auto stuNo = shell::NewestOpenAttempt(platformLayout)) upStuBakNo->setText(*stuNo);
      break;
    case 1: LoadWorkstationList(); break;
    case 3:
      // Both a missing value and an empty number leave the link and TextStuno as they were.
      // Otherwise the two are set together, since Label7_Click passes both on to the regeneration.
      if (auto stuNo = shell::NewestOpenAttempt(false); stuNo && !stuNo->isEmpty()) {
        TextStuno->setText(*stuNo);
        Label7->setText("重新生成考生[" + *stuNo + "]手动交卷文件");
        // A QLabel takes no keyboard focus by default; from here on the link can be reached with
        // Tab and pressed with Enter or Space.
        Label7->setFocusPolicy(Qt::StrongFocus);
        Label7->setVisible(true);
      }
      break;
    case 4:
      if (!platformLayout) fillScoreGrid();
      break;
    default: break;
  }
}

void Frmbfhf::fillScoreGrid() {
  // The rows are fetched before the old ones are removed, so an exception here leaves the grid's
  // contents as they were.
  const std::vector<shell::ScoreRow> rows = shell::BuildScoreTable();
  scores_->removeRows(0, scores_->rowCount());
  for (const auto& r : rows) {
    // A value that is absent becomes an empty cell, so the later cells keep their columns. The
    // sixth cell is always empty and fills the hidden column. The model takes ownership of the
    // items in appendRow.
    QList<QStandardItem*> cells;
    for (const std::optional<QString>& v : {std::optional<QString>(r.stu_no), std::optional<QString>(r.stu_name),
                                            r.exm_starttime, r.exm_endtime, r.exm_point, std::optional<QString>()})
      cells.append(new QStandardItem(v.value_or(QString())));
    scores_->appendRow(cells);
  }
  DataGrid1->viewport()->update();
}

int16_t Frmbfhf::GetExamShowScore(const QString& testId) { return shell::GetExamShowScore(testId); }

void Frmbfhf::LoadWorkstationList() {
  const workstation::WorkstationList list = workstation::LoadWorkstationList(upStuBakNo->text(), gcWeb);
  // The two flags are independent: the current workstation can be updated while the choice list
  // stays untouched.
  if (list.setWsNow) upWsNow->setText(list.wsNow);
  // Without fill, the old entries, the selection and the enabled state all remain.
  if (!list.fill) return;
  comWsNew->clear();
  comWsNew->addItems(list.items);
  comWsNew->setCurrentIndex(0);
  comWsNew->setEnabled(list.enabled);
}

// Runs the selected tab's operation, then reloads the candidate. The tab index has to be read
// before the reload, because LoadCurrentCandidate goes back to tab 0.
void Frmbfhf::Command3_Click() {
  if (isBusy()) return;
  // The scope lasts until the function returns, so it covers the reload as well. Tab changes made
  // by code still work meanwhile, as eventFilter stops only input events.
  BusyScope busy;
  platform::step([&] {
    const QString dir = defaultOutputFolder();
    // Only the default folder is created here, and only while the backup box still names it; a
    // path the user has entered is left to the operation. mkdir adds a single level, so the home
    // folder itself must exist.
    if (Txtfile->text() == dir && !QFileInfo(dir).isDir()) QDir().mkdir(dir);
  });
  switch (SSTab1->currentIndex()) {
    case 0: platform::step([&] { ChangeCandidateWorkstation(); }); break;
    case 1: platform::step([&] { BackupCandidateData(Txtfile->text()); }); break;
    case 2: platform::step([&] { RestoreCandidateData(txtBackupFile->text()); }); break;
    case 3: platform::step([&] { HandInCandidateFile(txtUploadFile->text()); }); break;
    case 5: platform::step([&] { GenerateAnswerMaterial(stuGenNo->text(), txtGenPath->text()); }); break;
    case 6: {
      const QString path = common::trimBlanks(txtFilePath->text());
      if (path.isEmpty()) platform::ui().msg("请选择需要评分的dat文件", "温馨提示", platform::MsgIcon::Information);
      else platform::step([&] { BuildSecondJudgeFile(path); });
      break;
    }
    // The score tab, index 4, has no operation; pressing OK there only leads to the reload below.
    default: break;
  }
  LoadCurrentCandidate(1);
  if (Module1::IsPlatformLayout()) {
    // The reload has asked for tab 0, which this layout hides, so the window returns to the
    // hand-in tab and refreshes its link.
    SSTab1->setCurrentIndex(3);
    SSTab1_Click(0);
  }
}

// close() goes through closeEvent, which refuses while an operation runs.
void Frmbfhf::Command5_Click() { close(); }

void Frmbfhf::closeEvent(QCloseEvent* e) {
  if (isBusy()) {
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

namespace {

// The keys with which a tab widget changes its tab.
bool switchesTabs(const QKeyEvent& k) {
  // Tests the Control bit alone, so Ctrl+Shift+Tab counts as well as Ctrl+Tab.
  if (!(k.modifiers() & Qt::ControlModifier)) return false;
  switch (k.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    default: return false;
  }
}

bool isActivationKey(const QKeyEvent& k) {
  // The keypad flag is masked out because Enter on the numeric keypad carries it. With any other
  // modifier, such as Ctrl+Enter, the key does not activate the link.
  if ((k.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  return k.key() == Qt::Key_Return || k.key() == Qt::Key_Enter || k.key() == Qt::Key_Space;
}

}  // namespace

// Watches the tab bar, the tab widget and Label7. Returning true consumes the event; whatever is
// not handled here goes on to QWidget.
bool Frmbfhf::eventFilter(QObject* watched, QEvent* e) {
  // Only mouse, wheel and key events are held back, so the tab bar goes on painting and resizing
  // during an operation.
  if (watched == SSTab1->tabBar() && isBusy()) {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease: return true;
      default: break;
    }
  }
  // The type is tested before the cast, since only a KeyPress event is known here to be a
  // QKeyEvent.
  if (watched == SSTab1 && isBusy() && e->type() == QEvent::KeyPress && switchesTabs(*static_cast<QKeyEvent*>(e)))
    return true;
  if (watched == Label7) {
    // A click is a press and a release on the text itself.
    auto onText = [this](const QPointF& p) {
      // Computes the rectangle that the text itself fills inside the label, from its font,
      // alignment and contents, so a press on the margin around it does not count.
      return style()
          ->itemTextRect(Label7->fontMetrics(), Label7->contentsRect(), static_cast<int>(Label7->alignment()),
                         Label7->isEnabled(), Label7->text())
          .contains(p.toPoint());
    };
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        const auto* m = static_cast<QMouseEvent*>(e);
        // Remembers whether the press was a left press on the text; the release needs this to tell
        // a click from a drag that began elsewhere.
        label7Pressed_ = m->button() == Qt::LeftButton && onText(m->position());
        return true;
      }
      case QEvent::MouseButtonRelease: {
        const auto* m = static_cast<QMouseEvent*>(e);
        const bool click = label7Pressed_ && m->button() == Qt::LeftButton && onText(m->position());
        // Cleared before Label7_Click runs, because the regeneration handles events and may
        // deliver further mouse input while it is still at work.
        label7Pressed_ = false;
        if (click) Label7_Click();
        return true;
      }
      case QEvent::KeyPress:
        if (isActivationKey(*static_cast<QKeyEvent*>(e))) {
          Label7_Click();
          return true;
        }
        break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void Frmbfhf::Command1_Click() {
  if (isBusy()) return;
  showFolderPicker("stuBakFile");
}

void Frmbfhf::cmdGenczkt_Click() {
  if (isBusy()) return;
  showFolderPicker("stuGenFile");
}

// pstrbz must be set before exec(), as the picker reads it when OK is pressed. It has to be one of
// the two names that Frmxz::Command1_Click compares, \"stuBakFile\" or \"stuGenFile\", or no box
// is filled.
void Frmbfhf::showFolderPicker(const QString& pstrbz) {
  Frmxz picker(this);
  picker.pstrbz = pstrbz;
  picker.exec();
}

QString Frmbfhf::chooseOpenFile(const QString& filter) {
  QFileDialog dialog(this);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDirectory(QDir::currentPath());
  // The filter's own text is shown; its pattern matches without regard to case.
  dialog.setNameFilter(filter + " (*.[dD][aA][tT])");
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  common::makeFileDialogChinese(dialog);
  // Cancelling, or accepting without a file, gives an empty string, so callers need no separate
  // success flag.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void Frmbfhf::pickFile(const QString& filter, QLineEdit* box) {
  if (isBusy()) return;
  // The result is written without a test, so cancelling the dialog empties the box.
  box->setText(common::trimBlanks(chooseOpenFile(filter)));
}

void Frmbfhf::Command2_Click() { pickFile("考生备份文件(*.dat)", txtBackupFile); }

void Frmbfhf::btnChooseFile_Click() { pickFile("交卷备份文件(*.dat)", txtFilePath); }

// One button serves two actions, told apart by its caption. A click with any other caption does
// nothing.
void Frmbfhf::btnRestoreClient_Click() {
  if (isBusy()) return;
  const QString caption = btnRestoreClient->text();
  if (caption == "重置客户端") {
    // Covers the question as well as the reset, so no other operation can start while the user is
    // deciding. The report branch takes no scope, since its dialog is shown without waiting.
    BusyScope busy;
    // The button stands beside OK: one click must not empty the workstation's results.
    if (platform::ui().msg("重置客户端将清空本机的考试内容和考试结果，确定要重置吗？", "重置客户端",
                           platform::MsgIcon::Question, platform::MsgButtons::YesNo, 2) != platform::MsgResult::Yes)
      return;
    shell::ResetClient();
  } else if (caption == "问题数据备份上传") {
    showProblemReport();
  }
}
