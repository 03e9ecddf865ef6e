// Pictures of the tool's windows for the README: the login window, then every tab the main
// window shows for a demo application folder, each after a real operation on that tab run
// through the window's own buttons (the result box drawn over the window), as PNGs.
//   voziviz-screenshots APPFOLDER OUTDIR
// Fails when a picture cannot be written or an operation does not end with its success box.
#include "common/qt_ui.h"
#include "platform/paths.h"
#include "tool/app/frm_login.h"
#include "tool/app/frmbfhf.h"
#include "tool/shell/login.h"
#include "tool/shell/module1_paths.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>
#include <functional>

namespace {

// Every box is shown over the active window for a moment, pictured together with it, and
// answered Yes (OK where there is no Yes), so that nothing waits for a person.
class PicturingUi final : public platform::Ui {
public:
  platform::MsgResult message(const platform::MessageBox& box) override {
    std::fprintf(stderr, "box: %s\n", box.text.toUtf8().constData());
    texts.append(box.text);
    QWidget* under = window ? window : QApplication::activeWindow();
    QMessageBox m(under);
    m.setWindowTitle(box.title.isEmpty() ? QStringLiteral("Voziviz") : box.title);
    m.setTextFormat(Qt::PlainText);
    m.setText(box.text);
    static const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical, QMessageBox::Question,
                                              QMessageBox::Warning, QMessageBox::Information};
    m.setIcon(icons[static_cast<int>(box.icon)]);
    const auto answers = platform::answersOf(box.buttons);
    platform::MsgResult answer = answers.front();
    for (platform::MsgResult a : answers) {
      if (a == platform::MsgResult::Yes) answer = a;
      m.addButton(a == platform::MsgResult::Yes      ? QMessageBox::Yes
                  : a == platform::MsgResult::No     ? QMessageBox::No
                  : a == platform::MsgResult::Cancel ? QMessageBox::Cancel
                                                     : QMessageBox::Ok);
    }
    m.show();
    QCoreApplication::processEvents();
    last = under ? under->grab() : QPixmap();
    if (!last.isNull()) {
      // The box in the middle of the window, with a frame of its own.
      const QPixmap b = m.grab();
      QPainter p(&last);
      const QRect at((last.width() - b.width()) / 2, (last.height() - b.height()) / 2, b.width(), b.height());
      p.drawPixmap(at, b);
      p.setPen(QPen(Qt::darkGray, 1));
      p.drawRect(at.adjusted(0, 0, -1, -1));
    }
    m.hide();
    pictures.insert(box.text, last);
    return answer;
  }
  void showWait(const QString&) override {}
  void setWaitText(const QString&) override {}
  void closeWait() override {}
  void setBusyCursor(bool) override {}
  void showFolder(const QString&) override {}
  void pumpEvents() override { QCoreApplication::processEvents(); }

  QWidget* window = nullptr;  // the window the boxes are pictured over
  QStringList texts;
  QPixmap last;                     // the active window with the latest box over it
  QMap<QString, QPixmap> pictures;  // the same for each box text
};

bool saved(const QPixmap& picture, const QString& file) {
  const bool ok = !picture.isNull() && picture.save(file, "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", file.toUtf8().constData());
  return ok;
}

bool save(QWidget* w, const QString& file) {
  w->show();
  w->activateWindow();
  QCoreApplication::processEvents();
  return saved(w->grab(), file);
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
  PicturingUi ui;
  platform::setUi(&ui);
  QDir().mkpath(out);

  bool ok = true;
  frmLogin login([] { return new Frmbfhf; });
  login.Text1->setText("demo");
  ok &= save(&login, out + "/login.png");
  login.hide();

  const QString output = platform::AppPaths::current().driveRoot() + "/TMP";  // the demo's output folder
  QDir().mkpath(output);
  shell::PrepareLogTable();  // as the login window does
  Frmbfhf w;
  ui.window = &w;
  w.Form_Load();
  w.show();
  w.activateWindow();
  QCoreApplication::processEvents();
  const bool platformLayout = Module1::IsPlatformLayout();
  const QString stuNo = w.txtStuNo->text();
  QString handInFile;

  // One operation per tab, in an order in which each can succeed: the tab, what the staff fill
  // in, and the box that ends the operation.
  struct Shot {
    int tab;
    std::function<void()> fill;
    QString success;  // empty: the tab is pictured as it is, no operation
  };
  const std::vector<Shot> item = {
      {0, [&] { w.comWsNew->setCurrentIndex(1); }, "考生答题数据网络换机完成！"},
      {2, [&] { w.txtBackupFile->setText(app + "/databak/upvoziviz/move" + stuNo + ".dat"); },
       "答题数据恢复成功，可以继续考试！"},
      {3,
       [&] {
         w.Label7_Click();
         handInFile = w.txtUploadFile->text();
       },
       "手动交卷成功！"},
      {6, [&] { w.txtFilePath->setText(handInFile); }, "二次评分交卷文件生成成功！"},
      {4, [] {}, {}},
      {1,
       [&] {
         w.txtStuNo->setText(stuNo);
         w.Txtfile->setText(output);
       },
       "考生答题数据备份成功！"},
      {5,
       [&] {
         w.stuGenNo->setText(stuNo);
         w.txtGenPath->setText(output);
       },
       "答题文件夹生成成功！"},
  };
  const std::vector<Shot> platformShots = {
      {3,
       [&] {
         w.Label7_Click();
         handInFile = w.txtUploadFile->text();
       },
       "手动交卷成功！"},
      {1,
       [&] {
         w.txtStuNo->setText(stuNo);
         w.Txtfile->setText(output);
       },
       "考生答题数据备份成功！"},
      {2, [&] { w.txtBackupFile->setText(output + "/move" + stuNo + ".dat"); }, "答题数据恢复成功，可以继续考试！"},
      {5,
       [&] {
         w.stuGenNo->setText(stuNo);
         w.txtGenPath->setText(output);
       },
       "生成成功！"},
  };
  for (const Shot& shot : platformLayout ? platformShots : item) {
    w.SSTab1->setCurrentIndex(shot.tab);
    QCoreApplication::processEvents();
    const QString file = QString("%1/tab%2.png").arg(out).arg(shot.tab);
    if (shot.success.isEmpty()) {
      ok &= save(&w, file);
      continue;
    }
    shot.fill();
    ui.texts.clear();
    ui.pictures.clear();
    w.Command3_Click();
    if (!ui.texts.contains(shot.success)) {
      std::fprintf(stderr, "FAILED tab %d: no box \"%s\"\n", shot.tab, shot.success.toUtf8().constData());
      ok = false;
      continue;
    }
    ok &= saved(ui.pictures.value(shot.success), file);
  }
  platform::setUi(nullptr);
  return ok ? 0 : 1;
}
