// The main window under the offscreen platform: start-up, the OK dispatch, the busy guard, the
// regeneration link and the file pickers.
#include "tool/app/frmbfhf.h"
#include "common/qt_ui.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tests/tool/app/window_fixtures.h"
#include "tool/app/frm_bak_des.h"
#include "tool/shell/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <gtest/gtest.h>

using apptest::ExaminingFixture;
using apptest::RecordingWindow;
using platform::MsgIcon;

namespace {

// Hidden tabs keep their index and still count in count(), so each one is asked for its
// visibility. The platform layout therefore yields four names out of seven tabs.
QStringList visibleTabs(const Frmbfhf& w) {
  QStringList v;
  for (int i = 0; i < w.SSTab1->count(); ++i)
    if (w.SSTab1->isTabVisible(i)) v.append(w.SSTab1->tabText(i));
  return v;
}

}  // namespace

// Form_Load is not called here, so these are the texts and states that the constructor alone
// leaves behind.
TEST(MainWindow, ControlsCaptionsAndInitialTexts) {
  testsupport::TempApp app;
  Frmbfhf w;
  const QStringList tabs = {"云换机", "备份考试", "恢复考试", "手动交卷", "本机成绩", "原始素材", "二次评分"};
  ASSERT_EQ(w.SSTab1->count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(w.SSTab1->tabText(i), tabs[i]);
  EXPECT_EQ(w.SSTab1->currentIndex(), 0);
  struct Caption {
    const char* name;
    const char* text;
  };
  const Caption captions[] = {
      {"Label10", "考号："},
      {"lab1", "当前机号："},
      {"lab2", "选择机号："},
      {"Label3", "考号："},
      {"Label4", "指定备份路径："},
      {"Command1", "选择"},
      {"Label5", "选择考生备份文件："},
      {"Command2", "浏览"},
      {"Label6", "选择手动交卷文件："},
      {"Command4", "浏览"},
      {"Label9", "考号："},
      {"Label8", "指定生成路径："},
      {"cmdGenczkt", "选择"},
      {"lbl7", "选择手动交卷文件："},
      {"btnChooseFile", "浏览"},
      {"Command3", "确定"},
      {"Command5", "关闭"},
      {"btnRestoreClient", "重置客户端"},
      {"Label1", "1、备份恢复文件是以\"move\"开头的文件"},
      {"Label2", "2、手动交卷文件是以考生考号开头的文件"},
  };
  // The table may name labels and push buttons only: whatever is not a label is read as a push
  // button, without a further check.
  for (const auto& c : captions) {
    QWidget* x = w.findChild<QWidget*>(c.name);
    ASSERT_NE(x, nullptr) << c.name;
    QString text = qobject_cast<QLabel*>(x) ? qobject_cast<QLabel*>(x)->text() : qobject_cast<QPushButton*>(x)->text();
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
  }
  for (const char* box :
       {"upStuBakNo", "upWsNow", "txtStuNo", "txtBackupFile", "txtUploadFile", "stuGenNo", "txtFilePath", "TextStuno"})
    EXPECT_EQ(w.findChild<QLineEdit*>(box)->text(), "") << box;
  EXPECT_EQ(w.Txtfile->text(), QDir::homePath() + "/TMP");
  EXPECT_EQ(w.txtGenPath->text(), QDir::homePath() + "/TMP");
  EXPECT_EQ(w.Label7->text(), "");
  EXPECT_NE(w.findChild<QComboBox*>("comWsNew"), nullptr);
  EXPECT_NE(w.findChild<QWidget*>("DataGrid1"), nullptr);
  // The window is not shown, so isVisible() would be false for every control. isVisibleTo tells
  // whether the control would appear together with the window.
  EXPECT_FALSE(w.btnRestoreClient->isVisibleTo(&w));
  EXPECT_FALSE(w.TextStuno->isVisibleTo(&w));
}

TEST(MainWindow, StartUpOfBothLayoutsWithoutCandidate) {
  struct Case {
    bool platformLayout;
    QStringList tabs;
    int selected;
    QString resetCaption;
  };
  // The selected index counts hidden tabs too: 3 is the hand-in tab, although it is only the third
  // of the four visible ones.
  const Case cases[] = {
      {false,
       {"云换机", "备份考试", "恢复考试", "手动交卷", "本机成绩", "原始素材", "二次评分"},
       0,
       "问题数据备份上传"},
      {true, {"备份考试", "恢复考试", "手动交卷", "原始素材"}, 3, "重置客户端"},
  };
  for (const auto& c : cases) {
    testsupport::TempApp app;
    // The redu folder is what switches the layout, so it has to exist before the window is built
    // and loaded.
    if (c.platformLayout) app.mkdir("redu");
    testsupport::ScriptedUi ui;
    Frmbfhf w;
    // A marker entry: the count of 1 further down shows that start-up without a candidate neither
    // clears nor fills the list.
    w.comWsNew->addItem("kept");
    w.Form_Load();
    EXPECT_EQ(visibleTabs(w), c.tabs);
    EXPECT_EQ(w.SSTab1->currentIndex(), c.selected);
    EXPECT_TRUE(w.btnRestoreClient->isVisibleTo(&w));
    EXPECT_EQ(w.btnRestoreClient->text(), c.resetCaption);
    // The message comes from the start-up, before anything shows; the list stays as it was.
    ASSERT_EQ(ui.boxes().size(), 1);
    EXPECT_EQ(ui.boxes()[0].text, "没有考生正在本机考试！");
    EXPECT_EQ(ui.boxes()[0].title, "云换机");
    EXPECT_EQ(ui.boxes()[0].icon, MsgIcon::Critical);
    EXPECT_EQ(w.comWsNew->count(), 1);
  }
}

TEST(MainWindow, OkRunsTheSelectedTabsOperationThenReloads) {
  struct Case {
    int tab;
    const char* call;  // nullptr: no operation
  };
  // The recorded text shows what reached the operation. Backup gets " /out put " with its outer
  // blanks, and material gets " 1001 " and " /gen " joined by a bar. For the second judging "
  // /s/1001-1.dat\t " becomes "/s/1001-1.dat\t", as spaces are stripped there but not the tab.
  const Case cases[] = {
      {0, "change"}, {1, "backup: /out put "},      {2, "restore: /b/move1.dat "}, {3, "handin: /h/1001-1.dat "},
      {4, nullptr},  {5, "material: 1001 | /gen "}, {6, "second:/s/1001-1.dat\t"},  // blanks go, a tab stays
  };
  for (const auto& c : cases) {
    testsupport::TempApp app;
    testsupport::ScriptedUi ui;
    RecordingWindow w;
    w.Form_Load();
    // Form_Load has reported the missing candidate; without clearing that box, the check for a
    // quiet reload would fail.
    ui.clear();
    // Every path box gets a text of its own, so the recorded call also proves which box the
    // selected tab read from.
    w.Txtfile->setText(" /out put ");
    w.txtBackupFile->setText(" /b/move1.dat ");
    w.txtUploadFile->setText(" /h/1001-1.dat ");
    w.txtFilePath->setText("  /s/1001-1.dat\t ");
    // The entry gives the reload something to remove; with an empty list the count of 0 below
    // would prove nothing.
    w.comWsNew->addItem("x");
    w.SSTab1->setCurrentIndex(c.tab);
    w.stuGenNo->setText(" 1001 ");  // after the tab switch, which may fill it
    w.txtGenPath->setText(" /gen ");
    w.Command3_Click();
    EXPECT_EQ(w.calls, c.call ? QStringList{QString::fromUtf8(c.call)} : QStringList{}) << c.tab;
    // The reload ran quietly: no candidate, so the boxes and the list are emptied.
    EXPECT_TRUE(ui.boxes().isEmpty()) << c.tab;
    EXPECT_EQ(w.stuGenNo->text(), "");
    EXPECT_EQ(w.comWsNew->count(), 0);
    EXPECT_FALSE(w.comWsNew->isEnabled());
    EXPECT_EQ(w.SSTab1->currentIndex(), 0);
  }
}

TEST(MainWindow, SecondJudgingRefusesABlankPath) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  RecordingWindow w;
  w.SSTab1->setCurrentIndex(6);
  // Three spaces trim to an empty path, so the operation is refused before it is called. The "x"
  // in the next box is a marker that the reload has to clear.
  w.txtFilePath->setText("   ");
  w.stuGenNo->setText("x");
  w.Command3_Click();
  EXPECT_TRUE(w.calls.isEmpty());
  ASSERT_EQ(ui.boxes().size(), 1);
  EXPECT_EQ(ui.boxes()[0].text, "请选择需要评分的dat文件");
  EXPECT_EQ(ui.boxes()[0].title, "温馨提示");
  EXPECT_EQ(ui.boxes()[0].icon, MsgIcon::Information);
  EXPECT_EQ(w.stuGenNo->text(), "");  // the reload still ran
}

