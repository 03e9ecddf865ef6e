#pragma once
// Data protection bound to this workstation: AES-256-GCM under a random key kept in a file of the
// system folder that only its owner may read. A protected value is a fixed marker followed by
// Base64 of nonce, ciphertext and tag; it opens only on the machine (key file) that made it.
#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::protect {

inline constexpr const char* kMarker = "EWPROT1:";
inline constexpr const char* kKeyFileName = "machine.key";

bool isProtected(const QString& value);

// Protects a secret with the key file of the folder, creating the key on first use.
// Throws RunError when the key cannot be made or read.
QString protect(const QByteArray& plain, const QString& keyFolder);

// The secret of a protected value; nullopt when the key is missing or another one, or the value
// was changed.
std::optional<QByteArray> unprotect(const QString& value, const QString& keyFolder);

}  // namespace platform::protect
