#pragma once
// The workstation code: CMD5.MD5_8 of the first adapter's MAC text followed directly by the
// serial number of drive 0. Without an adapter the MAC part is empty (its error stays in the
// current error record); an unreadable disk leaves the serial part empty.
#include <QString>

namespace codes {

QString WorkstationFingerprint();

}  // namespace codes
