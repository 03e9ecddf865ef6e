#include "tool/handin/manual_handin.h"

#include "common/file_system.h"
#include "common/ini_file.h"
#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/number_text.h"
#include "platform/paths.h"
#include "platform/ui.h"
#include "tool/codes/cencrypt.h"
#include "tool/codes/integrity_constants.h"
#include "tool/handin/handin_file.h"
#include "tool/handin/handin_upload.h"
#include "tool/handin/report_common.h"
#include "tool/handin/result_report_item.h"
#include "tool/handin/result_report_platform.h"
#include "tool/shell/close_proc.h"
#include "tool/shell/module1_paths.h"
#include "tool/shell/operation_log.h"
#include "tool/shell/value_text.h"

#include <QFileInfo>

namespace handin {
namespace {

using platform::MsgIcon;
using platform::db::Connection;
using platform::db::Value;

const QString kTitle = QStringLiteral("手动交卷");

// The upload or report as an error text; an error raised inside counts as its description.
template <class F>
QString errorTextOf(F&& f) {
  // A RunError also becomes the current error, so later code can still read it there; other
  // exceptions leave only their text.
  try {
    return f();
  } catch (const platform::RunError& e) {
    platform::err().set(e);
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  }
}

void log(const QString& stuNo, const QString& comment, const QString& exmNo = {}, const QString& testId = {}) {
  // The step's result is dropped on purpose: a log entry that cannot be written must not change
  // the outcome of the hand-in.
  platform::step([&] { Module1::WriteLog(stuNo, comment, {}, {}, exmNo, testId, {}); });
}

struct Recorded {
  QString exmNo, testId;
  bool failed = false;
};

// Writes the hand-in into the item layout's live database; every statement is its own step.
Recorded recordItemHandIn(const QString& stuNo) {
  Recorded out;
  auto step = [&](auto&& f) {
    if (!platform::step(f)) out.failed = true;
  };
  const QString now = Module1::GetNowText();
  std::optional<Connection> source, target;
  step([&] { source.emplace(Connection::open(Module1::GetTmpQuestionDbConnStr(""))); });
  step([&] { target.emplace(Connection::open(Module1::GetItemQuestionDbConnStr(""))); });
  if (!source || !target) {
    out.failed = true;
    return out;
  }
  // Only the unfinished attempts end now; earlier exams keep their end times.
  step([&] {
    target->execute(QStringLiteral("update stu_exm set exm_endtime = ? where stu_no = ? and "
                                   "(exm_endtime is null or exm_endtime = '')"),
                    {now, stuNo});
  });
  // The attempt and the student row that the upload and the report took.
  step([&] { out.exmNo = HandInExamNo(*source, stuNo).value_or(QString()); });
  Value name, start, sex, unit, type, grade;
  step([&] {
    auto rs = HandInStudentRow(
        *source, stuNo, QStringLiteral("test_id, stu_name, exam_starttime, stu_sex, unit_name, test_type, test_grade"));
    out.testId = rs.value(0, "test_id").toText();
    name = rs.value(0, "stu_name");
    start = rs.value(0, "exam_starttime");
    sex = rs.value(0, "stu_sex");
    unit = rs.value(0, "unit_name");
    type = rs.value(0, "test_type");
    grade = rs.value(0, "test_grade");
  });
  // The sum as the engine gives it for single-precision points: each point widened from single.
  Value sum;
  step([&] {
    auto rs =
        source->query(QStringLiteral("select rst_pnt from result where stu_no = ? and exm_no = ?"), {stuNo, out.exmNo});
    double total = 0;
    bool any = false;
    for (int r = 0; r < rs.rowCount(); ++r) {
      const Value& v = rs.value(r, 0);
      if (v.isNull()) continue;
      total += static_cast<double>(static_cast<float>(v.toDouble()));
      any = true;
    }
    sum = any ? Value(total) : Value();
  });
  const QString sumText = sum.isNull() ? QString() : platform::doubleText(sum.toDouble());
  QString key;
  step([&] {
    CEncrypt codes;
    key = codes.GetResponseCode(sumText + QString::fromLatin1(codes::kScoreCodeConstant) + stuNo, out.testId + stuNo);
  });
  Value allowed;
  step([&] {
    allowed = source->scalar(QStringLiteral("select test_time from version_t where test_id = ? order by rowid"),
                             {out.testId});
  });
  source->close();
  step([&] {
    auto rs =
        target->query(QStringLiteral("select stu_no from stu_exm where stu_no = ? and exm_no = ?"), {stuNo, out.exmNo});
    if (!rs.isEmpty()) return;
    const QDateTime started = ParseDbTime(start.toText());
    if (!started.isValid()) platform::raiseTypeMismatch();
    const int64_t left = allowed.toInt() - MinutesBetween(started, platform::now());
    target->execute(QStringLiteral("insert into stu_exm (stu_no, exm_no, exm_type, exm_leftminutes, exm_starttime, "
                                   "exm_endtime) values (?, ?, ?, ?, ?, ?)"),
                    {stuNo, out.exmNo, 1, left, started.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")), now});
  });
  step([&] {
    auto rs =
        target->query(QStringLiteral("select rowid as rid from student0 where stu_no = ? order by rowid"), {stuNo});
    Value row;
    if (rs.isEmpty()) {
      target->execute(QStringLiteral("insert into student0 (stu_no, stu_name, exam_starttime, test_id, stu_sex, "
                                     "unit_name, test_type, test_grade) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {stuNo, name, start, out.testId, sex, unit, type, grade});
      row = Value(target->lastInsertId());
    } else {
      row = rs.value(0, "rid");
    }
    target->execute(QStringLiteral("update student0 set exam_endtime = ?, stu_pnt = ?, pnt_key = ? where rowid = ?"),
                    {now, sum, key, row});
  });
  step([&] { target->execute(QStringLiteral("update result set rst_upload = -1 where stu_no = ?"), {stuNo}); });
  step([&] { target->execute(QStringLiteral("update result set rst_judged = -1 where stu_no = ?"), {stuNo}); });
  target->close();
  return out;
}

}  // namespace

int64_t MinutesBetween(const QDateTime& from, const QDateTime& to) {
  auto minutes = [](const QDateTime& t) {
    QDateTime m = t;
    // Seconds are dropped on both sides before subtracting: 09:00:59 to 09:01:00 gives 1, while
    // 09:00:00 to 09:00:59 gives 0. The count runs over the whole date, so midnight is no special
    // case, and it is negative when `to` is earlier.
    m.setTime(QTime(t.time().hour(), t.time().minute()));
    return m.toSecsSinceEpoch() / 60;
  };
  return minutes(to) - minutes(from);
}

QDateTime ParseDbTime(const QString& text) {
  const QString t = text.trimmed();
  static const char* formats[] = {"yyyy/M/d H:m:s", "yyyy-M-d H:m:s", "yyyy/M/d H:m",
                                  "yyyy-M-d H:m",   "yyyy/M/d",       "yyyy-M-d"};
  for (const char* f : formats) {
    QDateTime d = QDateTime::fromString(t, QString::fromLatin1(f));
    if (d.isValid()) return d;
  }
  return {};
}

void HandInCandidateFile(WindowState& state, const QString& handInFilePath) {
  // copyFileFromNet reads the current error to tell whether its post failed, so nothing from an
  // earlier action may remain.
  platform::err().clear();
  bool ok = true;
  const QString name = HandInFileName(handInFilePath);
  state.gcWeb = Module1::ReadIniValue(Module1::ClientIniPath(), "initInfo", "server");
  const QString stuNo = CandidateNoOf(name).value_or(QString());
  state.gcstrStuNo = stuNo;
  auto& ui = platform::ui();
  // The number becomes a path part and an archive name: anything but a plain name is no
  // candidate number.
  if (!platform::isPlainName(stuNo)) {
    ui.msg(QStringLiteral("选择的考生手动交卷文件不正确,请重新选择！"));
    return;
  }
  if (!CheckReaderArchiver()) ok = false;

  const QString tmp = platform::AppPaths::current().join("tmp");
  if (!QFileInfo(tmp).isDir() && !common::fileStep([&](CFileSystem fs) { return fs.CreateFolder(tmp); })) ok = false;
  // ExtractIntoScratch needs an empty folder; files of a previous candidate would otherwise be
  // read as this one's.
  if (!common::fileStep([&](CFileSystem fs) { return fs.ClearOrCreateFolder(tmp); })) ok = false;
  if (ok && !ExtractIntoScratch(tmp, handInFilePath, stuNo)) ok = false;
  if (!ok) {
    ui.msg(QStringLiteral("手动交卷失败，请重新交卷。"));
    return;
  }

  const ReportContext report{state.gcWeb, state.gcstrStuNo};
  if (Module1::IsPlatformLayout()) {
    // The report is posted only when the file has arrived. An upload error has already had its own
    // box in copyFileFromNet, so the user sees it again here with the hand-in's wording.
    QString error = errorTextOf([&] { return copyFileFromNet(state, handInFilePath); });
    if (error.isEmpty()) error = errorTextOf([&] { return PostExamResultXml2(report, 1); });
    if (!error.isEmpty()) {
      ui.msg(QStringLiteral("手动交卷失败，错误：") + error);
      return;
    }
    // The marks go to the candidate whose file was handed in.
    bool recordFailed = !platform::step([&] {
      Connection db = Connection::open(Module1::GetQuestionDbConnStr(""));
      db.execute(QStringLiteral("update result set rst_upload = -1 where stu_no = ?"), {stuNo});
      db.execute(QStringLiteral("update result set rst_judged = -1 where stu_no = ?"), {stuNo});
    });
    ui.msg(QStringLiteral("手动交卷成功！"), kTitle, MsgIcon::Information);
    if (recordFailed)
      ui.msg(QStringLiteral("考试已交到服务器，但本机的交卷记录未能写入：") + platform::err().description(), kTitle,
             MsgIcon::Exclamation);
    modCloseProc::CloseBrowserProcesses();
    return;
  }

  // The item layout follows the same order, but each failure is also logged, with the stage that
  // failed.
  QString error = errorTextOf([&] { return copyFileFromNet(state, handInFilePath); });
  if (!error.isEmpty()) {
    log(stuNo, QStringLiteral("voziviz 手动交卷失败，文件上传失败，错误：") + error);
    ui.msg(QStringLiteral("手动交卷失败！错误:") + error, kTitle, MsgIcon::Exclamation);
    return;
  }
  error = errorTextOf([&] {
    int16_t uploadType = 1;
    return PostHandInResultXml(report, uploadType);
  });
  if (!error.isEmpty()) {
    log(stuNo, QStringLiteral("voziviz 手动交卷失败，成绩上传失败，错误：") + error);
    ui.msg(QStringLiteral("手动交卷失败！错误:") + error, kTitle, MsgIcon::Exclamation);
    return;
  }
  // This runs only after upload and report succeeded, since it ends the attempt in the live
  // database. The exam and test numbers it found go into the log entries.
  const Recorded rec = recordItemHandIn(stuNo);
  log(stuNo, QStringLiteral("voziviz 手动交卷成功"), rec.exmNo, rec.testId);
  ui.msg(QStringLiteral("手动交卷成功！"), kTitle, MsgIcon::Information);
  if (rec.failed) {
    const QString why = platform::err().description();
    log(stuNo, QStringLiteral("voziviz 手动交卷成功，本机交卷记录写入失败"), rec.exmNo, rec.testId);
    ui.msg(QStringLiteral("考试已交到服务器，但本机的交卷记录未能写入：") + why, kTitle, MsgIcon::Exclamation);
  }
  // Reached only after a successful hand-in; the failure paths return earlier and leave the
  // browser open.
  modCloseProc::CloseBrowserProcesses();
}

}  // namespace handin
