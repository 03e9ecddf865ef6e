#pragma once
// Tab 0's OK: moves the candidate examining here to another workstation through the web server.
// Packs the move archive, keeps a copy in databak/upvoziviz, uploads it, asks for the change
// and, once the server confirms, deletes the candidate's rows here.
#include <QString>

namespace workstation {

// stuNo, wsNow and wsNew: the texts of upStuBakNo, upWsNow and comWsNew (its current text);
// gcWeb: the window's server address, set when the change request is posted.
void ChangeCandidateWorkstation(const QString& stuNo, const QString& wsNow, const QString& wsNew, QString& gcWeb);

}  // namespace workstation