TEST(MainWindow, PlatformLayoutReturnsToTabThreeAfterOk) {
  testsupport::TempApp app;
  app.mkdir("redu");
  testsupport::ScriptedUi ui;
  RecordingWindow w;
  w.Form_Load();
  w.SSTab1->setCurrentIndex(1);
  w.Command3_Click();
  // Txtfile was left untouched, so the operation receives the default folder below the home
  // folder.
  EXPECT_EQ(w.calls, QStringList{"backup:" + QDir::homePath() + "/TMP"});
  EXPECT_EQ(w.SSTab1->currentIndex(), 3);
}

TEST(MainWindow, DefaultOutputFolderIsCreatedOnlyForTheExactText) {
  testsupport::TempApp app;
  // The default folder is derived from the home folder, so pointing HOME at the temporary root
  // keeps the created folder inside it. It must be set before the windows are built.
  testsupport::ScopedEnv home("HOME", app.root().toUtf8());
  testsupport::ScriptedUi ui;
  const QString def = app.root() + "/TMP";
  struct Case {
    QString text;
    int tab;
    bool created;
  };
  // The comparison is exact: neither the lower-case name nor the trailing slash counts as the
  // default. Tab 4 has no operation and tab 6 refuses its empty path, yet both create the folder,
  // so creation depends on the text and not on the operation.
  const Case cases[] = {{app.root() + "/tmp", 1, false}, {def + "/", 2, false}, {def, 4, true}, {def, 6, true}};
  for (const auto& c : cases) {
    // The third case creates the folder, so without this removal the fourth would pass on what was
    // left behind.
    QDir(def).removeRecursively();
    QDir(app.root() + "/tmp").removeRecursively();
    RecordingWindow w;
    w.Txtfile->setText(c.text);
    w.SSTab1->setCurrentIndex(c.tab);
    w.Command3_Click();
    EXPECT_EQ(QFileInfo(def).isDir(), c.created) << c.text.toStdString() << " tab " << c.tab;
    EXPECT_FALSE(QFileInfo(app.root() + "/tmp").exists());
  }
}

