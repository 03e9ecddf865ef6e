#include "tool/handin/report_common.h"

#include "common/xml_reply.h"
#include "platform/current_error.h"
#include "platform/db/database.h"

#include <QRegularExpression>

#include <cmath>

namespace handin {

std::optional<QString> HandInExamNo(platform::db::Connection& db, const QString& stuNo) {
  const auto rs = db.query(QStringLiteral("select exm_no from stu_exm where stu_no = ? "
                                          "order by (exm_endtime is null or exm_endtime = '') desc, id desc"),
                           {stuNo});
  if (rs.isEmpty()) return std::nullopt;
  return rs.value(0, 0).toText();
}

platform::db::Recordset HandInStudentRow(platform::db::Connection& db, const QString& stuNo, const QString& columns) {
  return db.query(QStringLiteral("select %1 from student0 where stu_no = ? "
                                 "order by (exam_endtime is null or exam_endtime = '') desc, rowid")
                      .arg(columns),
                  {stuNo});
}

QString NoCandidateDataText() { return QStringLiteral("备份文件中找不到该考生的数据"); }

ReportBody& ReportBody::add(const QString& name, const QString& value) {
  request_.add(name, value);
  return *this;
}

ReportBody& ReportBody::addMarkup(const QString& name, const QString& text) {
  request_.addText(name, EscapeBareAmpersands(text));
  return *this;
}

QString ReportBody::text() const { return request_.text(true); }

QString EscapeBareAmpersands(const QString& text) {
  // The lookahead asks for a whole reference up to its semicolon: "a & b" becomes "a &amp; b",
  // while "&lt;" and "&#39;" stay as they are. Text that was escaped before is therefore not
  // escaped twice.
  static const QRegularExpression bare(
      QStringLiteral("&(?!(?:[A-Za-z_:][A-Za-z0-9_:.-]*|#[0-9]+|#[xX][0-9A-Fa-f]+);)"));
  QString out = text;
  return out.replace(bare, QStringLiteral("&amp;"));
}

ServerReply ReadServerReply(const QString& reply) {
  ServerReply r;
  const common::XmlReply read(reply);
  r.isXml = read.isDocument();
  r.errorText = read.text(QStringLiteral("error"));
  return r;
}

}  // namespace handin
