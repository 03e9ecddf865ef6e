#pragma once
// Upload of one file as a multipart form post, and the file hash the receivers check.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace modHttpUpload {

inline constexpr char kBoundary[] = "----DtcXvfMmbjCrfjjdhzqWQiFc2qqdVjcUnO";
inline constexpr int32_t kCalgMd5 = 32771;
// The error a hash with any other algorithm identifier raises (invalid algorithm).
inline constexpr int32_t kBadAlgorithm = static_cast<int32_t>(0x80090008u);

// Posts the file (field "file", named by the text after the last '/' or '\' of localPath) to
// address, which already carries the query. Returns the reply body as text whatever the status,
// or the description of the failure that stopped the upload; never raises, and leaves the
// current error clear. The body is streamed from the file, not held in memory.
QString PostFileMultipart(const QString& address, const QString& localPath, const QString& contentType);

// Upper-case hex digest of the file, read in 32768-byte blocks. Raises 53 when no file of that
// name exists, kBadAlgorithm for an identifier other than kCalgMd5, and the open or read error.
QString GetFileHash(const QString& path, int32_t algorithmId);

// The inner steps.
QByteArray ReadFileBytes(const QString& path);  // raises like GetFileHash
QString BuildPartHeader(const QString& field, const QString& fileName, const QString& contentType);
QByteArray BuildMultipartBody(const QByteArray& fileBytes, const QString& fileName, const QString& boundary,
                              const QString& contentType);
QByteArray StrToUtf8Bytes(const QString& text);
// 65001 (UTF-8) and 936 (GBK); any other code page raises 5 (invalid procedure call).
QByteArray StrToCodePageString(const QString& text, int codePage);

}  // namespace modHttpUpload
