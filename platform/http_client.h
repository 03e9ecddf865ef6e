#pragma once
// A blocking HTTP client over libcurl (one easy handle per call; a Session, at the end, keeps one).
// libcurl is loaded by the first call; when it cannot be, the call fails with CURLE_FAILED_INIT
// and a text naming the library.
//
//   platform::http::Request r;
//   r.method = "POST";                       // "GET", "POST", "HEAD" (HEAD reads no body)
//   r.url = "https://host/page.aspx?x=1";    // http and https only (any case), also on redirects
//   r.headers = {{"Content-Length", "12"}};  // sent as given; nothing implicit is added
//   r.body = {http::Piece::bytes(data)};     // pieces sent in order; Piece::file streams a file
//   r.range = "0-1023";                      // optional ranged GET ("from-to" or "from-")
//   r.downloadTo = "/path/file";             // optional: body written there, not kept in memory
//   r.bodyLimit = 64 << 20;                  // optional: most body bytes accepted (default 4 MiB)
//   http::Response a = http::perform(r);
//   if (!a.ok()) -> a.error (libcurl's number) and a.errorText (the cause in Chinese, for staff to
//                   read, with the server's address and port or the local file; never empty)
//   else         -> a.status, a.rawHeaders (last response's header block), a.header("Name"),
//                   a.body (bytes), a.text() (body decoded by the reply's charset, UTF-8 default)
//
// Only the caller's headers go out besides Host and, for a POST, Content-Length (always the
// body's byte count: a caller's Content-Length must equal it, else the call fails unsent; a
// redirect that turns the POST into a GET drops it). libcurl's automatic Accept, Content-Type and
// Expect are removed. A 307/308 redirect sends the body again; 301/302/303 continue with a GET.
// Certificates and host names are verified against the system store, plus the file named by
// SSL_CERT_FILE when it is set. Connecting may take 60 s and a call may stall 30 s before it
// fails. A call that moves a file (a Piece::fromFile, or downloadTo) also fails when it moves less
// than 1 KB/s over those 30 s; any other call (an XML post, a HEAD) when it takes longer than
// 120 s in all. So a server that drips its reply cannot hold a call. Tests shorten the limits with
// setTimeouts(); nothing else changes them. The call pumps no events.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace platform::http {

// One piece of a request body: bytes, or a whole file read while sending.
struct Piece {
  QByteArray data;
  QString file;  // when not empty, the file's content replaces data
  static Piece bytes(QByteArray b) { return {std::move(b), {}}; }
  static Piece fromFile(QString path) { return {{}, std::move(path)}; }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The default body limit of a call: far above any XML reply, far below a runaway one.
inline constexpr qint64 kReplyLimit = 4 * 1024 * 1024;

struct Request {
  QByteArray method = "GET";
  QString url;
  Headers headers;
  QList<Piece> body;
  QByteArray range;           // "from-to" / "from-": a ranged GET
  QString downloadTo;         // body goes to this file (created or truncated) instead of memory,
                              // whatever the status: check it before using the file
  bool appendToFile = false;  // with downloadTo: append instead of truncating
  // Most bytes the reply body may have, in memory or in downloadTo. A longer body, announced or
  // received, fails the call with CURLE_FILESIZE_EXCEEDED; what was kept up to then is discarded
  // (a file keeps at most bodyLimit bytes of it). A "from-to" range lowers the limit to the
  // range's length; a HEAD has none. 0 or less: no limit.
  qint64 bodyLimit = kReplyLimit;
  bool followRedirects = true;
};

struct Response {
  int error = 0;          // libcurl's result number; 0 when a reply arrived
  QString errorText;      // readable cause of the failure
  long status = 0;        // HTTP status of the last response
  QByteArray rawHeaders;  // status line and header lines of the last response, CR LF kept
  Headers headers;        // the same, parsed (names as sent)
  QByteArray body;        // empty when downloadTo was used
  qint64 bodySize = 0;    // bytes received (also when written to a file)

  bool ok() const { return error == 0; }
  QByteArray header(const QByteArray& name) const;  // first header of that name (any case)
  QString text() const;                             // body decoded by the charset of Content-Type, UTF-8 when none
};

// Sends the request and waits for the whole reply.
Response perform(const Request& request);

// A POST of one body with the given headers (Content-Length is its byte count).
Response post(const QString& url, const QByteArray& body, const Headers& headers = {});

// The limits of a call: time-outs in milliseconds for connecting, for a call without progress
// (checked in whole seconds, rounded up) and for the whole of a call that moves no file; the
// least rate in bytes per second, over the stall window, of a call that moves a file.
struct Timeouts {
  long connectMs = 60000;
  long stallMs = 30000;
  long totalMs = 120000;
  long transferRate = 1024;
};
Timeouts timeouts();
void setTimeouts(Timeouts t);

// Decodes bytes by a charset name (utf-8, gbk/gb2312/gb18030, iso-8859-1/us-ascii, utf-16...);
// an unknown or empty name decodes as UTF-8.
QString decodeText(const QByteArray& bytes, const QByteArray& charset);

// The client library's file, libcurl.so.4; a test names a missing one.
void setLibrary(const QByteArray& file);

// ---- Session: one connection for a series of requests ----
// perform() makes a handle, and a connection, per call. A Session keeps one libcurl handle from
// call to call, so that a series of requests to one server (a download in ranges) goes over one
// connection while the server keeps it open. Each request follows the rules of perform().
class Session {
public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Response perform(const Request& request);

private:
  QString error_;  // why there is no handle
  void* handle_ = nullptr;
};

}  // namespace platform::http
