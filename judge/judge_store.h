#pragma once
// The stand-in component's own database access: it reads the question and writes the
// candidate's result row through a connection of its own, as the real component does.
#include <QString>

namespace judge {

struct Question {
  int type = 0;
  QString key;
  double points = 0;
};

// Throws RunError when the database does not open or the question does not exist.
Question readQuestion(const QString& connection, const QString& qstNo);
void writeResult(const QString& connection, const QString& stuNo, const QString& exmNo, const QString& qstNo,
                 double points, const QString& text);

}  // namespace judge
