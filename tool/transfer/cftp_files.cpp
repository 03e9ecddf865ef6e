#include "tool/transfer/cftp_files.h"

#include "platform/current_error.h"

CFtpFiles::Entry CFtpFiles::Add(const Entry& oFtpFile, const QVariant&) {
  items_.append(oFtpFile);
  return oFtpFile;
}

qsizetype CFtpFiles::position(const QVariant& v) const {
  bool ok = false;
  const qlonglong i = v.typeId() == QMetaType::QString ? 0 : v.toLongLong(&ok);
  if (!ok || i < 1 || i > items_.size()) platform::raiseInvalidProcedureCall("CFtpFiles");
  return static_cast<qsizetype>(i - 1);
}

CFtpFiles::Entry CFtpFiles::Item(const QVariant& vntIndexKey) const { return items_.at(position(vntIndexKey)); }

void CFtpFiles::Remove(const QVariant& vntIndexKey) { items_.removeAt(position(vntIndexKey)); }
