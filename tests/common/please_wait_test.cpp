#include "common/please_wait.h"
#include "common/program_build.h"

#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

TEST(PleaseWait, MessageRules) {
  frmPleaseWait::Unload();
  struct Case { const char* msg; const char* shown; };
  const Case cases[] = {
      {"  正在上传答题文件......  ", "正在上传答题文件......"}, {"", "正在上传答题文件......"},
      {"   ", "正在上传答题文件......"}, {"\tx ", "\tx"}, {"a  b", "a  b"},
  };
  for (const auto& c : cases) {
    frmPleaseWait::instance().SetWaitMessage(QString::fromUtf8(c.msg));
    EXPECT_EQ(frmPleaseWait::instance().Label1->text(), QString::fromUtf8(c.shown)) << c.msg;
  }
  frmPleaseWait::Unload();
}

TEST(PleaseWait, LoadShowUnload) {
  frmPleaseWait::Unload();
  frmPleaseWait::instance().SetWaitMessage("正在上传文件，请稍后...");  // loads it, hidden
  ASSERT_TRUE(frmPleaseWait::IsLoaded());
  frmPleaseWait& w = frmPleaseWait::instance();
  EXPECT_FALSE(w.isVisible());
  w.Show();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Label1->text(), "正在上传文件，请稍后...");
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(w.isModal());
  EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
  // The first activation sizes the window from the label's design place, then moves the label.
  EXPECT_EQ(w.Label1->x(), 40);
  EXPECT_EQ(w.width(), 2 * 68 + w.Label1->width());
  EXPECT_NEAR(w.frameGeometry().center().x(), w.screen()->availableGeometry().center().x(), 1);
  const QRect shown = w.geometry();
  w.Show();  // shown already: nothing changes
  EXPECT_EQ(w.geometry(), shown);
  // It never closes by itself: its timer is never started.
  ASSERT_NE(w.Timer1, nullptr);
  EXPECT_EQ(w.Timer1->interval(), 3000);
  EXPECT_FALSE(w.Timer1->isActive());
  QApplication::processEvents();
  EXPECT_TRUE(w.isVisible());

  frmPleaseWait::Unload();
  EXPECT_FALSE(frmPleaseWait::IsLoaded());
  frmPleaseWait::instance().Show();
  EXPECT_EQ(frmPleaseWait::instance().Label1->text(), frmPleaseWait::kDefaultText);
  EXPECT_EQ(frmPleaseWait::kDefaultText, "正在生成，请等待......");
  frmPleaseWait::Unload();
}

TEST(PleaseWait, UpdaterVariant) {
  frmPleaseWait::Unload();
  const QFont toolFont = frmPleaseWait::instance().Label1->font();
  frmPleaseWait::Unload();
  common::setProgramBuild(common::ProgramBuild::Updater);
  frmPleaseWait& w = frmPleaseWait::instance();
  common::setProgramBuild(common::ProgramBuild::Tool);
  EXPECT_EQ(w.Label1->x(), 52);
  EXPECT_EQ(w.Timer1, nullptr);
  EXPECT_NE(w.Label1->font(), toolFont);
  w.Show();
  EXPECT_EQ(w.width(), 2 * 52 + w.Label1->width());
  EXPECT_EQ(w.Label1->x(), 40);
  frmPleaseWait::Unload();
}
