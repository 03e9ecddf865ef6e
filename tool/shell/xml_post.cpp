#include "tool/shell/xml_post.h"

#include "platform/current_error.h"
#include "platform/http_client.h"
#include "tool/shell/module1_paths.h"

namespace Module1 {

XmlRequest::XmlRequest() : lines_{QStringLiteral("<?xml version='1.0' ?>"), QStringLiteral("<root>")} {}

XmlRequest& XmlRequest::add(const QString& name, const QString& value) { return addText(name, escape(value)); }

XmlRequest& XmlRequest::addText(const QString& name, const QString& elementText) {
  lines_.append("<" + name + ">" + elementText + "</" + name + ">");
  return *this;
}

QString XmlRequest::text(bool crlfAfterRoot) const {
  return lines_.join("\r\n") + "\r\n</root>" + (crlfAfterRoot ? "\r\n" : "");
}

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

QString PostXmlToServer(const QString& address, QString& document) {
  platform::err().clear();
  QString proid;
  platform::step([&] { proid = GetProId(); });
  document.replace(QLatin1String("</root>"), "<proid>" + XmlRequest::escape(proid) + "</proid></root>");

  const platform::http::Response reply = platform::http::post(address, document.toUtf8());
  const QString text = reply.ok() ? reply.text() : QString();

  platform::err().clear();
  if (text.isEmpty()) platform::err().set(555, QString::fromUtf8("返回信息为空"));
  return text;
}

}  // namespace Module1
