// The login window: the password check, the settings file's rights, the focus and the log table.
#include "tool/app/frm_login.h"
#include "common/qt_ui.h"
#include "common/settings.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tests/tool/app/window_fixtures.h"
#include "tool/app/frmbfhf.h"
#include "tool/shell/login.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using apptest::ExaminingFixture;
using platform::MsgIcon;

namespace {

// app and ui are declared first, so the temporary folder and the scripted Ui are in place before
// the constructor stores the password hash and builds the window. `made` stays null until the
// login window calls its factory, which is how tests see whether a login went through.
struct LoginFixture {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  Frmbfhf* made = nullptr;
  frmLogin* login;
  explicit LoginFixture(const QString& password) {
    common::Settings::setValue("LoginPasswordHash", common::password_hash::make(password));
    login = new frmLogin([this] { return made = new Frmbfhf; });
  }
  // The fixture owns both windows. A test in which the login window deletes itself must set login
  // to nullptr, or it would be deleted twice.
  ~LoginFixture() {
    delete made;
    delete login;
  }
};

}  // namespace

TEST(Login, PasswordIsComparedExactly) {
  LoginFixture f("Exam2026");
  EXPECT_EQ(f.login->windowTitle(), "程序登录");
  EXPECT_EQ(f.login->Label1->text(), "请输入登录密码：");
  // Each value differs from the password in one way that trimming or case folding would hide; the
  // last one is empty.
  for (const char* wrong : {"Exam2026 ", " Exam2026", "exam2026", ""}) {
    f.login->Text1->setText(wrong);
    f.login->Cmdok_Click();
    EXPECT_EQ(f.ui.texts().last(), "密码错误！") << wrong;
    EXPECT_EQ(f.ui.boxes().last().title, "");
    EXPECT_EQ(f.ui.boxes().last().icon, MsgIcon::None);
    EXPECT_EQ(f.login->Text1->text(), wrong);
    EXPECT_EQ(f.made, nullptr);
  }
  // Leaves only the accepted login's boxes for the comparison of the whole list below.
  f.ui.clear();
  f.login->Text1->setText("Exam2026");
  f.login->Cmdok_Click();
  // The advice first, then the main window's own start-up message, then the window.
  EXPECT_EQ(f.ui.texts(), (QStringList{"请关闭所有答题文档后再进行相关的操作！", "没有考生正在本机考试！"}));
  ASSERT_NE(f.made, nullptr);
  EXPECT_TRUE(f.made->isVisible());
  EXPECT_FALSE(f.login->isVisible());
  // The window's own deletion is only scheduled by the click and happens here, so the pointer is
  // cleared after it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  f.login = nullptr;  // it unloaded itself
}

// Built without LoginFixture, which would store a hash. The empty input matters: it must not count
// as equal to a password that was never set.
TEST(Login, NoStoredPasswordLetsNobodyIn) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  frmLogin login([] { return new Frmbfhf; });
  login.Text1->setText("");
  login.Cmdok_Click();
  // Not the wrong-password text: the staff learn how to set one.
  EXPECT_EQ(ui.texts(), QStringList{QString::fromUtf16(shell::kNoLoginPassword)});
  EXPECT_TRUE(ui.texts()[0].contains("Voziviz --set-login-password"));
  EXPECT_EQ(login.mainWindow(), nullptr);
}

TEST(Login, EighthCharacterMovesTheFocusToOk) {
  LoginFixture f("abcdefgh");
  f.login->show();
  f.login->activateWindow();
  f.login->Text1->setFocus();
  // A widget has the keyboard focus only in an active window, so the hasFocus checks need this
  // wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.login));
  QTest::keyClicks(f.login->Text1, "abcdefg");
  EXPECT_TRUE(f.login->Text1->hasFocus());
  QTest::keyClicks(f.login->Text1, "h");
  EXPECT_EQ(f.login->Text1->text(), "abcdefgh");
  EXPECT_TRUE(f.login->Cmdok->hasFocus());
  // Sent to whichever widget has the focus, as a real keyboard would do; the unchanged text shows
  // that the box no longer receives keys.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);  // goes to the button
  EXPECT_EQ(f.login->Text1->text(), "abcdefgh");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // presses OK
  // value(0) gives an empty string when there was no box, so the check fails instead of reading
  // past the end of the list.
  EXPECT_EQ(f.ui.texts().value(0), "请关闭所有答题文档后再进行相关的操作！");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  f.login = nullptr;
}

