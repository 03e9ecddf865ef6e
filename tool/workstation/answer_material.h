#pragma once
// Tab 5's OK: writes a candidate's starting answer material into a chosen folder, from the
// stored question files (item layout) or the exam material folders (platform layout). Each
// shows its own messages and leaves no error to its caller.
#include <QString>

namespace workstation {

// stuNo and targetFolder as the boxes hold them, untrimmed. Tests the layout at each call.
void GenerateAnswerMaterial(const QString& stuNo, const QString& targetFolder);

// Item layout: the material goes into targetFolder/<stuNo> (targetFolder "" = tmp of the
// application folder), after the user's confirmation.
void WriteStoredAnswerMaterial(const QString& stuNo, const QString& targetFolder);

// Platform layout: the material folders of the candidate's operation questions in the newest
// unfinished attempt of type 2 are copied, merged, into targetFolder.
void CopyExamMaterial(const QString& stuNo, const QString& targetFolder);

}  // namespace workstation