TEST(MainWindow, BusyWindowIgnoresOkPickersResetTabsAndClose) {
  testsupport::TempApp app;
  app.mkdir("redu");
  testsupport::ScriptedUi ui;
  RecordingWindow w;
  w.show();
  w.SSTab1->setCurrentIndex(1);
  w.fileAnswer = "/x/move9.dat";
  // Both start values are the wrong answers, so the checks fail if the callback does not run at
  // all.
  bool closed = true;
  int tabDuring = -1;
  // The callback runs inside the recorded operation, while the window is busy. Calls made there
  // arrive nested in the first OK, as clicks do when an operation lets events through.
  w.during = [&] {
    w.Command3_Click();          // a second OK
    w.Command2_Click();          // a picker
    w.btnRestoreClient_Click();  // the reset
    // The tab is clicked on its bar, the way a user reaches it, since setCurrentIndex would bypass
    // the mouse handling under test.
    QTest::mouseClick(w.SSTab1->tabBar(), Qt::LeftButton, {}, w.SSTab1->tabBar()->tabRect(2).center());
    tabDuring = w.SSTab1->currentIndex();
    closed = w.close();
  };
  w.Command3_Click();
  EXPECT_EQ(w.calls.size(), 1);
  EXPECT_TRUE(w.pickers.isEmpty());
  EXPECT_TRUE(ui.boxes().isEmpty());  // no reset message
  EXPECT_EQ(tabDuring, 1);
  EXPECT_FALSE(closed);
  // Once the operation has returned, everything works again.
  w.Command2_Click();
  EXPECT_EQ(w.txtBackupFile->text(), "/x/move9.dat");
  QTest::mouseClick(w.SSTab1->tabBar(), Qt::LeftButton, {}, w.SSTab1->tabBar()->tabRect(2).center());
  EXPECT_EQ(w.SSTab1->currentIndex(), 2);
  EXPECT_TRUE(w.close());
}

