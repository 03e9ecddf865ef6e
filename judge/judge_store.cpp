/*
 * Reads one question and updates one candidate's result row over a single connection, opened in
 * the constructor and held until the Store is destroyed.
 */
#include "judge/judge_store.h"

#include "platform/current_error.h"
#include "platform/db/database.h"

namespace judge {

struct Store::Impl {
  platform::db::Connection db;
};

Store::Store(const QString& connection) : d_(new Impl{platform::db::Connection::open(connection)}) {}
Store::~Store() = default;

Question Store::question(const QString& qstNo) {
  // If a number occurs in several rows, the one with the lowest rowid counts, because only row 0
  // is read.
  const auto rs = d_->db.query(
      QStringLiteral("select qst_type, qst_asw, qst_pnt from question where qst_no = ? order by rowid"), {qstNo});
  if (rs.isEmpty()) platform::raise(platform::errnum::Generic, QStringLiteral("试题%1不存在").arg(qstNo));
  return {static_cast<int>(rs.value(0, "qst_type").toInt()), rs.value(0, "qst_asw").toText(),
          rs.value(0, "qst_pnt").toDouble()};
}

void Store::writeResult(const QString& stuNo, const QString& exmNo, const QString& qstNo, double points,
                        const QString& text) {
  // Updates in place and never inserts, so the result row must exist beforehand.
  d_->db.execute(
      QStringLiteral("update result set rst_pnt = ?, rst_asw = ? where stu_no = ? and exm_no = ? and qst_no = ?"),
      {points, text, stuNo, exmNo, qstNo});
}

}  // namespace judge
