#include "tool/transfer/ftp_data_buffer.h"

#include "platform/gbk.h"
#include "tool/transfer/cftp_connection.h"

#include <utility>

namespace transfer {

bool FtpDataBuffer::append(const QByteArray& piece) {
  if (piece.size() > limit_ - bytes_.size()) {
    bytes_.clear();
    return false;
  }
  bytes_.append(piece);
  return true;
}

std::shared_ptr<CFtpFiles> FtpDataBuffer::takeListing() {
  const QByteArray bytes = std::exchange(bytes_, {});
  return CFtpConnection::ParseListing(platform::gbk::decodeLossy(bytes));
}

}  // namespace transfer