TEST(MainWindow, ResetAsksFirstAndNoChangesNothing) {
  ExaminingFixture f(true);
  Frmbfhf w;
  w.Form_Load();
  // The snapshot is taken after Form_Load, so the later comparison covers just the effect of the
  // click.
  const QByteArray ini = testsupport::readFile(f.app.path("client.ini"));
  auto rows = [&](const char* table) { return f.db.scalar(QString("select count(*) from ") + table).toInt(); };
  f.ui.clear();
  QTest::mouseClick(w.btnRestoreClient, Qt::LeftButton);  // unanswered: the default button
  ASSERT_EQ(f.ui.boxes().size(), 1);
  // This has to be a copy: the recorded boxes are cleared before the second round, which still
  // compares against the text of the question.
  const platform::MessageBox asked = f.ui.boxes()[0];
  EXPECT_EQ(asked.text, "重置客户端将清空本机的考试内容和考试结果，确定要重置吗？");
  EXPECT_EQ(asked.title, "重置客户端");
  EXPECT_EQ(asked.icon, MsgIcon::Question);
  EXPECT_EQ(asked.buttons, platform::MsgButtons::YesNo);
  // The default answer is worked out from the box itself. It is also what the unanswered click
  // above received, which is why the rows and the file are unchanged.
  EXPECT_EQ(platform::defaultAnswer(asked), platform::MsgResult::No);
  EXPECT_EQ(rows("exam"), 1);
  EXPECT_EQ(rows("result"), 1);
  EXPECT_EQ(testsupport::readFile(f.app.path("client.ini")), ini);

  f.ui.clear();
  f.ui.answer(platform::MsgResult::Yes);
  QTest::mouseClick(w.btnRestoreClient, Qt::LeftButton);
  // After a Yes the question is followed by the completion message, in this order, and both tables
  // are emptied.
  EXPECT_EQ(f.ui.texts(), (QStringList{asked.text, "客户端重置完成"}));
  EXPECT_EQ(rows("exam"), 0);
  EXPECT_EQ(rows("result"), 0);
  // The key stays in the file with an empty value; the line is not removed.
  EXPECT_TRUE(testsupport::readFile(f.app.path("client.ini")).contains("proid=\r\n"));
}

// The real question box, answered as hurried staff do: the button pressed again with Space or
// Enter lands on the preselected No, and Escape and the title bar's close button say No too.
TEST(MainWindow, ResetQuestionPressedAgainOrDismissedChangesNothing) {
  ExaminingFixture f(true);
  Frmbfhf w;
  w.Form_Load();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Created after the fixture with its scripted answers, this brings up real message boxes, which
  // the timer below finds as the active modal widget.
  common::QtUi qtUi("Voziviz");
  const QByteArray ini = testsupport::readFile(f.app.path("client.ini"));
  auto rows = [&](const char* table) { return f.db.scalar(QString("select count(*) from ") + table).toInt(); };
  enum class Way { Space, Return, Escape, CloseButton };
  for (Way way : {Way::Space, Way::Return, Way::Escape, Way::CloseButton}) {
    const int n = static_cast<int>(way);
    QStringList asked;
    // The key click that opens the question does not return until the box is closed, so the answer
    // has to come from a timer running in the box's own event loop. It repeats, since the box may
    // not be up at the first tick.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      asked.append(box->text());
      // A second entry means either that the reset ran or that the first answer did not close the
      // question. Rejecting ends the round, and the comparison with a single text then fails
      // instead of the test hanging.
      if (asked.size() > 1) {  // the reset ran: its closing box
        box->reject();
        return;
      }
      // If the box does not become active, it is left unanswered here; the next tick adds a second
      // entry and rejects it.
      if (!QTest::qWaitForWindowActive(box)) return;
      // Space and Return go to whatever holds the focus, not to a named button, because the test
      // is about which button is preselected.
      switch (way) {
        case Way::Space: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); break;
        case Way::Return: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); break;
        case Way::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Way::CloseButton: {
          QCloseEvent close;
          // The close event goes to the native window handle, where a click on the title bar's
          // button arrives as well.
          QCoreApplication::sendEvent(box->windowHandle(), &close);
          break;
        }
      }
    });
    answering.start(10);
    // The box of the previous round took the focus, so it is set back before the button is pressed
    // by key.
    w.btnRestoreClient->setFocus();
    QTest::keyClick(w.btnRestoreClient, Qt::Key_Space);
    answering.stop();
    EXPECT_EQ(asked, QStringList{"重置客户端将清空本机的考试内容和考试结果，确定要重置吗？"}) << n;
    EXPECT_EQ(rows("exam"), 1) << n;
    EXPECT_EQ(rows("result"), 1) << n;
    EXPECT_EQ(testsupport::readFile(f.app.path("client.ini")), ini) << n;
  }
}

