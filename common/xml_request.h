#pragma once
// Building the XML documents both programs post to the web server. Plain text work; nothing
// here can fail.
#include <QString>
#include <QStringList>

namespace common {

// A request document: "<?xml version='1.0' ?>", "<root>", one line per element, "</root>",
// joined by CR LF. Element text is XML-escaped, so a value cannot add markup of its own.
class XmlRequest {
public:
  XmlRequest();
  XmlRequest& add(const QString& name, const QString& value);
  // An element whose text is XML already (the caller escaped it); taken as it is.
  XmlRequest& addText(const QString& name, const QString& elementText);
  // Whether a CR LF follows "</root>" belongs to each request.
  QString text(bool crlfAfterRoot = false) const;

  static QString escape(const QString& value);

private:
  QStringList lines_;
};

}  // namespace common
