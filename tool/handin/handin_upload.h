#pragma once
// Delivering a hand-in file to the hand-in server of the candidate's exam room: the web server
// names the server, then the file goes by FTP, by an HTTP multipart upload or onto a share.
#include "tool/handin/handin_state.h"

#include <QString>

namespace handin {

// The hand-in server the web server names for a candidate.
struct HandInServer {
  QString testroomno, testclsno, serverUrl, serverUser, serverPwd;
};

// What the lookup's reply names: the hand-in server, or the error text to show ("" when none;
// a reply without an `error` child names no server).
struct LookupReply {
  QString error;
  HandInServer server;
};
LookupReply ReadLookupReply(const QString& reply);

enum class Transport { Ftp, Http, Share };
Transport TransportOf(const QString& serverUrl);

// The test id of the lookup, from tmp/question.mdb; 0 when it cannot be found. Raises for a
// platform candidate with more than one open exam and for an id that is not a 16-bit number.
int16_t LookupTestId(bool platformLayout, const QString& stuNo);

// "" when the file arrived, else the error text (already shown in a box).
QString copyFileFromNet(WindowState& state, const QString& fileStrPath);

}  // namespace handin
