// Runs the demo's main road on a demo application folder through the tool's own feature
// functions, without windows: every question is answered Yes, every box is printed, and the road
// stops with exit status 1 at the first step whose success box does not come or whose file is
// not there. The web server named in client.ini must answer (devtools/demo-app.sh starts it).
//   voziviz-demo-check APPFOLDER
//
// Item layout: workstation change, restore of the kept move archive, regeneration of the
// hand-in file, hand-in, second judging, backup, restore, answer material, problem report.
// Platform layout: regeneration, hand-in, backup, restore, answer material.
#include "platform/current_error.h"
#include "platform/paths.h"
#include "platform/process/process_list.h"
#include "platform/ui.h"
#include "tool/backup/candidate_backup.h"
#include "tool/backup/candidate_restore.h"
#include "tool/handin/manual_handin.h"
#include "tool/handin/regenerate.h"
#include "tool/handin/second_judging.h"
#include "tool/shell/login.h"
#include "tool/shell/main_window_data.h"
#include "tool/shell/module1_paths.h"
#include "tool/workstation/answer_material.h"
#include "tool/workstation/cloud_change.h"
#include "tool/workstation/problem_report.h"
#include "tool/workstation/workstation_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// Answers every question with Yes (OK where there is no Yes) and prints every box.
class RoadUi final : public platform::Ui {
public:
  platform::MsgResult message(const platform::MessageBox& box) override {
    texts.append(box.text);
    std::printf("    box%s: %s\n", box.title.isEmpty() ? "" : qPrintable(" [" + box.title + "]"), qPrintable(box.text));
    const auto answers = platform::answersOf(box.buttons);
    for (platform::MsgResult r : answers)
      if (r == platform::MsgResult::Yes) return r;
    return answers.front();
  }
  void showWait(const QString&) override {}
  void setWaitText(const QString&) override {}
  void closeWait() override {}
  void setBusyCursor(bool) override {}
  void showFolder(const QString& path) override { std::printf("    folder shown: %s\n", qPrintable(path)); }
  void pumpEvents() override { QCoreApplication::processEvents(); }

  QStringList texts;
};

struct Step {
  const char* name;
  QString success;  // the box that says the step succeeded
  std::function<void()> run;
  std::function<QString()> outcome;  // a file the step must have made ("" = none to look for)
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: voziviz-demo-check APPFOLDER\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const QString app = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const QString drive = platform::mountPointOf(app);
  if (drive == "/") {
    std::fprintf(stderr,
                 "voziviz-demo-check: %s lies on the root filesystem; run it through devtools/demo-app.sh --check\n",
                 qPrintable(app));
    return 2;
  }
  platform::AppPaths::setCurrent(platform::AppPaths(app, drive));
  // "Close the browsers" after a hand-in, backup or change must not reach the programs of
  // whoever runs the check.
  platform::process::setListFilter(
      [self = ::getpid()](const platform::process::ProcessInfo& p) { return p.parentPid == self; });
  RoadUi ui;
  platform::setUi(&ui);

  const bool platformLayout = Module1::IsPlatformLayout();
  shell::PrepareLogTable();  // as the login window does
  const QString stuNo = shell::FindExaminingCandidate();
  if (stuNo.isEmpty()) {
    std::fprintf(stderr, "voziviz-demo-check: no candidate is examining in %s\n", qPrintable(app));
    return 1;
  }
  const QString output = drive + "/TMP";  // stands for the tool's default output folder
  QDir().mkpath(output);
  const QString kept = app + "/databak/upvoziviz/move" + stuNo + ".dat";
  const QString archive = backup::BackupArchivePath(output, stuNo);
  QString handInFile;
  handin::WindowState state;
  QString gcWeb;

  std::vector<Step> road;
  if (!platformLayout) {
    road.push_back({"云换机 (tab 0)", "考生答题数据网络换机完成！",
                    [&] {
                      const workstation::WorkstationList list = workstation::LoadWorkstationList(stuNo, gcWeb);
                      const QString target = list.items.value(1);
                      std::printf("    workstation %s -> %s (offered: %s)\n", qPrintable(list.wsNow),
                                  qPrintable(target), qPrintable(list.items.join(' ')));
                      workstation::ChangeCandidateWorkstation(stuNo, list.wsNow, target, gcWeb);
                    },
                    [&] { return kept; }});
    road.push_back({"恢复考试 (tab 2) of the kept move archive",
                    "答题数据恢复成功，可以继续考试！",
                    [&] { backup::RestoreCandidateData(kept, state.gcstrStuNo); },
                    {}});
  }
  road.push_back({"手动交卷 (tab 3): the link regenerates the hand-in file", "手动交卷文件生成成功,开始交卷！",
                  [&] {
                    const QString open = shell::NewestOpenAttempt(false).value_or(QString());
                    const auto file = handin::Label7_Click("重新生成考生[" + open + "]手动交卷文件", open);
                    handInFile = file.value_or(QString());
                  },
                  [&] { return handInFile; }});
  road.push_back({"手动交卷 (tab 3): OK hands it in",
                  "手动交卷成功！",
                  [&] { handin::HandInCandidateFile(state, handInFile); },
                  {}});
  if (!platformLayout)
    road.push_back({"二次评分 (tab 6)", "二次评分交卷文件生成成功！", [&] { handin::BuildSecondJudgeFile(handInFile); },
                    [&] { return app + "/databak/twice/" + QFileInfo(handInFile).fileName(); }});
  road.push_back({"备份考试 (tab 1)", "考生答题数据备份成功！", [&] { backup::BackupCandidateData(stuNo, output); },
                  [&] { return archive; }});
  road.push_back({"恢复考试 (tab 2)",
                  "答题数据恢复成功，可以继续考试！",
                  [&] { backup::RestoreCandidateData(archive, state.gcstrStuNo); },
                  {}});
  road.push_back({"原始素材 (tab 5)", platformLayout ? "生成成功！" : "答题文件夹生成成功！",
                  [&] { workstation::GenerateAnswerMaterial(stuNo, output); },
                  [&] { return platformLayout ? output + "/素材.txt" : output + "/" + stuNo + "/W1/素材.txt"; }});
  if (!platformLayout)
    road.push_back({"问题数据备份上传", "备份文件上传成功",
                    [&] { workstation::SendProblemReport("演示：检查问题数据上传", {}); },
                    [&] { return drive + "/vevezudirU_bak/bak_101_08.dat"; }});

  int n = 0;
  for (const Step& step : road) {
    std::printf("%d. %s\n", ++n, step.name);
    ui.texts.clear();
    platform::err().clear();
    platform::step(step.run);
    const QString file = step.outcome ? step.outcome() : QString();
    const bool said = ui.texts.contains(step.success);
    const bool made = !step.outcome || (!file.isEmpty() && QFileInfo(file).isFile());
    if (!said || !made) {
      std::fprintf(stderr, "voziviz-demo-check: step %d (%s) failed: %s\n", n, step.name,
                   !said ? qPrintable("no box \"" + step.success + "\"") : qPrintable("missing " + file));
      return 1;
    }
  }
  platform::setUi(nullptr);
  std::printf("demo road checked: %d steps (%s layout) in %s\n", n, platformLayout ? "platform" : "item",
              qPrintable(app));
  return 0;
}
