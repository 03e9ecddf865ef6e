#pragma once
#include <QString>

namespace common {

// Removes blanks (spaces only, not tabs or line breaks) from both ends, as the system trims.
QString trimBlanks(const QString& text);

}  // namespace common
