// Voziviz: the exam-data maintenance tool. Starts at the login window.
//   Voziviz                          the login window
//   Voziviz --set-login-password     reads a new login password from standard input
#include "common/qt_ui.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "tool/app/app_lifetime.h"
#include "tool/app/frm_login.h"
#include "tool/app/frm_set_sql_judge.h"
#include "tool/app/frmbfhf.h"
#include "tool/backup/candidate_restore.h"
#include "tool/shell/login.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// The password is the first line of standard input, exactly as typed (only the line end goes).
int setLoginPassword() {
  // Echo is switched off only on a terminal; piped input has no echo to hide and gets no prompt.
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "新的登录密码：");
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    // Restored before any return below, as the terminal would otherwise stay without echo after
    // the program ends.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  // getline drops only the "\n", so "abc\r\n" arrives as "abc\r" and becomes "abc"; a bare "\r\n"
  // becomes empty and is refused.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!got || line.empty()) {
    std::fprintf(stderr, "Voziviz: no password given on standard input\n");
    return 2;
  }
  bool stored = false;
  try {
    stored = shell::SetLoginPassword(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "Voziviz: %s\n", e.description().toLocal8Bit().constData());
    return 1;
  }
  if (!stored) {
    std::fprintf(stderr, "Voziviz: cannot write the settings file of the application folder\n");
    return 1;
  }
  std::fprintf(stderr, "Voziviz: login password stored\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::AppPaths::setCurrent(platform::AppPaths::fromExecutable());
  if (argc == 2 && std::strcmp(argv[1], "--set-login-password") == 0) return setLoginPassword();
  if (argc > 1) {
    std::fprintf(stderr, "usage: Voziviz [--set-login-password]\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Voziviz");
  common::installChineseTranslation(app);
  common::QtUi ui("Voziviz");
  AppLifetime lifetime;
  frmSetSQLJudge::install();
  backup::RecoverKeptArchives();  // an archive a killed restore set aside

  auto* login = new frmLogin([] {
    auto* w = new Frmbfhf;
    w->setAttribute(Qt::WA_DeleteOnClose);
    AppLifetime::keepsRunning(w);
    return w;
  });
  login->setAttribute(Qt::WA_DeleteOnClose);
  AppLifetime::keepsRunning(login);
  login->ShowThenLoad();
  return app.exec();
}
