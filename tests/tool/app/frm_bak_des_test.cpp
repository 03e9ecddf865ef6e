// The problem-report dialog: one instance, its texts, the report it runs, where it opens and how
// it closes.
#include "tool/app/frm_bak_des.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tests/tool/app/window_fixtures.h"
#include "tests/tool/workstation/problem_report_fixture.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using apptest::RecordingWindow;
using reporttest::Fixture;
using reporttest::kPage;

TEST(ProblemReportDialog, CentredOnTheMainWindowAndClosedByEscape) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  RecordingWindow w;
  w.Form_Load();
  w.move(150, 120);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_EQ(w.btnRestoreClient->text(), "问题数据备份上传");
  // Drops the boxes recorded while the main window started, so the isEmpty check at the end covers
  // only the report dialog's life.
  ui.clear();
  w.btnRestoreClient_Click();
  ASSERT_TRUE(frmBakDes::IsLoaded());
  frmBakDes& report = frmBakDes::instance();
  EXPECT_TRUE(report.isVisible());
  // The distance is |dx| + |dy|, which allows for a few pixels of rounding: 2 and 2 pass, 3 and 2
  // do not.
  EXPECT_LE((report.frameGeometry().center() - w.frameGeometry().center()).manhattanLength(), 4);
  report.txtDes->setPlainText("1001 死机");
  QTest::keyClick(&report, Qt::Key_Escape);
  EXPECT_FALSE(report.isVisible());
  // Carries out pending deleteLater calls, because no event loop is running in the test body.
  // `report` must not be used after this.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(frmBakDes::IsLoaded());  // the text went with it
  EXPECT_TRUE(ui.boxes().isEmpty());
}

TEST(ProblemReport, TheDialog) {
  Fixture f;
  frmBakDes& d = frmBakDes::instance();
  d.show();
  EXPECT_EQ(&frmBakDes::instance(), &d);
  EXPECT_EQ(d.windowTitle(), "备份说明");
  EXPECT_EQ(d.btnOK->text(), "确 定");
  EXPECT_EQ(d.btnCancel->text(), "关 闭");
  // Refused: the dialog stays with its text.
  d.txtDes->setPlainText("  ");
  QTest::mouseClick(d.btnOK, Qt::LeftButton);
  // Compares the whole list, so a second box would fail the test too.
  EXPECT_EQ(f.ui.texts(), QStringList{"请输入问题描述"});
  EXPECT_TRUE(frmBakDes::IsLoaded());
  EXPECT_TRUE(d.isVisible());
  // A report closes it; the next one starts empty.
  f.peer.queue(kPage, {200, {}, "yes"});
  d.txtDes->setPlainText("1001\n死机");
  // The line break typed as \n comes out of description() as \r\n, while the box itself keeps its
  // own form.
  EXPECT_EQ(d.description(), "1001\r\n死机");
  QTest::mouseClick(d.btnOK, Qt::LeftButton);
  EXPECT_EQ(f.ui.texts().last(), "备份文件上传成功");
  // From here `d` refers to a deleted dialog; the next access has to go through instance().
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(frmBakDes::IsLoaded());
  frmBakDes& again = frmBakDes::instance();
  // Looks at the text and not at the address, since a new dialog may be given the old one's
  // memory.
  EXPECT_TRUE(again.txtDes->toPlainText().isEmpty());
  EXPECT_TRUE(again.isEnabled());
  QTest::mouseClick(again.btnCancel, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(frmBakDes::IsLoaded());
}
