#include "platform/db/database.h"
#include "tool/judgecommon/answer_files.h"
#include "tool/judging/judging.h"
#include "tool/shell/module1_paths.h"

namespace judging {

QString CheckOperationAnswers(const QString& stuNo, const QString& exmNo) {
  // Always the live database: the answer folder belongs to the workstation's own candidate.
  auto db = platform::db::Connection::open(Module1::GetItemQuestionDbConnStr(QString()));
  const auto rs =
      db.query(QStringLiteral("select q.qst_no, q.qst_type, q.qst_asw from result r inner join question q on "
                              "r.qst_no = q.qst_no where r.stu_no = ? and r.exm_no = ? and q.qst_type > 10 "
                              "order by r.rst_id"),
               {stuNo, exmNo});
  db.close();
  const QString root = Module1::GetCzktRoot(QStringLiteral("0"));
  for (int i = 0; i < rs.rowCount(); ++i) {
    const QString qstNo = rs.value(i, 0).toText();
    const auto location = AnswerLocationFor(static_cast<int>(rs.value(i, 1).toInt()), rs.value(i, 2).toText());
    if (!location) continue;
    const auto entry = FindAnswerEntry(root, location->name);
    if (!entry) return QStringLiteral("试题【") + qstNo + QStringLiteral("】答题文件夹不存在");
    if (!location->extensions.isEmpty() && !checkFileExt(*entry, location->extensions))
      return QStringLiteral("试题【") + qstNo + QStringLiteral("】未找到答题文件");
  }
  return QStringLiteral("yes");
}

}  // namespace judging
