#include "updater/mod_open.h"

#include "common/xml_reply.h"
#include "common/xml_request.h"
#include "platform/http_client.h"
#include "platform/ui.h"

namespace modOpen {

PostResult PostXml(const QString& url, const QString& body) {
  PostResult result;
  try {
    const platform::http::Response a = platform::http::post(url, body.toUtf8());
    // Only a request that did not go through counts as failed; the HTTP status is not looked at
    // here.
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

QString HelloMessage() { return common::XmlRequest().add(QStringLiteral("msg"), QStringLiteral("hello")).text(true); }

// The flags are set in order, sent, posted, answered, and each early return leaves the later ones
// false. A server that replies with plain text thus gives posted without answered.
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

bool IsAnswer(const QString& reply) { return common::XmlReply(reply).isDocument(); }

VersionReply ReadVersionReply(const QString& reply) {
  VersionReply out;
  const common::XmlReply read(reply);
  out.updateTime = read.text(QStringLiteral("update_time"));
  out.versionNo = read.text(QStringLiteral("version_no"));
  out.softCmt = read.text(QStringLiteral("soft_cmt"));
  return out;
}

}  // namespace modOpen
