#include "tool/transfer/http_upload.h"
#include "platform/current_error.h"
#include "tests/support/raised.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_app.h"
#include "tests/support/web_peer.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace modHttpUpload;
using platform::err;
using testsupport::PeerReply;
using testsupport::WebPeer;

namespace {

const QString kZip = "application/zip";
// Written out by hand instead of taken from BuildMultipartBody, so that a mistake in the builder
// cannot hide in the expected value. The boundary itself starts with four dashes and the delimiter
// adds two, hence six here.
const QByteArray kHead =
    "------DtcXvfMmbjCrfjjdhzqWQiFc2qqdVjcUnO\r\n"
    "Content-Disposition:form-data;name=\"file\"; filename=\"12345-678.dat\"\r\n"
    "Content-Type: application/zip\r\n\r\n";
// The line break in front belongs to the delimiter, not to the file, and the two dashes at the end
// mark the last part.
const QByteArray kTail = "\r\n------DtcXvfMmbjCrfjjdhzqWQiFc2qqdVjcUnO--\r\n";

using testsupport::raisedNumber;

}  // namespace

TEST(PostFileMultipart, ExactBodyAndHeaders) {
  testsupport::TempApp app;
  WebPeer peer;
  ASSERT_TRUE(peer.running());
  const QString chinese = QString::fromUtf8("张三-考试.dat");
  struct Case {
    QString local;
    QByteArray content;
    QString fileName;
  };
  const Case cases[] = {
      {app.write("12345-678.dat", "0123456789"), "0123456789", "12345-678.dat"},
      {app.write(chinese, QByteArray(5000, 'z')), QByteArray(5000, 'z'), chinese},
      // Names from Windows paths: the text after the last backslash.
      {app.write("sub\\12345-678.dat", "0123456789"), "0123456789", "12345-678.dat"},
      {app.write("{ct}.dat", "x"), "x", "{ct}.dat"},
  };
  for (const auto& c : cases) {
    peer.queue("/recfile.ashx", {200, {}, "yes"});
    err().set(61, "Disk full");
    EXPECT_EQ(PostFileMultipart(peer.url("/recfile.ashx?size=10&hash=AB"), c.local, kZip), "yes");
    EXPECT_FALSE(err().isSet());
  }
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 4);
  EXPECT_EQ(kHead.size(), 144);
  EXPECT_EQ(seen[0].body, kHead + "0123456789" + kTail);
  EXPECT_EQ(seen[0].body.size(), 200);
  EXPECT_EQ(seen[0].query, "size=10&hash=AB");
  for (int i = 0; i < 4; ++i) {
    const auto& c = cases[i];
    const QByteArray name = c.fileName.toUtf8();
    const QByteArray body = BuildMultipartBody(c.content, c.fileName, kBoundary, kZip);
    EXPECT_EQ(seen[i].body, body) << i;
    EXPECT_TRUE(seen[i].body.contains("filename=\"" + name + "\"\r\n")) << i;
    EXPECT_EQ(seen[i].header("Content-Length"), QByteArray::number(131 + name.size() + c.content.size() + 46));
    EXPECT_EQ(seen[i].header("Content-Type"), "multipart/form-data; boundary=----DtcXvfMmbjCrfjjdhzqWQiFc2qqdVjcUnO");
    EXPECT_TRUE(seen[i].header("Expect").isEmpty());
  }
}

TEST(PostFileMultipart, LocalPathWithoutFolderIsTheName) {
  testsupport::TempApp app;
  WebPeer peer;
  app.write("plain.dat", "abc");
  const QString old = QDir::currentPath();
  QDir::setCurrent(app.app());
  PostFileMultipart(peer.url("/r"), "plain.dat", kZip);
  // Restored before the assertions: a failing ASSERT returns at once and would leave later tests
  // in this folder.
  QDir::setCurrent(old);
  const auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].body.contains("filename=\"plain.dat\"\r\n"));
}

