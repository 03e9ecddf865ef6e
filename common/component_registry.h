#pragma once
// Where the component registry lives: `ComponentRegistry` of the settings file, else the folder
// `components` of the system folder. Both programs use it (the updater registers, the tool creates).
#include <QString>

namespace common {

QString componentRegistryFolder();

}  // namespace common
