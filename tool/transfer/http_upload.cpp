#include "tool/transfer/http_upload.h"

#include "platform/current_error.h"
#include "platform/gbk.h"
#include "platform/http_client.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace modHttpUpload {

namespace {

constexpr qint64 kBlock = 32768;

void requireFile(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) platform::raise(platform::errnum::FileNotFound, "File not found");
}

// Opens a normal file for reading, raising the system's errors for a missing or unreadable one.
std::unique_ptr<QFile> openForReading(const QString& path) {
  requireFile(path);
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly)) {
    if (file->error() == QFileDevice::PermissionsError)
      platform::raise(platform::errnum::PermissionDenied, "Permission denied");
    platform::raise(platform::errnum::PathFileAccess, "Path/File access error");
  }
  return file;
}

[[noreturn]] void raiseReadError() { platform::raise(platform::errnum::PathFileAccess, "Path/File access error"); }

QByteArray bodyHead(const QString& fileName, const QString& boundary, const QString& contentType) {
  return StrToCodePageString("--" + boundary + "\r\n", 65001) +
         StrToUtf8Bytes(BuildPartHeader("file", fileName, contentType));
}

// The leading line break belongs to the delimiter, not to the file's content, and the trailing
// "--" marks the end of the body.
QByteArray bodyTail(const QString& boundary) { return StrToCodePageString("\r\n--" + boundary + "--\r\n", 65001); }

// A quote or a line break in the name would end the part header early.
bool fitsPartHeader(const QString& fileName) {
  return !fileName.contains('"') && !fileName.contains('\r') && !fileName.contains('\n');
}

}  // namespace

QByteArray StrToUtf8Bytes(const QString& text) { return text.toUtf8(); }

QByteArray StrToCodePageString(const QString& text, int codePage) {
  // Only UTF-8 (65001) and GBK (936) are handled; any other code page raises.
  if (codePage == 65001) return text.toUtf8();
  if (codePage == 936) return platform::gbk::encodeLossy(text);
  platform::raiseInvalidProcedureCall();
}

QString BuildPartHeader(const QString& field, const QString& fileName, const QString& contentType) {
  // Joined piece by piece: a "{ct}" inside a file name stays as it is.
  return "Content-Disposition:form-data;name=\"" + field + "\"; filename=\"" + fileName + "\"\r\n" +
         "Content-Type: " + contentType + "\r\n\r\n";
}

QByteArray BuildMultipartBody(const QByteArray& fileBytes, const QString& fileName, const QString& boundary,
                              const QString& contentType) {
  return bodyHead(fileName, boundary, contentType) + fileBytes + bodyTail(boundary);
}

QByteArray ReadFileBytes(const QString& path) {
  auto file = openForReading(path);
  QByteArray bytes = file->readAll();
  // readAll has no failure value of its own, so the error state tells a failed read from an empty
  // or short file.
  if (file->error() != QFileDevice::NoError) raiseReadError();
  return bytes;
}

QString PostFileMultipart(const QString& address, const QString& localPath, const QString& contentType) {
  const auto run = [&]() -> QString {
    const QString fileName = platform::fileNameOf(localPath);
    if (!fitsPartHeader(fileName)) return QString::fromUtf8("文件名含有引号或换行符，无法上传");
    qint64 size = 0;
    try {
      // Opening the file here proves it readable before any request is made and yields its size.
      // The temporary closes it again at the end of the statement; the request gets only the path.
      size = openForReading(localPath)->size();
    } catch (const platform::RunError& e) {
      return e.description();
    }
    const QString boundary = QString::fromLatin1(kBoundary);
    const QByteArray head = bodyHead(fileName, boundary, contentType);
    const QByteArray tail = bodyTail(boundary);

    platform::http::Request request;
    request.method = "POST";
    request.url = address;
    // All three sizes count encoded bytes, not characters, so names outside ASCII are measured
    // correctly: 150 + 1000 + 20 gives 1170. The file must keep its size until it is sent.
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary.toLatin1()},
                       {"Content-Length", QByteArray::number(head.size() + size + tail.size())}};
    request.body = {platform::http::Piece::bytes(head), platform::http::Piece::fromFile(localPath),
                    platform::http::Piece::bytes(tail)};
    const platform::http::Response reply = platform::http::perform(request);
    // Both outcomes come back as plain text, so the caller can tell them apart only by the
    // content.
    return reply.ok() ? reply.text() : reply.errorText;
  };
  const QString result = run();
  // A raised error has already become result text, so none is left behind as the current error.
  platform::err().clear();
  return result;
}

QString GetFileHash(const QString& path, int32_t algorithmId) {
  // Checked before the algorithm, so a missing file is the error reported when both are wrong.
  requireFile(path);
  if (algorithmId != kCalgMd5) platform::raise(kBadAlgorithm, "Invalid algorithm specified.");
  auto file = openForReading(path);

  // The smart pointer frees the context on the raising paths as well.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    platform::raise(platform::errnum::Generic, "The hash could not be created");
  QByteArray block(kBlock, Qt::Uninitialized);
  // Reading in blocks keeps memory use constant whatever the file size: 70000 bytes arrive as
  // 32768, 32768 and 4464, and then 0 ends the loop.
  for (;;) {
    const qint64 n = file->read(block.data(), kBlock);
    if (n < 0) raiseReadError();
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.constData(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  // The 16 bytes of an MD5 digest become 32 uppercase hex digits.
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex().toUpper());
}

}  // namespace modHttpUpload
