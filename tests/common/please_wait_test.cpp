#include "common/please_wait.h"
#include "common/program_build.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

TEST(PleaseWait, MessageRules) {
  frmPleaseWait::Unload();
  struct Case {
    const char* msg;
    const char* shown;
  };
  const Case cases[] = {
      {"  正在上传答题文件......  ", "正在上传答题文件......"},
      {"", "正在上传答题文件......"},
      {"   ", "正在上传答题文件......"},
      {"\tx ", "\tx"},
      {"a  b", "a  b"},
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

namespace {

// Counts the paints a window gets once the window system has exposed it.
class PaintsAfterExposure : public QObject {
public:
  explicit PaintsAfterExposure(QWidget* w) : w_(w) { w->installEventFilter(this); }
  int count = 0;

protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == w_ && e->type() == QEvent::Paint && w_->windowHandle() && w_->windowHandle()->isExposed()) ++count;
    return false;
  }

private:
  QWidget* w_;
};

}  // namespace

TEST(PleaseWait, ShowReturnsOnlyWhenExposedAndPainted) {
  frmPleaseWait::Unload();
  frmPleaseWait& w = frmPleaseWait::instance();
  w.SetWaitMessage("正在上传文件，请稍后...");
  PaintsAfterExposure paints(&w);
  w.Show();
  // The caller blocks from here on: nothing would paint it later.
  ASSERT_NE(w.windowHandle(), nullptr);
  EXPECT_TRUE(w.windowHandle()->isExposed());
  EXPECT_GT(paints.count, 0);
  frmPleaseWait::Unload();
}

namespace {

// A window manager that maps each window only some time after the client asked: on a real
// desktop the exposure comes that late, and the wait dialog must still be painted before its
// caller blocks.
class SlowWindowManager {
public:
  SlowWindowManager(const QString& display, std::chrono::milliseconds delay) {
    c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t* e =
        xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root, XCB_CW_EVENT_MASK, &mask));
    ok_ = e == nullptr;
    free(e);
    if (ok_) thread_ = std::thread([this, delay] { run(delay); });
  }
  ~SlowWindowManager() {
    if (thread_.joinable()) thread_.join();  // ends when the server goes
    xcb_disconnect(c_);
  }
  bool ok() const { return ok_; }

private:
  void run(std::chrono::milliseconds delay) {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c_)) {
      switch (ev->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
          std::this_thread::sleep_for(delay);
          xcb_map_window(c_, reinterpret_cast<xcb_map_request_event_t*>(ev)->window);
          break;
        case XCB_CONFIGURE_REQUEST: {
          const auto* r = reinterpret_cast<xcb_configure_request_event_t*>(ev);
          const uint32_t values[] = {uint32_t(r->x), uint32_t(r->y), r->width, r->height};
          xcb_configure_window(
              c_, r->window,
              XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
          break;
        }
        default: break;
      }
      xcb_flush(c_);
      free(ev);
    }
  }

  xcb_connection_t* c_ = nullptr;
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace

namespace {

// Runs one test of this program in a child on a fresh X server whose window manager maps
// windows `delay` late; test is the name after "PleaseWait".
void runUnderSlowWindowManager(std::chrono::milliseconds delay, const QString& test, int runs) {
  QProcess server;
  server.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
  ASSERT_TRUE(server.waitForStarted(5000)) << "Xvfb is not installed";
  ASSERT_TRUE(server.waitForReadyRead(10000));
  const QString display = ":" + QString::fromLatin1(server.readLine().trimmed());
  {
    SlowWindowManager wm(display, delay);
    ASSERT_TRUE(wm.ok());
    for (int run = 0; run < runs; ++run) {
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "xcb");
      env.insert("DISPLAY", display);
      env.insert("EW_WINDOW_MANAGER_DELAY_MS", QString::number(delay.count()));
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PleaseWait" + test});
      ASSERT_TRUE(child.waitForFinished(30000));
      const QByteArray out = child.readAll();
      EXPECT_EQ(child.exitCode(), 0) << out.constData();
      EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    }
    server.terminate();
    server.waitForFinished(5000);
  }
}

}  // namespace

TEST(PleaseWait, PaintedUnderASlowWindowManager) {
  if (qgetenv("QT_QPA_PLATFORM") != "offscreen") GTEST_SKIP() << "runs the X server itself";
  runUnderSlowWindowManager(std::chrono::milliseconds(250), ".ShowReturnsOnlyWhenExposedAndPainted", 3);
  // A window system that does not expose it in time does not hold up the caller for long.
  runUnderSlowWindowManager(std::chrono::milliseconds(2500), "Inside.ShowWaitsForTheExposureOnlySoLong", 1);
}

TEST(PleaseWaitInside, ShowWaitsForTheExposureOnlySoLong) {
  if (qEnvironmentVariableIntValue("EW_WINDOW_MANAGER_DELAY_MS") < 2000) GTEST_SKIP() << "needs a late window manager";
  frmPleaseWait::Unload();
  QElapsedTimer t;
  t.start();
  frmPleaseWait::instance().Show();
  const qint64 took = t.elapsed();
  EXPECT_FALSE(frmPleaseWait::instance().isExposed());
  EXPECT_GE(took, frmPleaseWait::kExposeWaitMs);
  EXPECT_LT(took, frmPleaseWait::kExposeWaitMs + 1000);
  frmPleaseWait::Unload();
}
