#include "tool/handin/report_common.h"

#include "platform/current_error.h"
#include "tool/shell/xml_post.h"

#include <QDomDocument>
#include <QRegularExpression>

#include <cmath>

namespace handin {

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
  static const QRegularExpression bare(
      QStringLiteral("&(?!(?:[A-Za-z_:][A-Za-z0-9_:.-]*|#[0-9]+|#[xX][0-9A-Fa-f]+);)"));
  QString out = text;
  return out.replace(bare, QStringLiteral("&amp;"));
}

ServerReply ReadServerReply(const QString& reply) {
  ServerReply r;
  QDomDocument doc;
  if (!doc.setContent(reply) || doc.documentElement().isNull()) return r;
  r.isXml = true;
  r.errorText = doc.documentElement().firstChildElement(QStringLiteral("error")).text();
  return r;
}


}  // namespace handin