TEST(Pickers, FilePickersFillTrimmedAndEmptyOnCancel) {
  testsupport::TempApp app;
  RecordingWindow w;
  w.txtBackupFile->setText("/old/move1.dat");
  // An empty answer stands for a cancelled dialog. The old path is not kept, so a later OK cannot
  // use a file the user backed out of.
  w.fileAnswer = "";
  w.Command2_Click();
  EXPECT_EQ(w.txtBackupFile->text(), "");
  // The outer blanks go and the one inside the folder name stays: " /a b/1001-1.dat " becomes "/a
  // b/1001-1.dat".
  w.fileAnswer = " /a b/1001-1.dat ";
  w.btnChooseFile_Click();
  EXPECT_EQ(w.txtFilePath->text(), "/a b/1001-1.dat");
  EXPECT_EQ(w.pickers, (QStringList{"考生备份文件(*.dat)", "交卷备份文件(*.dat)"}));
}

TEST(MainWindow, StartUpWithACandidateFillsTheBoxesAndTheList) {
  ExaminingFixture f;
  f.offer("12|15");
  Frmbfhf w;
  w.Form_Load();
  EXPECT_TRUE(f.ui.boxes().isEmpty());
  for (QLineEdit* box : {w.txtStuNo, w.stuGenNo, w.upStuBakNo}) EXPECT_EQ(box->text(), "1001");
  EXPECT_EQ(w.upWsNow->text(), "08");
  // The prompt takes index 0, so the two offered workstations make three entries.
  EXPECT_EQ(f.items(w), (QStringList{"请选择要换到的考试机号", "12", "15"}));
  EXPECT_TRUE(w.comWsNew->isEnabled());
  EXPECT_EQ(w.SSTab1->currentIndex(), 0);
  EXPECT_EQ(f.peer.requests().size(), 1);

  // After an operation the candidate has gone: no message, boxes and list emptied.
  f.db.execute("update result set rst_judged = -1, rst_upload = 1");
  w.SSTab1->setCurrentIndex(4);
  w.Command3_Click();
  EXPECT_TRUE(f.ui.boxes().isEmpty());
  EXPECT_EQ(w.upStuBakNo->text(), "");
  EXPECT_EQ(w.comWsNew->count(), 0);
  EXPECT_FALSE(w.comWsNew->isEnabled());
}

TEST(MainWindow, TabSwitchPrefillsAndBuildsTheScoreGrid) {
  ExaminingFixture f;
  f.offer("12");
  Frmbfhf w;
  w.Form_Load();
  // The marker shows that returning to tab 0 overwrites the box. The way leads through tab 3,
  // because selecting the tab that is already current raises no change signal.
  w.upStuBakNo->setText("x");
  w.SSTab1->setCurrentIndex(3);
  EXPECT_EQ(w.TextStuno->text(), "1002");
  EXPECT_EQ(w.Label7->text(), "重新生成考生[1002]手动交卷文件");
  w.SSTab1->setCurrentIndex(0);
  EXPECT_EQ(w.upStuBakNo->text(), "1002");
  // Tab 1 reloads the list with what the box holds; the server is asked again.
  f.offer("21|22");
  w.SSTab1->setCurrentIndex(1);
  EXPECT_EQ(f.items(w), (QStringList{"请选择要换到的考试机号", "21", "22"}));
  EXPECT_TRUE(f.peer.requests().last().body.contains("<StuNo>1002</StuNo>"));
  auto widths = [&] {
    QList<int> l;
    for (int c = 0; c < 4; ++c) l.append(w.DataGrid1->columnWidth(c));  // the score column takes the rest
    return l;
  };
  w.show();
  // The widths are taken before the first visit to the score tab, so that visit must leave them
  // alone too.
  const QList<int> sized = widths();
  // Leaving through tab 2 makes each return a real tab change. The second round would reveal rows
  // that pile up or columns that are sized anew.
  for (int twice = 0; twice < 2; ++twice) {
    w.SSTab1->setCurrentIndex(2);
    w.SSTab1->setCurrentIndex(4);
    EXPECT_EQ(widths(), sized);  // sized once, the same on every visit
    // The model is fetched again on each visit, as a rebuilt grid may have replaced the earlier
    // one.
    auto* model = w.DataGrid1->model();
    ASSERT_EQ(model->rowCount(), 1);  // 1002 has no student0 row
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), "成绩");
    EXPECT_EQ(model->index(0, 0).data().toString(), "1001");
    EXPECT_EQ(model->index(0, 4).data().toString(), "未交卷");
  }
}

