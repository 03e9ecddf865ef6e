#pragma once
// A port on 127.0.0.1 where nothing listens: the one the system gave a listener that closed at
// once. Throws std::runtime_error when no listener could be opened.
#include <QtGlobal>

namespace testsupport {

quint16 freePort();

// Whether the process pid itself holds a socket listening on 127.0.0.1:port. A peer started on a
// free port is ready only then: another test's server may have taken the same port meanwhile, and
// a connect would reach that one.
bool listensOn(qint64 pid, quint16 port);

}  // namespace testsupport
