#include "tool/workstation/workstation_list.h"

namespace workstation {

WorkstationList LoadWorkstationList(const QString&, QString&) { return {}; }

bool PostCheckTestQx(const QString&, const QString&, const QString&, const QString&) { return false; }

QString UploadByBrowser(const QString&, const QByteArray&, const QString&) { return {}; }

}  // namespace workstation
