#pragma once
// Posting XML documents (common::XmlRequest) to the platform's web server.
#include <QString>

namespace Module1 {

// Inserts "<proid>" + client.ini's proid + "</proid>" in front of every "</root>" of document
// (the caller's text is changed), posts it as UTF-8 with its byte count as Content-Length and
// returns the reply text, whatever the status. The current error is clear afterwards, or 555
// "返回信息为空" when the reply is empty (also for every transport failure).
QString PostXmlToServer(const QString& address, QString& document);

}  // namespace Module1
