#pragma once
// Jet's LIKE in its ANSI form, for patterns the system wrote for Jet and that SQLite's LIKE
// does not understand: % any run of characters, _ one character, [abc] [a-z] one of, [!abc]
// none of; letters compare without regard to case, as Jet's text comparison does.
#include <QString>

namespace handin {

bool JetLike(const QString& text, const QString& pattern);

}  // namespace handin
