#include "judge/judge_store.h"

#include "platform/current_error.h"

namespace judge {

Question readQuestion(const QString&, const QString&) {
  platform::raise(platform::errnum::Generic, QStringLiteral("no database layer yet"));
}
void writeResult(const QString&, const QString&, const QString&, const QString&, double, const QString&) {
  platform::raise(platform::errnum::Generic, QStringLiteral("no database layer yet"));
}

}  // namespace judge
