#pragma once
// The stand-in component's own database access: it reads the question and writes the
// candidate's result row through a connection of its own, as the real component does.
#include <QString>
#include <memory>

namespace judge {

struct Question {
  int type = 0;
  QString key;
  double points = 0;
};

// The candidate database of one JudgeQst. Throws RunError when it does not open.
class Store {
public:
  explicit Store(const QString& connection);
  ~Store();
  // Throws RunError when the question does not exist.
  Question question(const QString& qstNo);
  void writeResult(const QString& stuNo, const QString& exmNo, const QString& qstNo, double points,
                   const QString& text);

private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace judge
