#include "tool/backup/candidate_rows.h"

#include "platform/current_error.h"

#include <QStringList>

namespace backup {
namespace {

using platform::db::Connection;
using platform::db::Params;
using platform::db::Recordset;
using platform::db::Value;

struct TableRule {
  RowTable table;
  const char* name;
  const char* order;
  QStringList columns;
};

const TableRule& ruleOf(RowTable t) {
  static const TableRule rules[] = {
      {RowTable::Result, "result", "rst_id",
       {"stu_no", "qst_no", "rst_asw", "rst_pnt", "exm_no", "thr_name", "rst_judged", "rst_key", "rst_upload",
        "exm_pnt"}},
      {RowTable::StuExm, "stu_exm", "id",
       {"stu_no", "exm_no", "exm_datetime", "exm_point", "exm_type", "exm_leftminutes", "exm_uploaded",
        "exm_starttime", "exm_endtime"}},
      {RowTable::Student0, "student0", "id",
       {"stu_no", "stu_name", "exam_starttime", "exam_endtime", "stu_sex", "unit_name", "test_type", "test_grade",
        "test_id"}},
      {RowTable::Log, "log", "id",
       {"stu_no", "log_time", "log_cmt", "log_err", "qst_no", "rst_asw", "exm_no", "test_id"}},
  };
  for (const TableRule& r : rules)
    if (r.table == t) return r;
  return rules[0];
}

// The listed columns that both the source rows and the target table have, in the listed order.
QStringList sharedColumns(const TableRule& rule, const Recordset& source, Connection& to) {
  QStringList target;
  platform::step([&] { target = to.columns(QString::fromLatin1(rule.name)); });
  QStringList out;
  for (const QString& c : rule.columns)
    if (source.hasField(c) && target.contains(c, Qt::CaseInsensitive)) out << c;
  return out;
}

// The row id of the row this source row replaces; NULL when it is to be added.
Value targetRow(const TableRule& rule, Connection& to, const Recordset& source, int r, const QString& stuNo) {
  const QString table = QString::fromLatin1(rule.name);
  switch (rule.table) {
    case RowTable::Log: return {};
    case RowTable::Result:
      return to.scalar("select rowid from " + table + " where stu_no = ? and qst_no = ? order by rowid",
                       {source.value(r, "stu_no"), source.value(r, "qst_no")});
    case RowTable::StuExm:
    case RowTable::Student0:
      return to.scalar("select rowid from " + table + " where stu_no = ? order by rowid", {stuNo});
  }
  return {};
}

// False when a row could not be read or written.
bool copyTable(const TableRule& rule, Connection& from, Connection& to, const QString& stuNo,
               const ResultRowHook& beforeResultRow) {
  const QString table = QString::fromLatin1(rule.name);
  Recordset source;
  if (!platform::step([&] {
        source = from.query("select * from " + table + " where stu_no = ? order by " + rule.order, {stuNo});
      }))
    return false;
  const QStringList columns = sharedColumns(rule, source, to);
  QStringList marks, sets;
  for (const QString& c : columns) {
    marks << QStringLiteral("?");
    sets << c + QStringLiteral(" = ?");
  }
  const QString insert = "insert into " + table + " (" + columns.join(", ") + ") values (" + marks.join(", ") + ")";
  const QString update = "update " + table + " set " + sets.join(", ") + " where rowid = ?";
  bool whole = true;
  for (int r = 0; r < source.rowCount(); ++r) {
    if (rule.table == RowTable::Result && beforeResultRow) beforeResultRow(source, r);
    if (columns.isEmpty()) {
      whole = false;
      continue;
    }
    whole &= platform::step([&] {
      Params values;
      for (const QString& c : columns) values.push_back(source.value(r, c));
      const Value row = targetRow(rule, to, source, r, stuNo);
      if (row.isNull()) {
        to.execute(insert, values);
      } else {
        values.push_back(row);
        to.execute(update, values);
      }
    });
  }
  return whole;
}

}  // namespace

std::vector<RowTable> CopyCandidateRows(Connection& from, Connection& to, const QString& stuNo,
                                        std::initializer_list<RowTable> tables, const ResultRowHook& beforeResultRow) {
  std::vector<RowTable> failed;
  for (RowTable t : tables)
    if (!copyTable(ruleOf(t), from, to, stuNo, beforeResultRow)) failed.push_back(t);
  return failed;
}

}  // namespace backup
