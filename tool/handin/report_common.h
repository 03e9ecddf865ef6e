#pragma once
// What the two result reports of a hand-in share: the main window's state they read, the
// request body, the reading of the server's reply, and the number conversions they rely on.
#include "common/xml_request.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace platform::db {
class Connection;
class Recordset;
}  // namespace platform::db

namespace handin {

// The main window's state a report reads.
struct ReportContext {
  QString gcWeb;       // web server base address (client.ini `server`)
  QString gcstrStuNo;  // candidate number taken from the hand-in file's name
};

// The exam attempt that the item layout's hand-in uploads, reports and records, all three by
// this one rule: the candidate's newest stu_exm row whose end time is null or empty; when there
// is none, the newest row. nullopt when the candidate has no row.
std::optional<QString> HandInExamNo(platform::db::Connection& db, const QString& stuNo);
// The candidate's student0 row (`columns` of it) for the same three: the first one whose end
// time is null or empty, else the first. No rows when there is none.
platform::db::Recordset HandInStudentRow(platform::db::Connection& db, const QString& stuNo, const QString& columns);

// "备份文件中找不到该考生的数据": the unpacked database holds no exam of the candidate.
QString NoCandidateDataText();

// A result report: "<?xml version='1.0' ?>", "<root>", one line per element, "</root>", every
// line ended by CR LF. Values are XML-escaped, so a name or answer cannot add markup.
class ReportBody {
public:
  ReportBody& add(const QString& name, const QString& value);
  // Element text that already holds its own references (&lt; ...): only an "&" that starts
  // none is escaped, so the document stays well formed.
  ReportBody& addMarkup(const QString& name, const QString& text);
  QString text() const;

private:
  common::XmlRequest request_;
};

// "&" that does not start a character or entity reference becomes "&amp;".
QString EscapeBareAmpersands(const QString& text);

// The server's reply as both reports read it.
struct ServerReply {
  bool isXml = false;  // a document with a root element
  QString errorText;   // the text of the root's `error` child ("" when absent or empty)
};
ServerReply ReadServerReply(const QString& reply);

}  // namespace handin
