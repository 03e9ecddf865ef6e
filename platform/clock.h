#pragma once
// The local clock, with a seam so that tests can fix "now".
#include <QDateTime>
#include <optional>

namespace platform {

QDateTime now();
void setFixedNow(std::optional<QDateTime> fixed);

}  // namespace platform
