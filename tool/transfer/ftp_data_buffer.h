#pragma once
// What the FTP data connection brings that is held in memory (a listing), up to a limit: a piece
// that would pass it empties the buffer and is refused, whatever pieces came before. The bytes
// are kept undecoded, so a character cut between two pieces survives.
#include "tool/transfer/cftp_files.h"

#include <QByteArray>
#include <memory>

namespace transfer {

class FtpDataBuffer {
public:
  // Far above the listing of any hand-in folder (some 50,000 entries), far below what would
  // strain the workstation.
  static constexpr qsizetype kLimit = 4 << 20;

  explicit FtpDataBuffer(qsizetype limit = kLimit) : limit_(limit) {}
  // False when the bytes held would pass the limit; the buffer is then empty.
  bool append(const QByteArray& piece);
  void clear() { bytes_.clear(); }
  qsizetype size() const { return bytes_.size(); }
  // The listing the bytes make (GBK text, see CFtpConnection::ParseListing); the buffer is
  // emptied.
  std::shared_ptr<CFtpFiles> takeListing();

private:
  qsizetype limit_;
  QByteArray bytes_;
};

}  // namespace transfer
