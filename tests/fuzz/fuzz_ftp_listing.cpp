// The listing parser on any bytes the data connection brings: no crash, and every entry it
// gives has a name that is one plain line.
#include "fuzz_check.h"
#include "platform/gbk.h"
#include "tool/transfer/cftp_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString listing =
      platform::gbk::decodeLossy(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const auto files = CFtpConnection::ParseListing(listing);
  FUZZ_CHECK(files);
  for (const auto& f : *files) {
    FUZZ_CHECK(f);
    FUZZ_CHECK(!f->FileName().contains('\n'));
  }
  return 0;
}
