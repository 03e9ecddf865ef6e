#pragma once
// A workstation for the problem-data report: a fixture application folder with the room and
// workstation rows, a server, an answer folder, the staged archiver and a fixed clock; the report
// run with its busy calls recorded, and readers for what it leaves.
#include "platform/clock.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/web_peer.h"
#include "tool/workstation/problem_report.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace reporttest {

using workstation::ReportEnd;

inline constexpr char kPage[] = "/recfile2.ashx";

struct Fixture {
  fixtures::App app;
  testsupport::WebPeer peer;
  testsupport::ScriptedUi ui;
  QStringList busy;  // "1" / "0" as the dialog is disabled and restored
  QString root = app.root() + "/vevezudirU_bak";

  explicit Fixture(const QString& rar = fixtures::stagedArchiver()) {
    app.add(app.projectDb(), {"computerInfo", {"testroomno", "wsNo"}, {{"101", "08"}, {"102", "09"}}});
    app.write("client.ini", ("[initInfo]\r\nserver=" + peer.url("") + "\r\n").toUtf8());
    testsupport::writeFile(app.drive() + "/CZKT/1001/answer.docx", "answer");
    // The fixture's own archiver gives way to this one.
    if (rar.isEmpty()) QFile::remove(app.path("rar.exe"));
    else fixtures::installArchiver(app, "rar.exe", rar);
    at("2026-12-21T10:20:30");
  }
  ~Fixture() { platform::setFixedNow(std::nullopt); }

  void at(const char* time) { platform::setFixedNow(QDateTime::fromString(time, Qt::ISODate)); }
  ReportEnd run(const QString& description = "1001 考试中死机") {
    return workstation::SendProblemReport(description, [this](bool b) { busy << (b ? "1" : "0"); });
  }
  QString archive() const { return root + "/bak_101_08.dat"; }
  QString dated(const QString& stamp = "2026-12-21 10-20-30") const { return root + "/" + stamp; }

  // The archive's entries, unpacked with the archiver.
  QStringList entries() const {
    const QString out = app.root() + "/unpacked";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    fixtures::runArchiver({"x", archive(), out + "/"}, out);
    QStringList names;
    QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) names << it.next().mid(out.size() + 1);
    names.sort();
    return names;
  }
};

}  // namespace reporttest
