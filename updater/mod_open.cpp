#include "updater/mod_open.h"

#include "platform/http_client.h"
#include "platform/ui.h"

#include <QDomDocument>

namespace modOpen {

PostResult PostXml(const QString& url, const QString& body) {
  PostResult result;
  try {
    const platform::http::Response a = platform::http::post(url, body.toUtf8());
    if (!a.ok()) {
      result.failed = true;
      result.number = a.error;
      result.description = a.errorText;
      return result;
    }
    result.text = a.text();
  } catch (const std::exception& e) {
    result.failed = true;
    result.number = -1;
    result.description = QString::fromLocal8Bit(e.what());
  }
  return result;
}

QString HelloMessage() {
  return QStringLiteral("<?xml version='1.0' ?>\r\n<root>\r\n<msg>hello</msg>\r\n</root>\r\n");
}

ProbeResult Probe(const QString& lcWEB, const QString& page) {
  ProbeResult result;
  if (lcWEB.isEmpty()) return result;
  result.sent = true;
  platform::ui().pumpEvents();
  const PostResult post = PostXml(lcWEB + page, HelloMessage());
  platform::ui().pumpEvents();
  if (post.failed) return result;
  result.posted = true;
  result.answered = IsAnswer(post.text);
  return result;
}

bool IsAnswer(const QString& reply) {
  QDomDocument doc;
  return !reply.isEmpty() && doc.setContent(reply) && !doc.documentElement().isNull();
}

VersionReply ReadVersionReply(const QString& reply) {
  VersionReply out;
  QDomDocument doc;
  if (doc.setContent(reply)) {
    const QDomElement root = doc.documentElement();
    out.updateTime = root.firstChildElement(QStringLiteral("update_time")).text();
    out.versionNo = root.firstChildElement(QStringLiteral("version_no")).text();
    out.softCmt = root.firstChildElement(QStringLiteral("soft_cmt")).text();
  }
  return out;
}

}  // namespace modOpen
