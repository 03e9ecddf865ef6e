// ew-mkdb [--app FOLDER] [--layout item|platform] question|filedata|project FILE
//
// Makes FILE as an empty database of that kind with every table of the schema, protected with
// the database password of FOLDER's settings.ini (FOLDER defaults to the current folder; the
// layout to the one FOLDER is in). The password never appears on the command line.
// The template of an installation: ew-mkdb --app APP question APP/initdb/question.mdb
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

int usage() {
  std::fputs("usage: ew-mkdb [--app FOLDER] [--layout item|platform] question|filedata|project FILE\n", stderr);
  return 2;
}

void say(const QString& text) { std::fprintf(stderr, "ew-mkdb: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  QStringList args = qapp.arguments().mid(1);
  QString app = QDir::currentPath(), layoutName;
  while (args.size() > 2) {
    const QString opt = args.takeFirst();
    if (opt == "--app") app = QFileInfo(args.takeFirst()).absoluteFilePath();
    else if (opt == "--layout") layoutName = args.takeFirst();
    else return usage();
  }
  if (args.size() != 2) return usage();
  using common::schema::Database;
  using common::schema::Layout;
  Database kind;
  if (args[0] == "question") kind = Database::Question;
  else if (args[0] == "filedata") kind = Database::FileData;
  else if (args[0] == "project") kind = Database::Project;
  else return usage();
  if (!QFileInfo(app).isDir()) {
    say(QStringLiteral("no such folder: %1").arg(app));
    return 1;
  }
  Layout layout = QFileInfo(QDir(app).filePath("redu")).isDir() ? Layout::Platform : Layout::Item;
  if (layoutName == "item") layout = Layout::Item;
  else if (layoutName == "platform") layout = Layout::Platform;
  else if (!layoutName.isEmpty()) return usage();

  platform::AppPaths::setCurrent(platform::AppPaths(app, platform::mountPointOf(app)));
  try {
    const QString password = common::Settings::databasePassword();
    if (password.isEmpty()) {
      say(QStringLiteral("%1 sets no DatabasePassword").arg(common::Settings::filePath()));
      return 1;
    }
    QDir().mkpath(QFileInfo(args[1]).absolutePath());
    common::schema::createDatabase(args[1], kind, layout, password);
  } catch (const platform::RunError& e) {
    say(e.description());
    return 1;
  }
  return 0;
}
