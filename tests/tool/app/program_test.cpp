// The program itself: setting the login password from standard input.
#include "common/settings.h"
#include "tests/support/temp_app.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Runs a copy of the staged program in the temporary application folder (the program's folder
// is its application folder).
int run(const testsupport::TempApp& app, const QStringList& args, const QByteArray& input, QByteArray* err = nullptr) {
  const QString exe = app.path("Voziviz");
  if (!QFile::exists(exe)) QFile::copy(EW_STAGE_DIR "/Voziviz", exe);
  QProcess p;
  p.start(exe, args);
  p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  if (err) *err = p.readAllStandardError();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(Program, SetsTheLoginPasswordFromStandardInput) {
  testsupport::TempApp app;
  struct Case {
    QByteArray input;
    int code;
    QString matches;
    QString refused;
  };
  const Case cases[] = {
      {"Exam 2026 \n", 0, "Exam 2026 ", "Exam 2026"},  // blanks are part of it
      {"密码Ab\r\nnext line\n", 0, "密码Ab", "密码ab"},
      {"", 2, "密码Ab", ""},  // nothing given: the stored one stays
      {"\n", 2, "密码Ab", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(app, {"--set-login-password"}, c.input), c.code) << c.input.constData();
    const QString hash = common::Settings::loginPasswordHash();
    EXPECT_TRUE(common::password_hash::verify(c.matches, hash));
    if (!c.refused.isEmpty()) {
      EXPECT_FALSE(common::password_hash::verify(c.refused, hash));
    }
    EXPECT_FALSE(testsupport::readFile(common::Settings::filePath()).contains(c.matches.toUtf8()));
  }
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(common::Settings::filePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(run(app, {"--unknown"}, ""), 2);
}

TEST(Program, RefusesToStoreTheLoginPasswordWhereOthersCanReadIt) {
  testsupport::TempApp app;
  const QByteArray before = "[settings]\r\nSystemFolder=/x\r\n";
  testsupport::writeFile(common::Settings::filePath(), before);
  for (mode_t mode : {0644u, 0604u, 0620u}) {
    ASSERT_EQ(chmod(QFile::encodeName(common::Settings::filePath()).constData(), mode), 0);
    QByteArray err;
    EXPECT_EQ(run(app, {"--set-login-password"}, "Exam2026\n", &err), 1) << mode;
    // The secret readers' own text, and nothing written.
    EXPECT_TRUE(QString::fromUtf8(err).contains("chmod 600")) << err.constData();
    EXPECT_FALSE(err.contains("stored"));
    EXPECT_EQ(testsupport::readFile(common::Settings::filePath()), before);
  }
}
