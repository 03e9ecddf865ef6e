/*
 * Runs the Qt user interface against real widgets: message boxes, the folder fallback, the busy
 * cursor and the wait dialog. A modal box blocks its caller, so the box tests first queue a
 * zero-delay timer. Its callback fires inside the box's own event loop, records what is on screen
 * and closes the box; the blocked call then returns and the test compares.
 */
#include "common/qt_ui.h"

#include "common/please_wait.h"
#include "tests/support/scoped_env.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

namespace {

struct Seen {
  QString title, text;
  QStringList buttons;
  QString defaultButton;
  // Starts at a value other than the expected PlainText, so the format check fails when no box was
  // recorded.
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Looks at the box once it is up, then presses the button with the given text (or Escape).
void pressWhenShown(Seen* seen, const QString& press) {
  // Must be queued before the call that opens the box, because that call returns only once the box
  // is closed. The lambda holds the raw pointer, so the Seen has to outlive the box; the button
  // text is copied.
  QTimer::singleShot(0, [seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->format = box->textFormat();
    seen->icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen->buttons.append(b->text());
    // Sorting makes the comparison independent of the style's button order. It goes by character
    // code, so the expected lists have 取消 before 确定 and 否 before 是.
    seen->buttons.sort();
    if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == press) return b->click();
    box->reject();  // Escape or the title bar's close button
  });
}

}  // namespace

TEST(QtUi, BoxesUseChineseButtonsTheDefaultAndThePlainText) {
  ASSERT_TRUE(common::installChineseTranslation(*qApp));
  common::QtUi ui("Voziviz");
  // Constructing a QtUi is enough to make it the object platform::ui() returns.
  ASSERT_EQ(&platform::ui(), &ui);
  struct Case {
    platform::MessageBox box;
    QString press;
    MsgResult result;
    QString title;
    QStringList buttons;
    QString def;
    QMessageBox::Icon icon;
  };
  // The last number of each box is its default button, counted from 1: with YesNo, 2 gives 否(&N)
  // and 1 gives 是(&Y). An empty title falls back to the constructor's name. An empty press
  // dismisses the box, which must answer No, Cancel or, with a single button, Ok.
  const Case cases[] = {
      {{"<b>密码错误！</b>", "", MsgIcon::None, MsgButtons::OkOnly, 1},
       "确定",
       MsgResult::Ok,
       "Voziviz",
       {"确定"},
       "确定",
       QMessageBox::NoIcon},
      {{"真得要进行网络换机操作吗?", "云换机", MsgIcon::Question, MsgButtons::YesNo, 2},
       "是(&Y)",
       MsgResult::Yes,
       "云换机",
       {"否(&N)", "是(&Y)"},
       "否(&N)",
       QMessageBox::Question},
      {{"x", "t", MsgIcon::Critical, MsgButtons::YesNo, 1},
       "",
       MsgResult::No,
       "t",
       {"否(&N)", "是(&Y)"},
       "是(&Y)",
       QMessageBox::Critical},
      {{"x", "t", MsgIcon::Information, MsgButtons::OkCancel, 1},
       "",
       MsgResult::Cancel,
       "t",
       {"取消", "确定"},
       "确定",
       QMessageBox::Information},
      {{"x", "t", MsgIcon::Exclamation, MsgButtons::OkOnly, 1},
       "",
       MsgResult::Ok,
       "t",
       {"确定"},
       "确定",
       QMessageBox::Warning},
  };
  for (const auto& c : cases) {
    Seen seen;
    pressWhenShown(&seen, c.press);
    EXPECT_EQ(ui.message(c.box), c.result) << c.box.text.toStdString();
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.text, c.box.text);
    // text() returns the string as set in any format, so this check is what proves the first
    // case's <b> appears as characters.
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_EQ(seen.defaultButton, c.def);
  }
}

// A short text makes a narrow box, whose title a window manager cuts.
TEST(QtUi, BoxesAreWideEnoughForTheirTitle) {
  common::QtUi ui("Voziviz");
  for (const char* title : {"", "手动交卷", "考生数据恢复", "SQLSERVER评分"}) {
    int width = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Without a box the width stays 0 and the check below fails.
      if (!box) return;
      width = box->width();
      box->reject();
    });
    ui.msg("成功", title, MsgIcon::None);
    // 240 pixels at 96 dpi, scaled to the screen: 300 at 120 dpi.
    EXPECT_GE(width, qRound(240 * qApp->primaryScreen()->logicalDotsPerInchX() / 96)) << title;
  }
}

TEST(QtUi, FolderWithoutAFileManagerIsToldInABox) {
  common::QtUi ui("Voziviz");
  QTemporaryDir nothing;  // a PATH without the desktop's opener
  Seen seen;
  pressWhenShown(&seen, "");
  {
    testsupport::ScopedEnv noOpener("PATH", QFile::encodeName(nothing.path()));
    ui.showFolder("/srv/exam/databak");
  }
  EXPECT_EQ(seen.text, QStringLiteral("无法打开文件管理器，文件夹位于：/srv/exam/databak"));
  EXPECT_EQ(seen.title, "Voziviz");
  EXPECT_EQ(seen.icon, QMessageBox::Information);
}

TEST(QtUi, HourglassIsNeverStacked) {
  common::QtUi ui("Voziviz");
  ui.setBusyCursor(true);
  // Qt stacks override cursors, so a second push would survive the single reset below.
  ui.setBusyCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  ui.setBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui.setBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtUi, WaitDialogIsTheSharedOne) {
  common::QtUi ui("Voziviz");
  ui.showWait("正在上传文件，请稍后...");
  // Asserted first, so instance() is not touched when no dialog is loaded.
  ASSERT_TRUE(frmPleaseWait::IsLoaded());
  EXPECT_TRUE(frmPleaseWait::instance().isVisible());
  EXPECT_EQ(frmPleaseWait::instance().Label1->text(), "正在上传文件，请稍后...");
  ui.setWaitText("  ");  // a blank text changes nothing
  EXPECT_EQ(frmPleaseWait::instance().Label1->text(), "正在上传文件，请稍后...");
  ui.setWaitText("第二步");
  EXPECT_EQ(frmPleaseWait::instance().Label1->text(), "第二步");
  ui.closeWait();
  EXPECT_FALSE(frmPleaseWait::IsLoaded());
  ui.setWaitText("x");  // closed: nothing loads it again
  EXPECT_FALSE(frmPleaseWait::IsLoaded());
}
