// Zadudido: the client updater and launcher. Deploys the exam client's component libraries,
// checks the server and the client version, installs an update when one is due and starts the
// exam client.
#include "common/program_build.h"
#include "common/qt_ui.h"
#include "platform/current_error.h"
#include "platform/paths.h"
#include "updater/frm_upgrade.h"
#include "updater/launch.h"
#include "updater/mod_main.h"

#include <QApplication>

int main(int argc, char** argv) {
  common::setProgramBuild(common::ProgramBuild::Updater);
  platform::AppPaths::setCurrent(platform::AppPaths::fromExecutable());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zadudido"));
  QApplication::setQuitOnLastWindowClosed(false);
  common::installChineseTranslation(app);
  common::QtUi ui(QStringLiteral("Zadudido"));

  try {
    ModMain::Deploy();
  } catch (const platform::RunError& e) {
    updater::endWithError(e);
  }
  frmUpgrade window;
  window.Form_Load();
  window.show();
  return app.exec();
}
