// The SQL Server settings dialog as the judging opens it: the design texts, a failed and a
// working save, the cancel question.
#include "tool/app/frm_set_sql_judge.h"
#include "common/ini_file.h"
#include "platform/protect/machine_protect.h"
#include "tests/tool/judging/sql_judge_fixture.h"
#include "tool/judging/sql_judge_settings.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

using platform::MsgResult;
using sqljudgetest::SqlJudge;
using sqljudgetest::TdsPeer;

// The stored password does not match the peer's, so prepare reaches the dialog runner. The runner
// first saves with the design text and then with working values, and the recorded call must carry
// the corrected password.
TEST_F(SqlJudge, BrokenSettingsOpenTheDialogAndFixThem) {
  TdsPeer peer("right");
  store(peer.server(), "wrong");
  // The runner takes the place of a blocking modal dialog, so the clicks can be made in order and
  // the dialog inspected before it goes out of scope.
  modSetSqlJudge::SetDialogRunner([&] {
    ++dialogs;
    frmSetSQLJudge dlg;
    dlg.show();
    // The stored server is not shown: although store wrote an address, the box still holds its
    // design text and the password box is empty.
    EXPECT_EQ(dlg.Combo1->currentText(), QStringLiteral("请填写SQL服务器地址"));
    EXPECT_EQ(dlg.Text2->text(), "");
    dlg.Command1_Click();  // the design text as server: fails, nothing written
    EXPECT_EQ(ui.boxes().size(), 1);
    EXPECT_TRUE(ui.boxes()[0].title.isEmpty());
    EXPECT_FALSE(testsupport::readFile(ini()).contains("CHECKED"));
    dlg.Combo1->setEditText(peer.server());
    dlg.Text2->setText("right");
    EXPECT_TRUE(dlg.isVisible());
    dlg.Command1_Click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  });
  EXPECT_TRUE(prepare(41));
  EXPECT_EQ(dialogs, 1);
  // One text comes from the failed save and one from the successful one; the assertion guards the
  // indexing of entry 1 below.
  ASSERT_EQ(ui.texts().size(), 2);
  EXPECT_EQ(ui.texts()[1], QStringLiteral("SQLSERVER评分环境信息已保存"));
  EXPECT_EQ(ui.boxes()[1].title, QStringLiteral("SQLSERVER评分"));
  EXPECT_EQ(ui.boxes()[1].icon, platform::MsgIcon::Information);
  // This reads the password entry as it stands in the file, so the two checks see the protected
  // form, while the call below must still receive the plain "right".
  const QString stored = common::ini::readValue(ini(), "SQLSERVER", "SERVERPWD", 4096);
  EXPECT_TRUE(platform::protect::isProtected(stored));
  EXPECT_FALSE(stored.contains("right"));
  EXPECT_EQ(Module1::ReadIniValue(ini(), "SQLSERVER", "SERVERUSER"), "SA");
  EXPECT_EQ(Module1::ReadIniValue(ini(), "SQLSERVER", "CHECKED"), "1");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].password, "right");
}

TEST_F(SqlJudge, CancelAsksAndAMissingFileCannotBeSaved) {
  TdsPeer peer("");
  // Nothing was stored beforehand, so the connection itself can succeed while the save has no
  // settings file to go into.
  modSetSqlJudge::SetDialogRunner([&] {
    frmSetSQLJudge dlg;
    dlg.show();
    dlg.Combo1->setEditText(peer.server());
    dlg.Command1_Click();  // an empty password is tried as such and works, but there is no file
    EXPECT_EQ(ui.texts().value(0), QStringLiteral("SQLSERVER评分环境信息保存出错"));
    EXPECT_TRUE(dlg.isVisible());
    // The answer has to be set before the click, because the question is asked and answered inside
    // Command2_Click.
    ui.answer(MsgResult::No);
    dlg.Command2_Click();
    EXPECT_TRUE(dlg.isVisible());
    ui.answer(MsgResult::Yes);
    dlg.Command2_Click();
    EXPECT_FALSE(dlg.isVisible());
  });
  EXPECT_FALSE(prepare(41));  // no settings file: tested again after the dialog, still failing
  EXPECT_FALSE(QFileInfo::exists(ini()));
  EXPECT_EQ(ui.texts().value(1), QStringLiteral("SQLSERVER环境信息必须正确设置否则无法评分，退出？"));
  EXPECT_EQ(ui.boxes().value(1).buttons, platform::MsgButtons::YesNo);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SqlJudge, TheProgramOpensThisDialogModally) {
  TdsPeer peer("right");
  store(peer.server(), "wrong");
  frmSetSQLJudge::install();
  bool modal = false;
  // The timer fires once the dialog's own event loop runs inside prepare; code placed after
  // prepare would come too late to fill in the boxes.
  QTimer::singleShot(0, [&] {
    QWidget* shown = QApplication::activeModalWidget();
    auto* dlg = qobject_cast<frmSetSQLJudge*>(shown);
    if (!dlg) {
      // Another modal window is closed so that prepare can return; modal then stays false and the
      // test fails instead of hanging.
      if (shown) shown->close();
      return;
    }
    modal = true;
    dlg->Combo1->setEditText(peer.server());
    dlg->Text2->setText("right");
    dlg->Command1_Click();
  });
  EXPECT_TRUE(prepare(41));
  EXPECT_TRUE(modal);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].password, "right");
}
