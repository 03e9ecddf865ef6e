#pragma once
// Posting XML documents to the platform's web server, and building them.
#include <QString>
#include <QStringList>

namespace Module1 {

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

// Inserts "<proid>" + client.ini's proid + "</proid>" in front of every "</root>" of document
// (the caller's text is changed), posts it as UTF-8 with its byte count as Content-Length and
// returns the reply text, whatever the status. The current error is clear afterwards, or 555
// "返回信息为空" when the reply is empty (also for every transport failure).
QString PostXmlToServer(const QString& address, QString& document);

}  // namespace Module1
