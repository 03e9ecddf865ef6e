#pragma once
// The server side of the cloud workstation change: the upload of the move archive and the
// request that moves the candidate to another workstation. Neither shows a message.
#include <QString>

namespace workstation {

// What the upload returns when the receiver accepted the archive.
inline constexpr char kUploadOk[] = "zuvizeupbakok";

// Uploads the archive at filePath to url (the receiver's address with stuno and proid in
// place) with its size, MD5 digest and uptype=1, under the wait dialog. kUploadOk when the
// receiver answered exactly "yes", else the failure text: "云换机失败" for an empty reply, the
// reply itself, or the description of the error that stopped the upload.
QString UploadMoveFile(const QString& filePath, const QString& url);

// The upload address: server + "/InteractData/upfile.aspx?stuno=" + stuNo + "&proid=" + proid,
// the values percent-encoded.
QString MoveFileUploadUrl(const QString& server, const QString& stuNo, const QString& proid);

// Asks the server to move the candidate from wsNow to wsNew for the test of the candidate's
// open exam. True only when the reply's error element says exactly "换机成功". Without an
// open exam nothing is sent and gcWeb keeps its value; otherwise gcWeb is set from client.ini.
bool PostChangeWsNo(const QString& stuNo, const QString& wsNow, const QString& wsNew, QString& gcWeb);

}  // namespace workstation
