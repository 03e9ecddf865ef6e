// Prints the cost of 1000 Module1.WriteLog calls (each opens and closes its own connection, as
// the log writer does) against 1000 inserts of the same rows on one open connection, and their
// ratio. The database is made by a child process, so this process pays the first password check
// of the file as a real run does.
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/paths.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/value_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kRows = 1000;
constexpr int kRounds = 10;

void useFolder(const QString& root) {
  QDir().mkpath(root + "/app");
  platform::AppPaths::setCurrent(platform::AppPaths(root + "/app", root));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  const QStringList args = qapp.arguments();
  try {
    if (args.size() == 3 && args[1] == "--make") {
      useFolder(args[2]);
      common::Settings::setValue("DatabasePassword", "2718281");
      QDir().mkpath(platform::AppPaths::current().join("DAVU/test2"));
      common::schema::createDatabase(Module1::GetItemQuestionDbPath(), common::schema::Database::Question,
                                     common::schema::Layout::Item, "2718281");
      return 0;
    }
    QTemporaryDir dir;
    if (QProcess::execute(qapp.applicationFilePath(), {"--make", dir.path()}) != 0) {
      std::fputs("could not make the database\n", stderr);
      return 1;
    }
    useFolder(dir.path());
    const uint64_t derivations = platform::db::keyDerivationCount();
    modAddTableOrFields::EnsureLogTable(Module1::GetItemQuestionDbConnStr(""));
    platform::db::Connection c = platform::db::Connection::open(Module1::GetItemQuestionDbConnStr(""));
    // Interleaved rounds, so that a busy machine weighs on both sides alike.
    QElapsedTimer t;
    qint64 ownNs = 0, oneNs = 0;
    for (int round = 0; round < kRounds; ++round) {
      t.start();
      for (int i = 0; i < kRows / kRounds; ++i)
        Module1::WriteLog("S0001", "voziviz 手动交卷成功", QString::number(i), "答案", "E01", "7", "");
      ownNs += t.nsecsElapsed();
      t.start();
      for (int i = 0; i < kRows / kRounds; ++i)
        c.execute(
            "insert into log (stu_no, log_time, log_cmt, log_err, qst_no, rst_asw, exm_no, test_id) "
            "values (?, ?, ?, ?, ?, ?, ?, ?)",
            {"S0001", Module1::GetNowText(), "voziviz 手动交卷成功", "", QString::number(i), "答案", "E01", "7"});
      oneNs += t.nsecsElapsed();
    }
    const double perCall = double(ownNs) / 1e6, oneConnection = double(oneNs) / 1e6;
    std::printf("WriteLog x%d (own connection each): %.1f ms\n", kRows, perCall);
    std::printf("insert x%d on one connection:       %.1f ms\n", kRows, oneConnection);
    std::printf("key derivations: %llu\n",
                static_cast<unsigned long long>(platform::db::keyDerivationCount() - derivations));
    std::printf("ratio: %.2f (goal: under 2 with TMPDIR on a RAM filesystem)\n", perCall / oneConnection);
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "%s\n", e.description().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
