#pragma once
// Tab 1's OK: takes the candidate examining on this workstation off it. Packs the candidate's
// move archive into the output folder, deletes the candidate's rows once the archive there is
// complete, closes the browsers and the exam client and shows the output folder.
#include <QString>

namespace backup {

// The candidate number of txtStuNo and the output folder of Txtfile, both as typed. Reports by
// message boxes and (item layout) an operation log row; the layout is tested at every call.
void BackupCandidateData(const QString& stuNo, const QString& outputFolder);

// Where the archive lands: outputFolder + "/move<stu_no>.dat"; an empty folder text stands for
// the root of the application folder's drive.
QString BackupArchivePath(const QString& outputFolder, const QString& stuNo);

}  // namespace backup
