/*
 * Adds the configured proid to an XML document, posts it to a server and returns the reply text,
 * with the outcome left in the shared current error.
 */
#include "tool/shell/xml_post.h"

#include "common/xml_request.h"
#include "platform/current_error.h"
#include "platform/http_client.h"
#include "tool/shell/module1_paths.h"

namespace Module1 {

QString PostXmlToServer(const QString& address, QString& document) {
  platform::err().clear();
  QString proid;
  platform::step([&] { proid = GetProId(); });
  document.replace(QLatin1String("</root>"), "<proid>" + common::XmlRequest::escape(proid) + "</proid></root>");

  const platform::http::Response reply = platform::http::post(address, document.toUtf8());
  const QString text = reply.ok() ? reply.text() : QString();

  // Drops whatever reading the proid or posting left behind, so 555 is the one error a caller
  // finds after a return.
  platform::err().clear();
  if (text.isEmpty()) platform::err().set(555, QString::fromUtf8("返回信息为空"));
  return text;
}

}  // namespace Module1
