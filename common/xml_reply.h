#pragma once
// Reading a reply of the web server as XML: whether it is a document, and the texts of its root
// element's direct children. A reply that is not a well-formed document with a root element
// (empty, cut off, HTML, plain text) is no document; then every child is absent. Never throws.
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <optional>

namespace common {

class XmlReply {
public:
  explicit XmlReply(const QString& reply);

  bool isDocument() const { return !root_.isNull(); }
  // The text (of all its descendants) of the root's first direct child element `name`;
  // nullopt when the root has none.
  std::optional<QString> child(const QString& name) const;
  // The same, "" when absent.
  QString text(const QString& name) const { return child(name).value_or(QString()); }

private:
  QDomDocument doc_;
  QDomElement root_;
};

}  // namespace common
