#pragma once
// The move archive move<stu_no>.dat: one candidate's rows (in a copy of the template database
// initdb/question.mdb) and answer folder, packed in the staging folder tmp of the application
// folder. Written by the backup and the workstation change, read by the restore.
//
//   ui.setBusyCursor(true);
//   backup::PackedArchive packed = backup::PackMoveArchive(Layout::Item, stuNo, onFailure);
//   if (packed.ok) { ... copy backup::StagedArchivePath(stuNo) somewhere ... }
//   if (!backup::ClearStagingFolder()) ...;
//   if (everything succeeded) backup::DeleteCandidateRows(packed, Layout::Item, stuNo);
#include "common/db_schema.h"
#include "platform/db/database.h"

#include <QString>

#include <functional>
#include <optional>

namespace backup {

using common::schema::Layout;

QString StagingFolder();                          // <app>/tmp
QString MoveArchiveName(const QString& stuNo);    // move<stu_no>.dat
QString StagedArchivePath(const QString& stuNo);  // <app>/tmp/move<stu_no>.dat

// The live candidate database of a layout and its connection text (for any database path).
QString LiveDatabasePath(Layout layout);
QString ConnectionText(Layout layout, const QString& dbPath);

// A candidate number the writers accept: a plain name (platform::isPlainName) with no blank
// or other white space at either end.
bool IsUsableCandidateNo(const QString& stuNo);

// False when the live database holds no answer and no attempt of the candidate: a backup or a
// change of such a candidate would pack nothing and replace an archive that holds the data.
// True when the database cannot tell (the packing then reports its own error). Leaves the
// current error as it was.
bool HasCandidateRows(Layout layout, const QString& stuNo);

// The packing steps that can fail, for the writer to record its own text. The steps with a
// message of their own (TemplateMissing, AnswerMissing, NoArchive) have shown it already.
enum class PackFailure {
  Staging,          // emptying tmp or tmp/<stu_no> failed
  TemplateCopy,     // copying initdb/question.mdb failed
  TemplateMissing,  // "数据源文件不存在，无法复制！"
  RowCopy,          // a database did not open, or a row of result, stu_exm or student0 did not
                    // reach the copy; the statement's error stays the current error
  AnswerCopy,       // copying the answer folder failed
  AnswerMissing,    // "考生上机答题文件夹不存在！"
  NoArchive,        // "压缩文件失败！"
};
using PackFailureHook = std::function<void(PackFailure)>;

struct PackedArchive {
  bool ok = false;  // every step succeeded: tmp/move<stu_no>.dat is there, complete
  // The connection to the live database that the row copy opened (empty when it did not open);
  // the writer deletes the candidate's rows through it.
  std::optional<platform::db::Connection> live;
};

// Packs the candidate's archive: empties tmp and tmp/<stu_no>, copies the template, copies the
// candidate's rows of the layout's tables (errors of single statements are dropped, but a row
// that the writer would delete and that did not reach the copy fails the step), copies the answer
// folder, and runs the archiver in tmp, which becomes the process's current folder and stays so.
// Steps after a failure run only where they must (the folders are emptied and the answer folder
// copied in any case). A candidate number that IsUsableCandidateNo refuses packs nothing and fails.
// The caller sets the busy cursor; a step's message resets it first. The current error keeps the
// failure of the file steps (999 from CFileSystem, or a command that could not start).
PackedArchive PackMoveArchive(Layout layout, const QString& stuNo, const PackFailureHook& onFailure = {});

// Empties tmp again after the archive was handed over; false when that failed.
bool ClearStagingFolder();

// Deletes the candidate's rows through the packing's live connection: result, then (item layout)
// student0, then stu_exm, all in one transaction; log rows stay. A failing delete keeps every
// row (its error stays current) and gives false.
bool DeleteCandidateRows(PackedArchive& packed, Layout layout, const QString& stuNo);

}  // namespace backup
