#pragma once
// The main window for the window tests: one whose operations only record their calls, and an
// item-layout folder with a candidate examining and a server that offers workstations.
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tool/app/frmbfhf.h"

#include <QComboBox>
#include <QStringList>

#include <functional>
#include <utility>

namespace apptest {

// A main window whose operations only record how they were called.
class RecordingWindow : public Frmbfhf {
public:
  QStringList calls;
  std::function<void()> during;  // runs inside the next operation
  QString fileAnswer;
  QStringList pickers;

  void ChangeCandidateWorkstation() override { record("change"); }
  void BackupCandidateData(QString a) override { record("backup:" + a); }
  void RestoreCandidateData(QString a) override { record("restore:" + a); }
  void HandInCandidateFile(QString a) override { record("handin:" + a); }
  void GenerateAnswerMaterial(QString a, QString b) override { record("material:" + a + "|" + b); }
  void BuildSecondJudgeFile(QString a) override { record("second:" + a); }
  void Label7_Click() override { record("link"); }

protected:
  QString chooseOpenFile(const QString& filter) override {
    pickers.append(filter);
    return fileAnswer;
  }

private:
  void record(const QString& c) {
    calls.append(c);
    if (auto f = std::exchange(during, nullptr)) f();
  }
};

// An item-layout folder with candidate 1001 examining (ids 5 and 7 open for 1001 and 1002),
// project.mdb and a server that offers workstations.
struct ExaminingFixture {
  fixtures::App app;
  testsupport::WebPeer peer;
  testsupport::ScriptedUi ui;
  platform::db::Connection db;
  explicit ExaminingFixture(bool platformLayout = false)
      : app(platformLayout ? fixtures::Layout::Platform : fixtures::Layout::Item), db(app.open(app.questionDb())) {
    app.add(app.projectDb(), {"computerInfo", {"testroomno", "wsNo"}, {{"101", "08"}}});
    app.write("client.ini", ("[initInfo]\r\nserver=" + peer.url("") + "\r\nproid=P1\r\n").toUtf8());
    db.execute("insert into exam (exm_no, test_id, exm_pointType, exm_pointLen) values ('E1', '3001', '100', 0)");
    db.execute("insert into result (stu_no, qst_no, rst_judged, rst_upload) values ('1001', 'Q1', 0, 0)");
    db.execute("insert into stu_exm (id, stu_no, exm_no, exm_type, exm_endtime) values (5, '1001', 'E1', 2, null)");
    db.execute("insert into stu_exm (id, stu_no, exm_no, exm_type, exm_endtime) values (7, '1002', 'E1', 1, null)");
    db.execute("insert into student0 (stu_no, stu_name, test_id, stu_pnt) values ('1001', '张三', '3001', 85.5)");
  }
  void offer(const char* numbers) {
    peer.queue("/InteractData/XmlGetAllWsNo.aspx",
               {200, {}, QByteArray("<root><allwsno>") + numbers + "</allwsno></root>"});
  }
  QStringList items(const Frmbfhf& w) const {
    QStringList l;
    for (int i = 0; i < w.comWsNew->count(); ++i) l.append(w.comWsNew->itemText(i));
    return l;
  }
};

}  // namespace apptest
