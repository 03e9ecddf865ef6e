#include "platform/http_client.h"

#include "platform/fault_point.h"
#include "platform/gbk.h"
#include "platform/lazy/lazy_library.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>

namespace platform::http {

namespace {

Timeouts g_timeouts;

// libcurl is loaded by the first request: of the programs' starts, only some go on the network,
// and libcurl with the libraries it needs is the largest part of what they would load. Each name
// below stands, in this file, for the library's function of that name (the last one is of the
// TLS library libcurl loads).
// A list of names, kept in columns.
// clang-format off
#define EW_CURL_FUNCTIONS(X)                                                                         \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_setopt) \
  X(curl_easy_perform) X(curl_easy_getinfo) X(curl_slist_append)                                    \
  X(curl_slist_free_all) X(SSL_CTX_load_verify_locations)
// clang-format on
EW_CURL_FUNCTIONS(EW_LAZY_POINTER)

LazyLibrary& library() {
  static LazyLibrary l(QStringLiteral("the HTTP client library"), "libcurl.so.4", {EW_CURL_FUNCTIONS(EW_LAZY_SYMBOL)});
  return l;
}

// Empty when libcurl is loaded and set up, else why it cannot be used.
QString clientReady() {
  if (QString why = library().load(); !why.isEmpty()) return why;
  // Once per process, before the first handle; a static's initialiser runs once however many
  // threads arrive.
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
  return {};
}

void freeList(curl_slist* list) { curl_slist_free_all(list); }
void freeHandle(CURL* c) { curl_easy_cleanup(c); }

// Streams the body pieces in order; a file that ends early aborts the transfer.
struct BodyReader {
  const QList<Piece>* pieces = nullptr;
  // Sizes measured by performOn() before sending, one for each piece in the same order; their sum
  // is the announced length.
  QList<qint64> sizes;
  qsizetype index = 0;
  // Position within the current piece, not within the whole body.
  qint64 offset = 0;
  std::unique_ptr<QFile> file;
  // Why a read was aborted; performOn() adds it to the error text.
  QString failure;

  // Back to the start, for a body sent again (a 307 redirect).
  int seek(curl_off_t position, int origin) {
    if (position != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    index = 0;
    offset = 0;
    // The next read() opens the file anew and so starts at its first byte.
    file.reset();
    return CURL_SEEKFUNC_OK;
  }

  // Hands out at most the rest of one piece per call. With pieces of 3 and 5 bytes and room for 4,
  // the calls return 3, 4 and 1, then 0 for the end of the body.
  size_t read(char* out, size_t room) {
    while (index < pieces->size()) {
      const Piece& p = pieces->at(index);
      const qint64 left = sizes[index] - offset;
      // Empty pieces are passed over here too; returning 0 for one would end the body early.
      if (left <= 0) {
        file.reset();
        ++index;
        offset = 0;
        continue;
      }
      // Bounded by the measured size, so bytes added to a file since then are not sent and the
      // body keeps its announced length.
      const qint64 want = qMin<qint64>(left, static_cast<qint64>(room));
      qint64 got;
      if (p.file.isEmpty()) {
        memcpy(out, p.data.constData() + offset, static_cast<size_t>(want));
        got = want;
      } else {
        if (!file) {
          file = std::make_unique<QFile>(p.file);
          if (!file->open(QIODevice::ReadOnly)) {
            failure = p.file + ": " + file->errorString();
            return CURL_READFUNC_ABORT;
          }
        }
        got = file->read(out, want);
        // Covers a read error as well as an early end. The announced length can no longer be met,
        // so the transfer is aborted.
        if (got <= 0) {
          failure = p.file + ": the file ended before its expected size";
          return CURL_READFUNC_ABORT;
        }
      }
      offset += got;
      return static_cast<size_t>(got);
    }
    return 0;
  }
};

struct Sink {
  Response* response = nullptr;
  // Null when the body is collected in memory.
  QFile* file = nullptr;
  qint64 limit = 0;  // 0: none
  bool writeFailed = false;
  bool tooLong = false;
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  return static_cast<BodyReader*>(user)->read(buffer, size * count);
}

int onSeek(void* user, curl_off_t position, int origin) {
  return static_cast<BodyReader*>(user)->seek(position, origin);
}

// A return value other than n makes libcurl fail the transfer; the flags tell performOn() the
// reason.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Tested before storing, so a block that would pass the limit is dropped whole: with a limit of
  // 10 and 8 bytes received, a block of 3 is refused and 8 remain.
  if (sink->limit > 0 && sink->response->bodySize + static_cast<qint64>(n) > sink->limit) {
    sink->tooLong = true;
    return 0;
  }
  if (sink->file) {
    if (sink->file->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
      sink->writeFailed = true;
      return 0;
    }
  } else {
    sink->response->body.append(data, static_cast<qsizetype>(n));
  }
  sink->response->bodySize += static_cast<qint64>(n);
  return n;
}

// Keeps the header block of the last response only (redirects and interim replies start anew).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Response*>(user);
  const size_t n = size * count;
  const QByteArray line(data, static_cast<qsizetype>(n));
  if (line.startsWith("HTTP/")) {
    r->rawHeaders.clear();
    r->headers.clear();
  } else {
    const qsizetype colon = line.indexOf(':');
    // Splits at the first colon, so a value may contain colons. The blank line that ends the block
    // has none and goes into rawHeaders alone.
    if (colon > 0) r->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  r->rawHeaders.append(line);
  return n;
}

// Adds the certificates of SSL_CERT_FILE to those libcurl loaded from the system store.
CURLcode onSslContext(CURL*, void* sslctx, void*) {
  const char* extra = std::getenv("SSL_CERT_FILE");
  if (extra && *extra) SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslctx), extra, nullptr);
  return CURLE_OK;
}