TEST(MainWindow, PlatformLayoutTakesTypeTwoAttemptsOnTabZero) {
  ExaminingFixture f(true);
  Frmbfhf w;
  w.Form_Load();
  EXPECT_EQ(w.SSTab1->currentIndex(), 3);
  EXPECT_EQ(w.TextStuno->text(), "1002");
  w.SSTab1->setCurrentIndex(0);  // hidden in this layout, still selectable by code
  // The other layout puts 1002 into this box on the same switch; here it is 1001, although the
  // hand-in tab shows 1002.
  EXPECT_EQ(w.upStuBakNo->text(), "1001");
  // Neither the start-up nor the switch to tab 0 asks the server for workstations in this layout.
  EXPECT_TRUE(f.peer.requests().isEmpty());
}

TEST(MainWindow, BusyStateHoldsForTheProblemReportAndTheTabKeys) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  RecordingWindow w;
  w.show();
  // The report is one shared instance, so it is closed again further down and does not stay open
  // for later tests.
  frmBakDes& report = frmBakDes::instance();
  report.show();
  w.SSTab1->setCurrentIndex(1);
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  // Shift+Tab reaches a widget as Key_Backtab, so the backward key is given in that form together
  // with its modifiers.
  const Key keys[] = {{Qt::Key_Tab, Qt::ControlModifier},
                      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
                      {Qt::Key_PageDown, Qt::ControlModifier},
                      {Qt::Key_PageUp, Qt::ControlModifier}};
  QList<int> tabsDuring;
  w.during = [&] {
    // The dialog's OK: with no description it would at least say so.
    QTest::mouseClick(report.btnOK, Qt::LeftButton);
    w.Txtfile->setFocus();
    for (const Key& k : keys) {
      QTest::keyClick(w.Txtfile, k.key, k.mods);
      // The index is noted after each key: a step forward followed by one back would end on tab 1
      // even if neither had been blocked.
      tabsDuring.append(w.SSTab1->currentIndex());
    }
  };
  w.Command3_Click();
  EXPECT_EQ(w.calls.size(), 1);
  EXPECT_TRUE(ui.boxes().isEmpty());
  EXPECT_EQ(tabsDuring, QList<int>({1, 1, 1, 1}));
  // Once the operation has returned, both work again.
  const int after = w.SSTab1->currentIndex();
  QTest::keyClick(w.Txtfile, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(w.SSTab1->currentIndex(), after + 1);
  QTest::mouseClick(report.btnOK, Qt::LeftButton);
  EXPECT_EQ(ui.texts(), QStringList{"请输入问题描述"});
  report.close();
  // The other way round: while another window's operation runs, the main window waits too.
  {
    // The busy state lasts as long as this object, so it needs a name and its own block; a
    // temporary would end at once.
    shell::BusyScope running;
    w.Command3_Click();
    EXPECT_FALSE(w.close());
  }
  EXPECT_EQ(w.calls.size(), 1);
}

// Ctrl+Tab and Ctrl+Shift+Tab switch tabs whatever control has the focus, also the ones that
// take keys for themselves (the workstation list, the score grid); not while an operation runs.
TEST(MainWindow, CtrlTabSwitchesTabsFromEveryControl) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  RecordingWindow w;
  w.show();
  w.activateWindow();
  // A control takes the keyboard focus only in an active window, and the focus assertion in the
  // loop depends on that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  struct Case {
    int tab;
    QWidget* control;
  };
  const Case cases[] = {{0, w.upStuBakNo}, {0, w.comWsNew},    {1, w.Txtfile},  {1, w.Command1},
                        {4, w.DataGrid1},  {6, w.txtFilePath}, {2, w.Command3}, {5, w.Command5}};
  for (const Case& c : cases) {
    const std::string name = c.control->objectName().toStdString();
    w.SSTab1->setCurrentIndex(c.tab);
    c.control->setEnabled(true);  // tab 1 disables the list when no server offers workstations
    c.control->setFocus();
    ASSERT_TRUE(c.control->hasFocus()) << name;
    QTest::keyClick(c.control, Qt::Key_Tab, Qt::ControlModifier);
    // Adding 6 modulo 7 is one step back without a negative value. From tab 6 the forward key
    // gives 7 % 7 = 0, and from tab 0 the backward key gives 6.
    EXPECT_EQ(w.SSTab1->currentIndex(), (c.tab + 1) % 7) << name;
    // The forward key has moved to the next tab, where the control may be hidden and unable to
    // take the focus, so both are restored first.
    w.SSTab1->setCurrentIndex(c.tab);
    c.control->setFocus();
    QTest::keyClick(c.control, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.SSTab1->currentIndex(), (c.tab + 6) % 7) << name;
  }

  QList<int> during;
  w.SSTab1->setCurrentIndex(0);
  // The OK runs above may have left the list disabled, and a disabled list could not take the
  // focus inside the callback.
  w.comWsNew->setEnabled(true);
  w.during = [&] {
    // The casts give both entries one type; the loop's list cannot be deduced from a combo box
    // pointer and a line edit pointer.
    for (QWidget* control : {static_cast<QWidget*>(w.comWsNew), static_cast<QWidget*>(w.upStuBakNo)}) {
      control->setFocus();
      QTest::keyClick(control, Qt::Key_Tab, Qt::ControlModifier);
      during.append(w.SSTab1->currentIndex());
    }
  };
  w.Command3_Click();
  EXPECT_EQ(during, QList<int>({0, 0}));
}

