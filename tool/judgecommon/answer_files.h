#pragma once
// Where an operation question's answer lives under the answer folder, and the search for an
// answer file by extension. Shared by the answer-file check and the stand-in judge component.
#include <QString>
#include <optional>

namespace judging {

// The answer of one question type: a folder (or file) name under the answer root, and for the
// document-like types the "|"-separated extensions of which one file must exist below it.
struct AnswerLocation {
  QString name;        // relative to the answer root; '\' separates
  QString extensions;  // empty: the name only has to exist
};

// nullopt for a type that has no answer location. Throws RunError (9) for a document-like type
// whose key has no text (no key segment).
std::optional<AnswerLocation> AnswerLocationFor(int qstType, const QString& key);

// The entry under the answer root, matched without regard to letter case; nullopt when it does
// not exist or the name leaves the root (a ".." component).
std::optional<QString> FindAnswerEntry(const QString& answerRoot, const QString& name);

// True when dirPath or a folder below it holds a file whose extension (after the last "." of its
// full path, lower-cased) is one of the "|"-separated fileExt. Subfolders are searched first.
// Throws RunError (76) when dirPath is no folder.
bool checkFileExt(const QString& dirPath, const QString& fileExt);

}  // namespace judging
