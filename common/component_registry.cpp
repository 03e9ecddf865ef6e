/*
 * Returns a non-empty setting exactly as configured, without joining it to the system folder.
 */
#include "common/component_registry.h"

#include "common/settings.h"
#include "platform/paths.h"

namespace common {

QString componentRegistryFolder() {
  const QString set = Settings::value(QStringLiteral("ComponentRegistry"), false);
  if (!set.isEmpty()) return set;
  return platform::joinPath(Settings::systemFolder(), QStringLiteral("components"));
}

}  // namespace common
