#pragma once
// A port on 127.0.0.1 where nothing listens: the one the system gave a listener that closed at
// once. Throws std::runtime_error when no listener could be opened.
#include <QtGlobal>

namespace testsupport {

quint16 freePort();

}  // namespace testsupport
