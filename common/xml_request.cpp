/*
 * Collects the document as a list of lines that text() joins without changing it, so elements can
 * still be added afterwards.
 */
#include "common/xml_request.h"

namespace common {

XmlRequest::XmlRequest() : lines_{QStringLiteral("<?xml version='1.0' ?>"), QStringLiteral("<root>")} {}

XmlRequest& XmlRequest::add(const QString& name, const QString& value) { return addText(name, escape(value)); }

XmlRequest& XmlRequest::addText(const QString& name, const QString& elementText) {
  lines_.append("<" + name + ">" + elementText + "</" + name + ">");
  return *this;
}

QString XmlRequest::text(bool crlfAfterRoot) const {
  return lines_.join("\r\n") + "\r\n</root>" + (crlfAfterRoot ? "\r\n" : "");
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
QString XmlRequest::escape(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (const QChar c : value) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&apos;"); break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace common
