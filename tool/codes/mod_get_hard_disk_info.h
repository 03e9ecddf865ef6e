#pragma once
// Model and serial number of a physical disk (platform/identity/disks.h maps drive numbers).
#include <QString>
#include <cstdint>

namespace modGetHardDiskInfo {

// kind 1: model; 2: serial number; anything else: "model,serial". "" when the drive cannot be
// read (no such drive, a drive above 3, no answer). A run-time error shows
// "获取本机特征信息出错，请重新运行客户端!" and ends the program.
QString GetHardDiskInfo(int32_t drive, int32_t kind);

}  // namespace modGetHardDiskInfo
