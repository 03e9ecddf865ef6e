#include "tool/backup/candidate_rows.h"

#include "platform/current_error.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace backup {
namespace {

using platform::db::Connection;
using platform::db::Params;
using platform::db::Recordset;
using platform::db::Value;

enum class RowTable {
  Result,    // keyed by stu_no and qst_no of the row
  StuExm,    // keyed by the candidate number: every row lands in the first one
  Student0,  // as StuExm
  Log,       // every row is added
};

struct TableRule {
  RowTable table;
  const char* name;
  const char* order;
  QStringList columns;
};

const TableRule& ruleOf(RowTable t) {
  static const TableRule rules[] = {
      {RowTable::Result,
       "result",
       "rst_id",
       {"stu_no", "qst_no", "rst_asw", "rst_pnt", "exm_no", "thr_name", "rst_judged", "rst_key", "rst_upload",
        "exm_pnt"}},
      {RowTable::StuExm,
       "stu_exm",
       "id",
       {"stu_no", "exm_no", "exm_datetime", "exm_point", "exm_type", "exm_leftminutes", "exm_uploaded", "exm_starttime",
        "exm_endtime"}},
      {RowTable::Student0,
       "student0",
       "id",
       {"stu_no", "stu_name", "exam_starttime", "exam_endtime", "stu_sex", "unit_name", "test_type", "test_grade",
        "test_id",
        // A handed-in candidate's total and its integrity code, and the judging report.
        "stu_pnt", "pnt_key", "judgeReport"}},
      {RowTable::Log,
       "log",
       "id",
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

// The copy into one database as one transaction.
class Transaction {
public:
  explicit Transaction(Connection& db) : db_(db) {
    open_ = platform::step([&] { db_.execute(QStringLiteral("begin immediate")); });
  }
  ~Transaction() {
    if (open_) rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False once the transaction is gone: an engine failure (full disk, I/O) may end it by itself,
  // and every later statement would then be committed alone. BEGIN is refused only inside one.
  bool holds() {
    if (!open_) return false;
    try {
      db_.execute(QStringLiteral("begin"));
    } catch (const platform::RunError&) {
      return true;
    }
    rollback();  // the empty one the test began
    return false;
  }
  bool commit() {
    if (!holds()) return false;
    if (!platform::step([&] { db_.execute(QStringLiteral("commit")); })) return false;
    open_ = false;
    return true;
  }

private:
  void rollback() {
    open_ = false;
    try {
      db_.execute(QStringLiteral("rollback"));
    } catch (const platform::RunError&) {}
  }

  Connection& db_;
  bool open_ = false;
};

enum class Copied { Whole, Failed, Lost };

// How a row is named to the user: its table and its key.
QString rowName(const TableRule& rule, const Recordset& source, int r) {
  QString key = source.value(r, "stu_no").toText();
  if (rule.table == RowTable::Result) key += ',' + source.value(r, "qst_no").toText();
  if (rule.table == RowTable::Log) key = source.value(r, "id").toText();
  return QString::fromLatin1(rule.name) + '(' + key + ')';
}

// One row under a savepoint of its own, so that a row the target refuses goes back alone.
class RowSavepoint {
public:
  explicit RowSavepoint(Connection& db) : db_(db) {
    open_ = platform::step([&] { db_.execute(QStringLiteral("savepoint candidate_row")); });
  }
  bool opened() const { return open_; }
  bool release() {
    return platform::step([&] { db_.execute(QStringLiteral("release candidate_row")); });
  }
  bool rollBack() {
    return platform::step([&] {
      db_.execute(QStringLiteral("rollback to candidate_row"));
      db_.execute(QStringLiteral("release candidate_row"));
    });
  }

private:
  Connection& db_;
  bool open_ = false;
};

// Whole when every row arrived (a log table that cannot be read, or log rows that cannot be
// written, count as whole); Lost when the transaction ended under the copy. With `skipped`, a
// row that cannot be written is rolled back alone, named there, and the copy goes on.
Copied copyTable(const TableRule& rule, Connection& from, Connection& to, Transaction& transaction,
                 const QString& stuNo, const ResultRowHook& beforeResultRow, QStringList* skipped) {
  const bool history = rule.table == RowTable::Log;
  const QString table = QString::fromLatin1(rule.name);
  Recordset source;
  if (!platform::step(
          [&] { source = from.query("select * from " + table + " where stu_no = ? order by " + rule.order, {stuNo}); }))
    return history ? Copied::Whole : Copied::Failed;
  const QStringList columns = sharedColumns(rule, source, to);
  if (columns.isEmpty()) return history || source.isEmpty() ? Copied::Whole : Copied::Failed;
  QStringList marks, sets;
  for (const QString& c : columns) {
    marks << QStringLiteral("?");
    sets << c + QStringLiteral(" = ?");
  }
  // Databases made before the Yes/No columns became NOT NULL hold NULL there, which reads as No.
  std::vector<bool> yesNo;
  const common::schema::Table* known = common::schema::find(table);
  for (const QString& c : columns) {
    const common::schema::Column* column = known ? known->column(c) : nullptr;
    yesNo.push_back(column && column->type == common::schema::Type::YesNo);
  }
  const QString insert = "insert into " + table + " (" + columns.join(", ") + ") values (" + marks.join(", ") + ")";
  const QString update = "update " + table + " set " + sets.join(", ") + " where rowid = ?";
  for (int r = 0; r < source.rowCount(); ++r) {
    std::optional<RowSavepoint> savepoint;
    if (skipped) {
      savepoint.emplace(to);
      if (!savepoint->opened()) return transaction.holds() ? Copied::Failed : Copied::Lost;
    }
    if (rule.table == RowTable::Result && beforeResultRow) {
      beforeResultRow(source, r);
      if (!transaction.holds()) return Copied::Lost;
    }
    const bool saved = platform::step([&] {
      Params values;
      for (qsizetype i = 0; i < columns.size(); ++i) {
        const Value v = source.value(r, columns[i]);
        values.push_back(v.isNull() && yesNo[static_cast<size_t>(i)] ? Value::yesNo(false) : v);
      }
      const Value row = targetRow(rule, to, source, r, stuNo);
      if (row.isNull()) {
        to.execute(insert, values);
      } else {
        values.push_back(row);
        to.execute(update, values);
      }
    });
    if (!saved && !transaction.holds()) return Copied::Lost;
    if (savepoint) {
      // The row's error stays the current one: the savepoint's own steps must not replace it.
      const platform::CurrentError refusal = platform::err();
      if (!(saved ? savepoint->release() : savepoint->rollBack())) return Copied::Failed;
      if (!saved) {
        platform::err() = refusal;
        if (const QString name = rowName(rule, source, r); !skipped->contains(name)) *skipped << name;
      }
      continue;
    }
    if (saved || history) continue;
    return Copied::Failed;  // the rest would be rolled back with it
  }
  return Copied::Whole;
}

}  // namespace

bool CopyCandidateRows(Connection& from, Connection& to, common::schema::Layout layout, const QString& stuNo,
                       const ResultRowHook& beforeResultRow, QStringList* skipped) {
  std::vector<RowTable> tables{RowTable::Result, RowTable::StuExm};
  if (layout == common::schema::Layout::Item) tables.insert(tables.end(), {RowTable::Student0, RowTable::Log});
  if (skipped) skipped->clear();
  const auto fail = [&] {
    if (skipped) skipped->clear();  // nothing of the copy stays
    return false;
  };
  Transaction transaction(to);
  if (!transaction.holds()) return fail();
  for (RowTable t : tables)
    if (copyTable(ruleOf(t), from, to, transaction, stuNo, beforeResultRow, skipped) != Copied::Whole) return fail();
  if (!transaction.commit()) return fail();
  return !skipped || skipped->isEmpty();
}

bool DeleteCandidateRowsTogether(Connection& live, const QStringList& tables, const QString& stuNo) {
  Transaction transaction(live);
  for (const QString& t : tables)
    if (!platform::step([&] { live.execute("delete from " + t + " where stu_no = ?", {stuNo}); })) return false;
  return transaction.commit();
}

}  // namespace backup
