// Pictures of the tool's windows for the README: the login window and every tab the main window
// shows for an application folder, each as a PNG.
//   voziviz-screenshots APPFOLDER OUTDIR
#include "common/qt_ui.h"
#include "platform/paths.h"
#include "tool/app/frm_login.h"
#include "tool/app/frmbfhf.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>

namespace {

// Boxes are answered with their default button and printed, so that nothing waits for a person.
class PrintingUi final : public platform::Ui {
public:
  platform::MsgResult message(const platform::MessageBox& box) override {
    std::fprintf(stderr, "box: %s\n", box.text.toUtf8().constData());
    return box.buttons == platform::MsgButtons::YesNo || box.buttons == platform::MsgButtons::YesNoCancel
               ? platform::MsgResult::Yes
               : platform::MsgResult::Ok;
  }
  void showWait(const QString&) override {}
  void setWaitText(const QString&) override {}
  void closeWait() override {}
  void setBusyCursor(bool) override {}
  void showFolder(const QString&) override {}
  void pumpEvents() override { QCoreApplication::processEvents(); }
};

bool save(QWidget* w, const QString& file) {
  w->show();
  QCoreApplication::processEvents();
  const bool ok = w->grab().save(file, "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", file.toUtf8().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: voziviz-screenshots APPFOLDER OUTDIR\n");
    return 2;
  }
  const QString app = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  platform::AppPaths::setCurrent(platform::AppPaths(app, platform::mountPointOf(app)));
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Voziviz");
  common::installChineseTranslation(qapp);
  PrintingUi ui;
  platform::setUi(&ui);
  QDir().mkpath(out);

  bool ok = true;
  frmLogin login([] { return new Frmbfhf; });
  login.Text1->setText("demo");
  ok &= save(&login, out + "/login.png");
  login.hide();

  Frmbfhf w;
  w.Form_Load();
  for (int i = 0; i < w.SSTab1->count(); ++i) {
    if (!w.SSTab1->isTabVisible(i)) continue;
    w.SSTab1->setCurrentIndex(i);
    ok &= save(&w, QString("%1/tab%2.png").arg(out).arg(i));
  }
  platform::setUi(nullptr);
  return ok ? 0 : 1;
}
