// The control connection's reply framing, fed in arbitrary pieces: every reply taken off the
// buffer ends its last line, the replies do not depend on where the pieces fell, and the reply
// code and a 227 port are read or refused.
#include "fuzz_check.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "tool/transfer/cftp_connection.h"

#include <QList>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Takes every complete reply off the front of buffer.
void takeReplies(QByteArray& buffer, QList<QByteArray>& replies) {
  for (;;) {
    const qsizetype n = CFtpConnection::CompleteReplyLength(buffer);
    FUZZ_CHECK(n >= 0 && n <= buffer.size());
    if (n == 0) return;
    replies.append(buffer.left(n));
    FUZZ_CHECK(replies.last().endsWith("\r\n"));
    buffer.remove(0, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  QByteArray stream, buffer;
  QList<QByteArray> replies;
  while (in.remaining_bytes() > 0) {
    const std::string piece = in.ConsumeRandomLengthString(64);
    buffer.append(piece.data(), static_cast<qsizetype>(piece.size()));
    stream.append(piece.data(), static_cast<qsizetype>(piece.size()));
    takeReplies(buffer, replies);
  }
  QList<QByteArray> whole;
  takeReplies(stream, whole);
  FUZZ_CHECK(whole == replies);
  FUZZ_CHECK(stream == buffer);

  for (const QByteArray& reply : replies) {
    try {
      const int32_t port = CFtpConnection::PassivePort(platform::gbk::decodeLossy(reply));
      (void)port;
    } catch (const platform::RunError&) {}
  }
  return 0;
}
