#pragma once
// Tab 2's OK: brings a candidate's exam data from a move archive onto this workstation. The
// archive's rows are merged into the live candidate database and its answer files replace the
// contents of the answer folder.
#include <QString>

namespace backup {

// The archive path of txtBackupFile as typed. Writes the candidate number taken from the file
// name into gcstrStuNo. Reports by message boxes and (item layout) operation log rows; the layout
// is tested at every call. Throws RunError 5 (nothing touched, no message) when the file name is
// shorter than eight characters. An archive inside the staging folder is where it was afterwards.
void RestoreCandidateData(const QString& backupFile, QString& gcstrStuNo);

// Puts every archive that a restore set aside (in a folder tmp-kept-* beside tmp) and did not
// put back, because it was killed, back where it came from, or beside that under a free name
// when the name is taken, and removes the emptied folders. Run at the start of every restore and
// of the tool; what cannot be moved stays where it is.
void RecoverKeptArchives();

// The candidate number of an archive's file name: the name without its last four and then its
// first four characters ("move123.dat" and "abcd123.xyz" give "123"). Throws RunError 5 for a
// name of fewer than eight characters.
QString CandidateNoOfArchive(const QString& backupFile);

}  // namespace backup
