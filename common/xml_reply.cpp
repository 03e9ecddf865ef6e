/*
 * Parses once in the constructor; a failed parse leaves root_ null, which child() reports as
 * absent, distinct from a present but empty element.
 */
#include "common/xml_reply.h"

namespace common {

XmlReply::XmlReply(const QString& reply) {
  if (!reply.isEmpty() && doc_.setContent(reply)) root_ = doc_.documentElement();
}

std::optional<QString> XmlReply::child(const QString& name) const {
  if (root_.isNull() || name.isEmpty()) return std::nullopt;
  const QDomElement e = root_.firstChildElement(name);
  if (e.isNull()) return std::nullopt;
  return e.text();
}

}  // namespace common
