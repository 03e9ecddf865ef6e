#include "tests/crash/crash_child.h"

#include "common/connection_text.h"
#include "common/program_build.h"
#include "platform/current_error.h"
#include "platform/exit.h"
#include "platform/fault_point.h"
#include "platform/paths.h"
#include "platform/smb/smb_share.h"
#include "platform/ui.h"
#include "tests/support/own_processes.h"
#include "tool/backup/candidate_backup.h"
#include "tool/backup/candidate_restore.h"
#include "tool/handin/handin_state.h"
#include "tool/handin/handin_upload_internal.h"
#include "tool/handin/manual_handin.h"
#include "tool/handin/regenerate.h"
#include "tool/handin/second_judging.h"
#include "tool/judging/judge_component.h"
#include "tool/workstation/answer_material.h"
#include "tool/workstation/cloud_change.h"
#include "tool/workstation/problem_report.h"
#include "updater/launch.h"
#include "updater/upgrade.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>

namespace crashtest {
namespace {

// Appends every box to a file with one write each, so a kill never leaves half a line, and
// answers every question with its first button (Yes, OK): the staff go ahead.
class FileUi final : public platform::Ui {
public:
  // Registered for exactly the lifetime of this object, so it must outlive the operation that
  // shows the boxes.
  explicit FileUi(QString path) : path_(std::move(path)) { platform::setUi(this); }
  ~FileUi() override { platform::setUi(nullptr); }

  platform::MsgResult message(const platform::MessageBox& box) override {
    platform::passFaultPoint(platform::FaultStep::Box);
    QString text = box.text;
    text.replace('\n', "\\n").replace('\r', "\\r");
    const QByteArray line =
        (QString::number(static_cast<int>(box.icon)) + '\t' + box.title + '\t' + text + '\n').toUtf8();
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::write(fd, line.constData(), static_cast<size_t>(line.size())) < 0) {}
      ::close(fd);
    }
    return platform::answersOf(box.buttons).front();
  }
  void showWait(const QString&) override {}
  void setWaitText(const QString&) override {}
  void closeWait() override {}
  void setBusyCursor(bool) override {}
  void showFolder(const QString&) override {}
  void pumpEvents() override { QCoreApplication::processEvents(); }

private:
  QString path_;
};

// The step the parent breaks the run at (0: none), and what the run's steps were: the first that
// changes state, the last box, and the kind of each (its name's first letter).
int64_t g_faultAt = 0;
int64_t g_firstChange = 0, g_lastBox = 0;
QByteArray g_kinds;

const char* nameOf(platform::FaultStep step) {
  switch (step) {
    case platform::FaultStep::Statement: return "statement";
    case platform::FaultStep::File: return "file";
    case platform::FaultStep::Child: return "child";
    case platform::FaultStep::Request: return "request";
    case platform::FaultStep::Box: return "box";
  }
  return "?";
}

// At the parent's step: tells it and waits until it has broken the run (it kills this process,
// fills the disk or stops the peer, then writes a line).
void onStep(int64_t number, platform::FaultStep step) {
  if (step == platform::FaultStep::Box) g_lastBox = number;
  else if (g_firstChange == 0) g_firstChange = number;
  g_kinds += nameOf(step)[0];
  if (number != g_faultAt) return;
  const QByteArray line = "fault " + QByteArray::number(number) + ' ' + nameOf(step) + '\n';
  if (::write(1, line.constData(), static_cast<size_t>(line.size())) < 0) ::_exit(3);
  char c = 0;
  ssize_t n;
  while ((n = ::read(0, &c, 1)) > 0 && c != '\n') {}
  if (n <= 0) ::_exit(3);  // the parent is gone
}

