#pragma once
// The server address in project.mdb, table `system`.
#include <QString>

#include <optional>

namespace updater {

// Sets upserverurl (and indatetime when given) of the first row of `system` in project.mdb of
// the application folder, adding a row when there is none. Failures throw RunError.
void StoreServerUrl(const QString& url, const std::optional<QString>& when);

}  // namespace updater