// The body limit of a request: its own, lowered to the length of a "from-to" range.
qint64 limitOf(const Request& request) {
  if (request.method.toUpper() == "HEAD") return 0;  // no body, and its length may be any
  qint64 limit = request.bodyLimit > 0 ? request.bodyLimit : 0;
  const QList<QByteArray> ends = request.range.trimmed().split('-');
  if (ends.size() == 2) {
    bool fromOk = false, toOk = false;
    const qint64 from = ends[0].toLongLong(&fromOk), to = ends[1].toLongLong(&toOk);
    if (fromOk && toOk && from >= 0 && to >= from && (limit == 0 || to - from + 1 < limit)) limit = to - from + 1;
  }
  return limit;
}

// The address with its scheme in lower case, or empty when the scheme is not http or https.
QByteArray normalisedUrl(const QString& address) {
  const QByteArray url = address.toUtf8();
  const qsizetype colon = url.indexOf("://");
  if (colon < 0) return {};
  const QByteArray scheme = url.left(colon).toLower();
  if (scheme != "http" && scheme != "https") return {};
  return scheme + url.mid(colon);
}

// A call that moves a file (a body piece read from one, or the reply written to one) may take as
// long as it keeps moving; any other call is a small exchange with a deadline of its own.
bool movesAFile(const Request& request) {
  if (!request.downloadTo.isEmpty()) return true;
  for (const Piece& p : request.body)
    if (!p.file.isEmpty()) return true;
  return false;
}

