#pragma once
// The updater's XML post to the web server, its fixed probe message and the probe itself.
#include <QString>

#include <cstdint>

namespace modOpen {

// The outcome of one post: the reply text, or the failure of the request step that failed.
struct PostResult {
  QString text;
  bool failed = false;
  int32_t number = 0;
  QString description;
};

// Posts body as it is (only a Content-Length header) and returns the reply text whatever the
// HTTP status. Never throws; an empty reply is no failure.
PostResult PostXml(const QString& url, const QString& body);

// The probe message: four lines, each ended by CR LF.
QString HelloMessage();

// What a probe saw: whether the post went through, and whether the reply had a root element.
struct ProbeResult {
  bool sent = false;      // false: the address was empty, nothing was sent
  bool posted = false;    // the post did not fail
  bool answered = false;  // the reply is XML with a root element
};

// Posts the probe message to lcWEB + page; pumps events just before and after the post.
ProbeResult Probe(const QString& lcWEB, const QString& page);

// Whether a probe's reply is XML with a root element.
bool IsAnswer(const QString& reply);

// The version check's reply: the three texts the upgrade window shows; all empty when the
// reply is not XML.
struct VersionReply {
  QString updateTime, versionNo, softCmt;
};
VersionReply ReadVersionReply(const QString& reply);

}  // namespace modOpen
