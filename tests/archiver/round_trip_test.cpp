// Round trip of random trees: what "a" writes, with and without a password, the extraction
// library gives back byte for byte (names with Chinese characters and blanks, empty folders,
// empty and large files). The seed is part of every failure message.
#include "archiver_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

using namespace archtest;

namespace {

const QString kNameChars = QStringLiteral("abcXYZ019_-.() 考生答案文件夹题目");

QString randomName(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(1, 12), pick(0, static_cast<int>(kNameChars.size()) - 1);
  QString name;
  for (int n = length(rng); n > 0; --n) name += kNameChars[pick(rng)];
  // A name of dots only would be a path step, not an entry.
  if (name.count('.') == name.size()) name += 'n';
  return name;
}

QByteArray randomContent(std::mt19937& rng) {
  const int kinds[] = {0, 1, 100, 4096, 65537, 1 << 20};
  std::uniform_int_distribution<int> kind(0, 5);
  const int size = kinds[kind(rng)] + std::uniform_int_distribution<int>(0, 3)(rng);
  QByteArray b(size, Qt::Uninitialized);
  for (char& c : b) c = static_cast<char>(rng());
  return b;
}

// Up to three levels under one root folder, with empty folders among them.
Tree randomTree(std::mt19937& rng) {
  Tree t{{"根/", {}}};
  QStringList folders{"根/"};
  std::uniform_int_distribution<int> entries(3, 14), coin(0, 3);
  for (int n = entries(rng); n > 0; --n) {
    const QString parent = folders[std::uniform_int_distribution<int>(0, static_cast<int>(folders.size()) - 1)(rng)];
    const QString path = parent + randomName(rng);
    if (t.count(path) || t.count(path + "/")) continue;
    if (coin(rng) == 0 && parent.count('/') < 3) {
      t[path + "/"] = {};
      folders << path + "/";
    } else {
      t[path] = randomContent(rng);
    }
  }
  return t;
}

}  // namespace

TEST(ArchiverRoundTrip, RandomTreesComeBackByteForByte) {
  const QByteArray passwords[] = {"", "密码 with blanks"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const Tree tree = randomTree(rng);
    for (const QByteArray& password : passwords) {
      QTemporaryDir root;
      writeTree(root.path(), tree);
      QStringList args{"a"};
      if (!password.isEmpty()) args << "-p" + QString::fromUtf8(password);
      args << "arc.rar"
           << "根";
      const Result made = rar(args, root.path());
      ASSERT_EQ(made.code, 0) << "seed " << seed << ": " << made.err.toStdString();
      int error = 0;
      EXPECT_EQ(describe(libraryRead(root.path() + "/arc.rar", password, &error)), describe(tree))
          << "seed " << seed << (password.isEmpty() ? "" : " with password");
      EXPECT_EQ(error, 0) << "seed " << seed;
    }
  }
}