bool hasHeader(const Headers& headers, const char* name) {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// "host 端口 port" of an address, empty when it names no host.
QString serverOf(const QString& address) {
  const QUrl url(address);
  if (url.host().isEmpty()) return {};
  const int port = url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
  return url.host() + QString::fromUtf8(" 端口 ") + QString::number(port);
}

// What staff read when a call fails: the cause in Chinese, then the server's address and port
// where the server is the cause, or the local detail (a file and why) where it is not.
QString describe(int code, const QString& address, const QString& detail) {
  struct Cause {
    int code;
    const char* text;  // "%1": the detail goes there
    bool server;
  };
  static const Cause causes[] = {
      {CURLE_UNSUPPORTED_PROTOCOL, "服务器地址不正确，只能使用 http 或 https 地址", false},
      {CURLE_FAILED_INIT, "无法使用 HTTP 组件", false},
      {CURLE_URL_MALFORMAT, "服务器地址格式不正确", false},
      {CURLE_COULDNT_RESOLVE_PROXY, "找不到代理服务器", true},
      {CURLE_COULDNT_RESOLVE_HOST, "找不到服务器", true},
      {CURLE_COULDNT_CONNECT, "无法连接到服务器", true},
      {CURLE_WEIRD_SERVER_REPLY, "服务器的回复无法识别", true},
      {CURLE_HTTP2, "服务器的回复无法识别", true},
      {CURLE_HTTP2_STREAM, "服务器的回复无法识别", true},
      {CURLE_PARTIAL_FILE, "服务器的回复不完整", true},
      {CURLE_WRITE_ERROR, "无法写入下载的文件", false},
      {CURLE_READ_ERROR, "无法读取要上传的文件", false},
      {CURLE_OUT_OF_MEMORY, "内存不足", false},
      {CURLE_OPERATION_TIMEDOUT, "服务器响应超时", true},
      {CURLE_RANGE_ERROR, "服务器不支持分段下载", true},
      {CURLE_SSL_CONNECT_ERROR, "无法与服务器建立安全连接", true},
      {CURLE_SSL_CIPHER, "无法与服务器建立安全连接", true},
      {CURLE_BAD_FUNCTION_ARGUMENT, "请求的内容长度不正确", false},
      {CURLE_TOO_MANY_REDIRECTS, "服务器的重定向次数过多", true},
      {CURLE_GOT_NOTHING, "服务器没有回复就关闭了连接", true},
      {CURLE_SEND_ERROR, "向服务器发送数据时连接中断", true},
      {CURLE_RECV_ERROR, "接收服务器的回复时连接中断", true},
      {CURLE_PEER_FAILED_VERIFICATION, "服务器的安全证书未通过验证", true},
      {CURLE_SSL_ISSUER_ERROR, "服务器的安全证书未通过验证", true},
      {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "服务器的安全证书未通过验证", true},
      {CURLE_SSL_INVALIDCERTSTATUS, "服务器的安全证书未通过验证", true},
      {CURLE_SSL_CACERT_BADFILE, "无法读取用于验证服务器证书的证书文件", false},
      {CURLE_FILESIZE_EXCEEDED, "服务器的回复超过 %1 字节", true},
      {CURLE_SEND_FAIL_REWIND, "无法重新发送请求的内容", true},
  };
  QString text = QString::fromUtf8("HTTP 请求失败（错误 %1）").arg(code);
  bool server = true;
  bool detailUsed = false;
  for (const Cause& c : causes) {
    if (c.code != code) continue;
    text = QString::fromUtf8(c.text);
    server = c.server;
    if (text.contains(QLatin1String("%1"))) {
      text = text.arg(detail);
      detailUsed = true;
    }
    break;
  }
  const QString where = server ? serverOf(address) : QString();
  if (!where.isEmpty()) text += QString::fromUtf8("：") + where;
  if (!detailUsed && !detail.isEmpty()) text += QString::fromUtf8("：") + detail;
  return text;
}

Response failed(int code, const QString& address, const QString& detail = {}) {
  Response r;
  r.error = code;
  r.errorText = describe(code, address, detail);
  return r;
}

}  // namespace

QByteArray Response::header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

QString Response::text() const {
  QByteArray charset;
  for (QByteArray part : header("Content-Type").split(';')) {
    part = part.trimmed();
    if (part.toLower().startsWith("charset=")) {
      // Skips the 8 characters of "charset=". The value may be quoted: charset="GBK" gives GBK. If
      // the parameter occurs twice, the later one wins.
      charset = part.mid(8).trimmed();
      if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\''))
        charset = charset.mid(1, charset.size() - 2);
    }
  }
  return decodeText(body, charset);
}

QString decodeText(const QByteArray& bytes, const QByteArray& charset) {
  const QByteArray name = charset.trimmed().toLower();
  if (name == "gbk" || name == "gb2312" || name == "gb18030" || name == "cp936" || name == "x-gbk")
    return gbk::decodeLossy(bytes);
  if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii")
    return QString::fromLatin1(bytes);
  if (!name.isEmpty() && name != "utf-8" && name != "utf8") {
    if (auto encoding = QStringConverter::encodingForName(name.constData())) {
      QStringDecoder decoder(*encoding);
      return decoder.decode(bytes);
    }
  }
  return QString::fromUtf8(bytes);
}

Timeouts timeouts() { return g_timeouts; }
void setTimeouts(Timeouts t) { g_timeouts = t; }