TEST(MainWindow, CtrlTabPassesOverHiddenTabs) {
  ExaminingFixture f(true);
  RecordingWindow w;
  w.Form_Load();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.Command3->setFocus();
  QList<int> seen;
  // The visible tabs are 1, 2, 3 and 5, and the start is 3. Forward passes over 4 to 5, then over
  // 6 and 0 to 1, then 2 and 3, a full circle; the backward key leads to 2.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(w.Command3, Qt::Key_Tab, Qt::ControlModifier);
    seen.append(w.SSTab1->currentIndex());
  }
  QTest::keyClick(w.Command3, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  seen.append(w.SSTab1->currentIndex());
  EXPECT_EQ(seen, QList<int>({5, 1, 2, 3, 2}));
}

TEST(MainWindow, RegenerationLinkActsOnItsTextAndFromTheKeyboard) {
  ExaminingFixture f;
  RecordingWindow w;
  // The width leaves room to the right of the text, which the click beside the link needs.
  w.resize(900, 360);
  w.show();
  w.SSTab1->setCurrentIndex(3);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QLabel* link = w.Label7;
  ASSERT_FALSE(link->text().isEmpty());
  const QPoint onText(4, link->height() / 2);
  // The blank part of its row is no link: a click where the mouse would land beside the text.
  const int textWidth = link->fontMetrics().horizontalAdvance(link->text());
  // The point lies 40 pixels past the end of the text. It is converted to window coordinates so
  // that childAt can find the widget a real mouse would hit; sending the click straight to the
  // link would deliver it even outside its bounds.
  const QPoint blank = link->mapTo(&w, QPoint(textWidth + 40, link->height() / 2));
  QWidget* target = w.childAt(blank);
  ASSERT_NE(target, nullptr);
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&w, blank));
  EXPECT_TRUE(w.calls.isEmpty());
  QTest::mouseClick(link, Qt::LeftButton, {}, onText);
  EXPECT_EQ(w.calls, QStringList{"link"});
  // A press outside and a release on it is no click either.
  QTest::mousePress(link, Qt::LeftButton, {}, QPoint(-5, -5));
  QTest::mouseRelease(link, Qt::LeftButton, {}, onText);
  EXPECT_EQ(w.calls.size(), 1);
  // keyClick delivers to the link whether or not it has the focus, so its being reachable by Tab
  // is checked separately.
  EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(link, key);
  // One call from the earlier mouse click plus one for each of the three keys.
  EXPECT_EQ(w.calls, QStringList({"link", "link", "link", "link"}));
}

TEST(MainWindow, TabOrderOfTheButtonsFollowsTheScreen) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  Frmbfhf w;
  w.Form_Load();
  w.show();
  // The focus chain also holds hidden widgets and ones that Tab does not stop at, so they are
  // skipped. The chain is circular, and the comparison with the starting widget ends the search
  // when nothing else qualifies.
  auto next = [](QWidget* from) {
    QWidget* n = from->nextInFocusChain();
    while (n != from && !(n->focusPolicy() & Qt::TabFocus && n->isVisibleTo(from->window()))) n = n->nextInFocusChain();
    return n;
  };
  // The positions are asserted first, so the focus order is measured against the real
  // left-to-right layout.
  ASSERT_LT(w.btnRestoreClient->x(), w.Command3->x());
  ASSERT_LT(w.Command3->x(), w.Command5->x());
  EXPECT_EQ(next(w.btnRestoreClient), w.Command3);
  EXPECT_EQ(next(w.Command3), w.Command5);
}

