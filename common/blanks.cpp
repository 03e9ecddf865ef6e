/*
 * Moves an index in from each end; text of spaces alone comes out empty.
 */
#include "common/blanks.h"

namespace common {

QString trimBlanks(const QString& text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.mid(b, e - b);
}

}  // namespace common