namespace {

// One request on a handle that may have served others: its options start afresh, its open
// connection is reused when the next request goes to the same server.
Response performOn(CURL* c, const Request& request) {
  const QByteArray url = normalisedUrl(request.url);
  if (url.isEmpty()) return failed(CURLE_UNSUPPORTED_PROTOCOL, request.url, request.url);

  BodyReader reader;
  reader.pieces = &request.body;
  qint64 bodyLength = 0;
  for (const Piece& p : request.body) {
    qint64 n = p.data.size();
    if (!p.file.isEmpty()) {
      QFile f(p.file);
      if (!f.open(QIODevice::ReadOnly)) return failed(CURLE_READ_ERROR, request.url, p.file + ": " + f.errorString());
      n = f.size();
    }
    reader.sizes.append(n);
    bodyLength += n;
  }

  // libcurl writes Content-Length itself from the body's size, and leaves it out of a request
  // that a redirect turned into a GET; the caller's value must be that size.
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) {
    if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0) {
      bool number = false;
      if (h.second.trimmed().toLongLong(&number) != bodyLength || !number) {
        curl_slist_free_all(list);
        return failed(CURLE_BAD_FUNCTION_ARGUMENT, request.url,
                      "Content-Length " + QString::fromLatin1(h.second) + QString::fromUtf8("，内容为 ") +
                          QString::number(bodyLength) + QString::fromUtf8(" 字节"));
      }
      continue;
    }
    list = curl_slist_append(list, (h.first + ": " + h.second).constData());
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"})
    if (!hasHeader(request.headers, name)) list = curl_slist_append(list, (QByteArray(name) + ":").constData());
  std::unique_ptr<curl_slist, decltype(&freeList)> headerList(list, freeList);

  std::unique_ptr<QFile> out;
  if (!request.downloadTo.isEmpty()) {
    out = std::make_unique<QFile>(request.downloadTo);
    // Unbuffered: libcurl hands over large blocks, each written at once.
    const auto mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (request.appendToFile ? QIODevice::Append : QIODevice::Truncate);
    if (!out->open(mode)) return failed(CURLE_WRITE_ERROR, request.url, request.downloadTo + ": " + out->errorString());
  }

  curl_easy_reset(c);

  Response response;
  Sink sink{&response, out.get(), limitOf(request), false, false};

  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, g_timeouts.connectMs);
  // A server that drips a byte now and then must not hold the call: a transfer fails below its
  // rate over the stall window, an exchange at its total time.
  const bool transfer = movesAFile(request);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, transfer ? qMax(1L, g_timeouts.transferRate) : 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, qMax(1L, (g_timeouts.stallMs + 999) / 1000));
  if (!transfer) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, g_timeouts.totalMs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (out) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);  // a body to a file: fewer, larger writes
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  if (!request.range.isEmpty()) curl_easy_setopt(c, CURLOPT_RANGE, request.range.constData());
  if (sink.limit > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));

  const QByteArray method = request.method.toUpper();
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
  } else if (method != "GET") {
    return failed(CURLE_UNSUPPORTED_PROTOCOL, request.url, QString::fromLatin1(method));
  }

  passFaultPoint(FaultStep::Request);
  const CURLcode rc = curl_easy_perform(c);
  // The server that failed is the last one asked (after redirects).
  char* effective = nullptr;
  const QString last = curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective
                           ? QString::fromUtf8(effective)
                           : request.url;
  if (rc == CURLE_FILESIZE_EXCEEDED || sink.tooLong)
    return failed(CURLE_FILESIZE_EXCEEDED, last, QString::number(sink.limit));
  if (rc != CURLE_OK) {
    QString detail;
    if (!reader.failure.isEmpty()) detail = reader.failure;
    else if (sink.writeFailed && out) detail = request.downloadTo + ": " + out->errorString();
    else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      // A redirect to an address of another kind: name that address.
      char* target = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
      detail = target ? QString::fromUtf8(target) : last;
    }
    return failed(rc, last, detail);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

Response perform(const Request& request) {
  if (const QString why = clientReady(); !why.isEmpty()) return failed(CURLE_FAILED_INIT, request.url, why);
  std::unique_ptr<CURL, decltype(&freeHandle)> handle(curl_easy_init(), freeHandle);
  if (!handle) return failed(CURLE_FAILED_INIT, request.url);
  return performOn(handle.get(), request);
}

Response post(const QString& url, const QByteArray& body, const Headers& headers) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.headers = headers;
  // Satisfies the length check in performOn(), which then drops this entry and lets libcurl write
  // the header.
  r.headers.push_back({"Content-Length", QByteArray::number(body.size())});
  r.body = {Piece::bytes(body)};
  return perform(r);
}

void setLibrary(const QByteArray& file) { library().setFile(file); }

// ---- Session: one handle, and its connection, for a series of requests ----

Session::Session() : error_(clientReady()) {
  if (error_.isEmpty()) handle_ = curl_easy_init();
}

Session::~Session() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Response Session::perform(const Request& request) {
  if (!handle_) return failed(CURLE_FAILED_INIT, request.url, error_);
  return performOn(static_cast<CURL*>(handle_), request);
}

}  // namespace platform::http