// The run's steps for the parent: the count, the first that changes state, the last box, the kinds.
void writeSteps(const QString& file) {
  const QByteArray text = QByteArray::number(platform::faultPointsPassed()) + ' ' + QByteArray::number(g_firstChange) +
                          ' ' + QByteArray::number(g_lastBox) + ' ' + g_kinds + '\n';
  QFile f(file);
  if (f.open(QIODevice::WriteOnly)) f.write(text);
}

using Operation = std::function<void(const QString& arg)>;

// Three names in the table lead here with the same code, so any difference between those runs
// comes from the folder, the environment and the argument the parent passes.
void handIn(const QString& file) {
  // A cut FTP server is waited for as long as the hand-in's time-out; the tests' hook shortens it.
  handin::detail::ftpTimeoutSeconds = 3;
  handin::WindowState state;
  handin::HandInCandidateFile(state, file);
}

void restore(const QString& archive) {
  QString stuNo;
  backup::RestoreCandidateData(archive, stuNo);
}

const std::map<QString, Operation>& operations() {
  static const std::map<QString, Operation> ops{
      {"backup", [](const QString& out) { backup::BackupCandidateData("S01", out); }},
      {"restore", restore},
      {"restoreLink", restore},
      {"restoreDeep", restore},
      {"restoreRefused", restore},
      {"restoreNull", restore},
      {"restoreFuse", restore},
      {"regenerate", [](const QString&) { handin::GenHandInFileItem("S01"); }},
      {"rejudge", [](const QString& file) { handin::BuildSecondJudgeFile(file); }},
      {"material", [](const QString& target) { workstation::GenerateAnswerMaterial("S01", target); }},
      {"report", [](const QString&) { workstation::SendProblemReport("S01 考试中死机", [](bool) {}); }},
      {"change",
       [](const QString& wsNew) {
         QString gcWeb;
         workstation::ChangeCandidateWorkstation("S01", "08", wsNew, gcWeb);
       }},
      {"handin", handIn},
      {"handinShare", handIn},
      {"handinFtp", handIn},
      {"update",
       [](const QString& server) {
         common::setProgramBuild(common::ProgramBuild::Updater);
         // The exam client is not started: the start is recorded like a box.
         updater::setStartRecorder(
             [](const QString& program, const QStringList&) { platform::ui().msg("start " + program); });
         updater::Upgrade u;
         u.gcweb = server;
         u.strConnString = Module1::GetProjectDbConnStr({});
         u.checkStatus = 1;
         u.Text1 = "2.0";
         platform::ProgramEndTrap trap;
         try {
           u.Command1_Click();
         } catch (const platform::ProgramEnded&) {}
       }},
  };
  return ops;
}

}  // namespace

// A variable that is set but empty counts as not set.
bool isChild() { return !qEnvironmentVariableIsEmpty("EW_CRASH_OP"); }

int childMain(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testsupport::seeOnlyOwnChildren();
  const QString appFolder = qEnvironmentVariable("EW_CRASH_APP");
  platform::AppPaths::setCurrent(platform::AppPaths(appFolder, qEnvironmentVariable("EW_CRASH_DRIVE")));
  QDir::setCurrent(appFolder);
  judging::SetReadinessWait(std::chrono::milliseconds(200));
  if (qEnvironmentVariableIsSet("EW_CRASH_SMB_PORT"))
    platform::smb::Session::setPort(qEnvironmentVariableIntValue("EW_CRASH_SMB_PORT"));
  const auto op = operations().find(qEnvironmentVariable("EW_CRASH_OP"));
  if (op == operations().end()) return 2;
  FileUi ui(qEnvironmentVariable("EW_CRASH_BOXES"));
  g_faultAt = qEnvironmentVariable("EW_CRASH_FAULT_AT").toLongLong();
  platform::setFaultPointHook(onStep);
  std::fputs("go\n", stdout);
  std::fflush(stdout);
  op->second(qEnvironmentVariable("EW_CRASH_ARG"));
  writeSteps(qEnvironmentVariable("EW_CRASH_STEPS"));
  return 0;
}

}  // namespace crashtest
