// The FTP data connection's buffer and the listing parser, fed a stream in arbitrary pieces: the
// outcome (the listing's entries, or the refusal past the buffer's limit) does not depend on where
// the stream was cut, and a refused stream leaves nothing held.
#include "fuzz_check.h"
#include "tool/transfer/ftp_data_buffer.h"

#include <QList>
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>

namespace {

// The entries of a listing, or nothing when the buffer refused the stream.
std::optional<std::shared_ptr<CFtpFiles>> feed(const QList<QByteArray>& pieces, qsizetype limit) {
  transfer::FtpDataBuffer buffer(limit);
  for (const QByteArray& piece : pieces) {
    if (!buffer.append(piece)) {
      FUZZ_CHECK(buffer.size() == 0);
      return std::nullopt;
    }
    FUZZ_CHECK(buffer.size() <= limit);
  }
  auto files = buffer.takeListing();
  FUZZ_CHECK(files && buffer.size() == 0);
  return files;
}

bool sameEntry(const CFtpFile& a, const CFtpFile& b) {
  return a.IsDirectory() == b.IsDirectory() && a.FileSize() == b.FileSize() && a.FileName() == b.FileName() &&
         a.filePath() == b.filePath() && a.Permissions() == b.Permissions() && a.Owner() == b.Owner() &&
         a.Group() == b.Group() && a.LastWriteTime() == b.LastWriteTime();
}

bool same(const std::optional<std::shared_ptr<CFtpFiles>>& a, const std::optional<std::shared_ptr<CFtpFiles>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  const CFtpFiles& x = **a;
  const CFtpFiles& y = **b;
  if (x.Count() != y.Count()) return false;
  for (int32_t i = 1; i <= x.Count(); ++i)
    if (!sameEntry(*x.Item(i), *y.Item(i))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // From the end of the input: the limit and the cuts; the rest, from the front, is the stream.
  const qsizetype limit = in.ConsumeIntegralInRange<qsizetype>(0, 8192);
  uint32_t cuts = in.ConsumeIntegral<uint32_t>();
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const QByteArray stream(rest.data(), static_cast<qsizetype>(rest.size()));

  QList<QByteArray> pieces, bytes;
  for (qsizetype at = 0; at < stream.size();) {
    cuts = cuts * 1103515245u + 12345u;
    const qsizetype n = qMin<qsizetype>((cuts >> 16) % 97, stream.size() - at);  // empty pieces too
    pieces.append(stream.mid(at, n));
    at += n;
  }
  for (char c : stream) bytes.append(QByteArray(1, c));

  const auto whole = feed({stream}, limit);
  FUZZ_CHECK(whole.has_value() == (stream.size() <= limit));
  FUZZ_CHECK(same(whole, feed(pieces, limit)));
  FUZZ_CHECK(same(whole, feed(bytes, limit)));
  if (whole)
    for (const auto& f : **whole) FUZZ_CHECK(f && !f->FileName().contains('\n'));
  return 0;
}