TEST(PostFileMultipart, RepliesAndFailuresComeBackAsText) {
  testsupport::TempApp app;
  WebPeer peer;
  const QString file = app.write("a.dat", "data");
  const QByteArray page = "<html><body>Runtime Error</body></html>";
  struct Case {
    const char* name;
    PeerReply reply;
    QString expected;
  };
  const Case cases[] = {
      {"yes", {200, {}, "yes"}, "yes"},
      {"upper case", {200, {}, "YES"}, "YES"},
      {"html 500", {500, {{"Content-Type", "text/html; charset=utf-8"}}, page}, QString::fromLatin1(page)},
      {"empty", {200, {}, ""}, ""},
  };
  for (const auto& c : cases) {
    peer.queue("/r", c.reply);
    EXPECT_EQ(PostFileMultipart(peer.url("/r"), file, kZip), c.expected) << c.name;
    EXPECT_FALSE(err().isSet());
  }

  peer.queue("/r", PeerReply::closing());
  const int sentBefore = static_cast<int>(peer.requests().size());
  const QString kBadName = QString::fromUtf8("文件名含有引号或换行符，无法上传");
  struct Failure {
    const char* name;
    QString url;
    QString path;
    QString contains;
    bool sent;
  };
  const Failure failures[] = {
      {"closed", peer.url("/r"), file,
       QString::fromUtf8("服务器没有回复就关闭了连接：127.0.0.1 端口 ") + QString::number(peer.port()), true},
      {"refused", "http://127.0.0.1:1/r", file, QString::fromUtf8("无法连接到服务器：127.0.0.1 端口 1"), false},
      {"missing file", peer.url("/r"), app.path("none.dat"), "File not found", false},
      {"quote in name", peer.url("/r"), app.write("a\"b.dat", "x"), kBadName, false},
      {"line break in name", peer.url("/r"), app.write("a\nb.dat", "x"), kBadName, false},
  };
  int sent = sentBefore;
  for (const auto& f : failures) {
    err().set(61, "Disk full");
    const QString text = PostFileMultipart(f.url, f.path, kZip);
    EXPECT_FALSE(text.isEmpty()) << f.name;
    EXPECT_NE(text, "yes") << f.name;
    if (!f.contains.isEmpty()) {
      EXPECT_EQ(text, f.contains) << f.name;
    }
    EXPECT_FALSE(err().isSet()) << f.name;
    if (f.sent) ++sent;
    EXPECT_EQ(peer.requests().size(), sent) << f.name;
  }
}

TEST(PostFileMultipart, HttpsUntrustedFailsWithItsDescription) {
  testsupport::TempApp app;
  WebPeer peer(WebPeer::Options{.tls = true});
  ASSERT_TRUE(peer.running());
  const QString file = app.write("a.dat", "data");
  peer.queue("/r", {200, {}, "yes"});
  {
    testsupport::ScopedEnv none("SSL_CERT_FILE", "");
    const QString text = PostFileMultipart(peer.url("/r"), file, kZip);
    EXPECT_EQ(text, QString::fromUtf8("服务器的安全证书未通过验证：127.0.0.1 端口 ") + QString::number(peer.port()));
  }
  testsupport::ScopedEnv trusted("SSL_CERT_FILE", peer.caFile().toLocal8Bit());
  EXPECT_EQ(PostFileMultipart(peer.url("/r"), file, kZip), "yes");
}

TEST(GetFileHash, MatchesMd5OfBlockSizes) {
  testsupport::TempApp app;
  for (int size : {0, 1, 32767, 32768, 32769, 65536, 100000}) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + size) & 0xff);
    const QString path = app.write(QString("f%1.bin").arg(size), data);
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c", "import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest().upper())", path});
    ASSERT_TRUE(py.waitForFinished(20000));
    EXPECT_EQ(GetFileHash(path, kCalgMd5), QString::fromLatin1(py.readAllStandardOutput().trimmed())) << size;
    if (size == 0) {
      EXPECT_EQ(GetFileHash(path, kCalgMd5), "D41D8CD98F00B204E9800998ECF8427E");
    }
  }
}

TEST(GetFileHash, Refusals) {
  testsupport::TempApp app;
  const QString file = app.write("a.bin", "abc");
  err().set(61, "Disk full");  // an earlier error does not stop the hash
  EXPECT_EQ(GetFileHash(file, kCalgMd5), "900150983CD24FB0D6963F7D28E17F72");
  struct Case {
    QString path;
    int32_t alg;
    int32_t error;
  };
  const Case cases[] = {
      {app.path("missing.bin"), kCalgMd5, 53},
      {app.mkdir("folder"), kCalgMd5, 53},
      {"", kCalgMd5, 53},
      {file, 32772, kBadAlgorithm},
      {app.path("missing.bin"), 32772, 53},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raisedNumber([&] { GetFileHash(c.path, c.alg); }), c.error) << c.path.toStdString();
  EXPECT_EQ(raisedNumber([&] { ReadFileBytes(app.path("missing.bin")); }), 53);
  EXPECT_EQ(ReadFileBytes(file), "abc");
}

TEST(HttpUploadText, CodePages) {
  const QString chinese = QString::fromUtf8("考试");
  EXPECT_TRUE(StrToUtf8Bytes("").isEmpty());
  // The same two characters take 6 bytes as UTF-8 (code page 65001) and 4 in code page 936.
  EXPECT_EQ(StrToUtf8Bytes(chinese), "\xe8\x80\x83\xe8\xaf\x95");
  EXPECT_EQ(StrToCodePageString(chinese, 65001), "\xe8\x80\x83\xe8\xaf\x95");
  EXPECT_EQ(StrToCodePageString(chinese, 936), "\xbf\xbc\xca\xd4");
  // 1200 is UTF-16, which has no byte string form here and is refused with error 5.
  EXPECT_EQ(raisedNumber([&] { StrToCodePageString(chinese, 1200); }), 5);
}
