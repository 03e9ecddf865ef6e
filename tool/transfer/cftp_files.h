#pragma once
// The entries of a remote listing in line order, addressed by 1-based position.
#include "tool/transfer/cftp_file.h"

#include <QList>
#include <QVariant>
#include <memory>

class CFtpFiles {
public:
  using Entry = std::shared_ptr<CFtpFile>;

  // Appends at the end; the key is accepted and not kept.
  Entry Add(const Entry& oFtpFile, const QVariant& vKey = {});
  // Error 5 for a position out of range or a key.
  Entry Item(const QVariant& vntIndexKey) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Remove(const QVariant& vntIndexKey);

  // Going through the entries in order.
  QList<Entry>::const_iterator begin() const { return items_.begin(); }
  QList<Entry>::const_iterator end() const { return items_.end(); }

private:
  qsizetype position(const QVariant& v) const;
  QList<Entry> items_;
};