namespace {
// RecordingWindow answers the pickers from fileAnswer; this class keeps the real file dialog and
// makes its opening function callable from a test.
class DialogWindow : public Frmbfhf {
public:
  using Frmbfhf::chooseOpenFile;
};
}  // namespace

TEST(Pickers, FileDialogSpeaksChinese) {
  testsupport::TempApp app;
  const QString folder = app.mkdir("pick/sub");
  testsupport::writeFile(app.path("pick/move1.dat"), "x");
  const QString before = QDir::currentPath();
  // The dialog opens in the current folder, which is how the test gets it to list the prepared
  // one.
  ASSERT_TRUE(QDir::setCurrent(app.path("pick")));
  ASSERT_TRUE(common::installChineseTranslation(*qApp));
  DialogWindow w;
  QString type, date, header;
  // chooseOpenFile blocks until the dialog closes, so the inspection is queued beforehand and runs
  // in the dialog's event loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* view = dialog->findChild<QTreeView*>("treeView");
    if (view) {
      QAbstractItemModel* m = view->model();
      // The file system model reads folders in the background, so the row is searched for
      // repeatedly, for up to five seconds, until it turns up.
      QModelIndex row;
      (void)QTest::qWaitFor(
          [&] {
            for (int r = 0; r < m->rowCount(view->rootIndex()); ++r)
              if (m->index(r, 0, view->rootIndex()).data().toString() == "sub") row = m->index(r, 0, view->rootIndex());
            return row.isValid();
          },
          5000);
      if (row.isValid()) {
        type = m->index(row.row(), 2, row.parent()).data().toString();
        date = m->index(row.row(), 3, row.parent()).data().toString();
        header = m->headerData(3, Qt::Horizontal).toString();
      }
    }
    // The dialog is rejected even if the view or the row was not found, since chooseOpenFile would
    // not return otherwise. The texts then stay empty and the checks below fail.
    dialog->reject();
  });
  EXPECT_EQ(w.chooseOpenFile("考生备份文件(*.dat)"), "");
  // The working folder belongs to the whole process, so it is put back before the temporary one
  // goes away.
  QDir::setCurrent(before);
  EXPECT_EQ(type, "文件夹");
  EXPECT_EQ(date,
            QLocale(QLocale::Chinese, QLocale::China).toString(QFileInfo(folder).lastModified(), QLocale::ShortFormat));
  EXPECT_EQ(header, "修改日期");
}

// The size and type columns are as wide as what they hold: "76.2 KiB", not "76....KiB".
TEST(Pickers, FileDialogColumnsFitTheirTexts) {
  testsupport::TempApp app;
  app.mkdir("pick/sub");
  // 78000 bytes / 1024 = 76.17, shown as 76.2 KiB; the second file's 456789 bytes give 446.1 KiB,
  // a wider text for the same column.
  testsupport::writeFile(app.path("pick/1001-E1.dat"), QByteArray(78000, 'x'));
  testsupport::writeFile(app.path("pick/move1001.dat"), QByteArray(456789, 'y'));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(app.path("pick")));
  ASSERT_TRUE(common::installChineseTranslation(*qApp));
  DialogWindow w;
  QStringList cut;
  bool looked = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* view = dialog->findChild<QTreeView*>("treeView");
    if (view && QTest::qWaitForWindowExposed(dialog)) {
      QAbstractItemModel* m = view->model();
      // Loaded, and the view has settled on what it shows.
      looked = QTest::qWaitFor([&] { return m->rowCount(view->rootIndex()) == 3; }, 5000);
      QTest::qWait(50);
      // The room the style leaves a cell's text, as the item delegate draws it.
      const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
      const QFontMetrics fm(view->font());
      // Column 1 holds the size and column 2 the type. The margin is taken off on both sides of
      // the cell, hence twice.
      for (int c : {1, 2})
        for (int r = 0; r < m->rowCount(view->rootIndex()); ++r) {
          const QString text = m->index(r, c, view->rootIndex()).data().toString();
          const int room = view->header()->sectionSize(c) - 2 * margin;
          // elidedText returns the text unchanged when it fits the given width, so a difference
          // means the cell would show dots.
          if (fm.elidedText(text, Qt::ElideRight, room) != text) cut << text;
        }
    }
    dialog->reject();
  });
  EXPECT_EQ(w.chooseOpenFile("考生备份文件(*.dat)"), "");
  QDir::setCurrent(before);
  EXPECT_TRUE(looked);
  EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
}
