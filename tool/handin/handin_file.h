#pragma once
// The hand-in file <stu_no>-<exm_no>.dat: its name rules and the archiver runs that open and
// make it. The archiver is the rar.exe of the application folder (or a layout's copy). The
// archive password reaches it in its own environment (RAR=-p<password>), never on its command
// line, where every local user could read it.
#include "platform/process/command_runner.h"

#include <QString>
#include <optional>

namespace handin {

// The file name: the text after the last '/' or '\'.
QString HandInFileName(const QString& path);
// The candidate number of a file name: the text before its first "-". nullopt when the name
// holds no "-".
std::optional<QString> CandidateNoOf(const QString& fileName);
// The exam number of a file name: after its last "-", without the last four characters (".dat").
// nullopt when the name holds no "-" or nothing is left.
std::optional<QString> ExamNoOf(const QString& fileName);

QString ScratchCopyName(const QString& stuNo);  // move<stu_no>.dat

// The application folder's rar.exe (found without regard to letter case); "" when missing.
QString AppArchiver();
// Shows "解压工具文件RAR.EXE不存在，不能解压！" when the application folder has no rar.exe.
bool CheckReaderArchiver();

// The archiver's environment entry that carries the archive password. Throws RunError when
// the settings file may not give the password, or when the password cannot travel there or
// would not be taken as one ("压缩密码不能是“-”": "-" or nothing).
QString ArchivePasswordEnvironment();
// The archiver's password entry when the archive password can be used; otherwise shows the
// reason (title "错误", exclamation), leaves it as the current error and gives nothing.
std::optional<QString> CheckArchivePassword();

// Copies rar.exe and the hand-in file (as move<stu_no>.dat) into the scratch folder and
// extracts there. The scratch folder must exist and be empty already. A failed copy of the
// archiver spoils the result; a failed copy of the hand-in file starts no archiver and shows
// "交卷文件不存在：" and the path when the file is gone ("交卷文件解压失败！" otherwise). An archiver that fails (any
// exit status but 0, or a signal) shows "交卷文件解压失败！", whatever it left; a password the settings cannot give
// shows the settings' error and nothing is run.
bool ExtractIntoScratch(const QString& scratchFolder, const QString& handInFile, const QString& stuNo);

// Runs the writer in its work folder: a, <stu>-<exm>.dat, <stu>_<exm>, question.mdb, with the
// password in its environment. The work folder must hold exactly the answer copy and question.mdb.
// Returns how the archiver ended.
platform::process::ExitStatus PackHandInFile(const QString& archiver, const QString& workFolder, const QString& stuNo,
                                             const QString& exmNo);

}  // namespace handin