// A refused password is retyped in the box: editing keys never send the focus to OK, and after
// the box the refused text is selected, so the next password replaces it.
TEST(Login, RefusedPasswordIsRetypedInTheBox) {
  LoginFixture f("abcdefgh");
  // Real message boxes are needed here, as the timer below looks for a QMessageBox and the focus
  // after it is what is tested.
  common::QtUi qtUi("Voziviz");
  f.login->show();
  f.login->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.login));
  f.login->Text1->setFocus();
  // keyClicks sends to the widget it is given, so all ten characters reach the box although the
  // focus moves to OK at the eighth.
  QTest::keyClicks(f.login->Text1, "abcdefgxyz");
  ASSERT_TRUE(f.login->Cmdok->hasFocus());
  f.login->Text1->setFocus();
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  // The order counts. Backspace takes the z and leaves nine characters, Delete after End removes
  // nothing, and Ctrl+A with Ctrl+X empties the box. Until the cut the text is longer than eight,
  // so a rule that looked at the length alone would move the focus on these keys.
  const Key editing[] = {{Qt::Key_Backspace, {}},
                         {Qt::Key_Left, {}},
                         {Qt::Key_Right, {}},
                         {Qt::Key_Home, {}},
                         {Qt::Key_End, {}},
                         {Qt::Key_Delete, {}},
                         {Qt::Key_A, Qt::ControlModifier},
                         {Qt::Key_X, Qt::ControlModifier}};
  for (const Key& k : editing) {
    QTest::keyClick(f.login->Text1, k.key, k.mods);
    EXPECT_TRUE(f.login->Text1->hasFocus()) << k.key;
    if (k.key == Qt::Key_Backspace) {
      EXPECT_EQ(f.login->Text1->text(), "abcdefgxy");
    }
  }
  EXPECT_EQ(f.login->Text1->text(), "");  // selected and cut
  f.login->Text1->setText("abcdefgxy");

  // OK clicked with the mouse; the box is answered with Enter once it has the focus.
  QString said;
  // Set up before the click, because the click does not return while the box is open; the timer
  // fires inside the box's own event loop. If no box is found, `said` stays empty and the check
  // after the click fails.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    said = box->text();
    (void)QTest::qWaitForWindowActive(box);
    QTest::keyClick(box, Qt::Key_Return);
  });
  QTest::mouseClick(f.login->Cmdok, Qt::LeftButton);
  EXPECT_EQ(said, "密码错误！");
  f.login->activateWindow();  // as the window manager does once the box has gone
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.login));
  // The focus may come back only after further events, so this polls for up to 2 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.login->Text1->hasFocus(); }, 2000));
  // Nine is the full length of "abcdefgxy", so the whole refused text is selected.
  EXPECT_EQ(f.login->Text1->selectionLength(), 9);
  QWidget* typedInto = QApplication::focusWidget();
  ASSERT_NE(typedInto, nullptr);
  // The first key replaces the selection, so counting starts afresh: seven characters keep the
  // focus in the box and the eighth moves it to OK.
  QTest::keyClicks(typedInto, "abcdefg");
  EXPECT_TRUE(f.login->Text1->hasFocus());
  QTest::keyClicks(typedInto, "h");
  EXPECT_EQ(f.login->Text1->text(), "abcdefgh");
  EXPECT_TRUE(f.login->Cmdok->hasFocus());
  EXPECT_EQ(f.made, nullptr);
}

TEST(Login, CancelClosesTheWindow) {
  testsupport::TempApp app;
  frmLogin login([] { return new Frmbfhf; });
  login.show();
  login.Cmdcancel_Click();
  EXPECT_FALSE(login.isVisible());
}

TEST(Login, ItemLayoutPreparesTheLogTableAndSurvivesAMissingDatabase) {
  {
    // The inner block ends this fixture and its window before the bare folder below takes over as
    // the process's AppPaths.
    ExaminingFixture f;
    f.db.execute("create table log (id integer identity(1,1) primary key, stu_no varchar(20), log_time varchar(20))");
    frmLogin login([] { return new Frmbfhf; });
    login.Form_Load();
    // The table was made without test_id, so its presence shows that Form_Load added it.
    EXPECT_TRUE(f.db.columns("log").contains("test_id", Qt::CaseInsensitive));
  }
  testsupport::TempApp bare;
  frmLogin login([] { return new Frmbfhf; });
  login.Form_Load();  // no database: nothing to prepare, nothing ends
  // Getting this far is the check: Form_Load neither threw nor ended the process.
  SUCCEED();
}

// The window comes first, the upkeep once it is painted; a press of OK before then still
// finds the table prepared.
TEST(Login, LogTableIsPreparedOnceTheWindowIsPainted) {
  const char* oldLog =
      "create table log (id integer identity(1,1) primary key, stu_no varchar(20), log_time varchar(20))";
  {
    ExaminingFixture f;
    f.db.execute(oldLog);
    frmLogin login([] { return new Frmbfhf; });
    login.ShowThenLoad();
    EXPECT_TRUE(login.isVisible());
    // Has to come before the wait below, which processes events and so lets the upkeep run.
    EXPECT_FALSE(f.db.columns("log").contains("test_id", Qt::CaseInsensitive));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.db.columns("log").contains("test_id", Qt::CaseInsensitive); }, 2000));
  }
  // Second half, with a new database: no events are processed between ShowThenLoad and the click,
  // so the column can only come from those two calls. A wrong password is enough, as only the
  // table is looked at.
  ExaminingFixture f;
  f.db.execute(oldLog);
  frmLogin login([] { return new Frmbfhf; });
  login.ShowThenLoad();
  login.Text1->setText("wrong");
  login.Cmdok_Click();
  EXPECT_TRUE(f.db.columns("log").contains("test_id", Qt::CaseInsensitive));
}

TEST(Login, SettingsFileOthersCanReadIsNotTrusted) {
  LoginFixture f("Exam2026");
  // Done after the fixture has stored the hash, which gives the file mode 0644. The password
  // entered below is the right one, so the refusal comes from the file's rights alone.
  QFile::setPermissions(common::Settings::filePath(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  f.login->Text1->setText("Exam2026");
  f.login->Cmdok_Click();
  // ASSERT, not EXPECT, because the lines below index the first box.
  ASSERT_EQ(f.ui.boxes().size(), 1);
  EXPECT_EQ(f.ui.boxes()[0].icon, MsgIcon::Critical);
  EXPECT_TRUE(f.ui.boxes()[0].text.contains("chmod 600"));
  EXPECT_EQ(f.made, nullptr);
}
