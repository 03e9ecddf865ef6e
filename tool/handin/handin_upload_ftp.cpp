#include "tool/handin/handin_upload_internal.h"

namespace handin::detail {

QString uploadByFtp(WindowState&, const HandInServer&, const Target&, const QString&) {
  return QStringLiteral("上传答题结果失败！");
}

}  // namespace handin::detail
