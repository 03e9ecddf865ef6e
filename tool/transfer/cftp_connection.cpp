#include "tool/transfer/cftp_connection.h"

#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/gbk.h"
#include "platform/socket/pump.h"
#include "platform/socket/winsock.h"
#include "platform/ui.h"

#include <QFileInfo>
#include <QHash>
#include <limits>
#include <type_traits>
#include <utility>

using platform::raise;
using platform::raiseInvalidProcedureCall;
using platform::raiseOverflow;
using platform::raiseTypeMismatch;
using platform::RunError;
using platform::socket::Winsock;
using FtpState = CFtpConnection::FtpState;

namespace {

constexpr int32_t kObjectErrorBase = static_cast<int32_t>(0x800403E8u);
// The last-error codes set outside the two tables below.
constexpr int32_t kCodeGreeting120 = 37;
constexpr int32_t kCodeGreeting421 = 41;
constexpr int32_t kCodeTimedOut = 58;
constexpr int32_t kCodeTransferInProgress = 59;
constexpr int kBlockSize = 4097;
// Far above any real reply or run of replies; a server that sends more is cut off.
constexpr qsizetype kControlBufferLimit = 1 << 20;
constexpr int kReplyTransferAborted = 426;
const QString kCrLf = QStringLiteral("\r\n");

// The connection whose operations the shared sockets currently serve.
CFtpConnection* g_owner = nullptr;

// Marks the connection busy for one public operation, on early returns and exceptions too. The
// destructor writes false rather than the former value, so a scope opened inside another would
// clear the mark too soon; public operations therefore use the Process methods and not each other.
struct BusyScope {
  explicit BusyScope(bool& b) : busy(b) { busy = true; }
  ~BusyScope() { busy = false; }
  bool& busy;
};

QString text(const QByteArray& b) { return platform::gbk::decodeLossy(b); }

// A whole number as the system converts text: blanks around it are allowed, anything else is
// a type mismatch (13).
int32_t wholeNumber(const QString& t) {
  bool ok = false;
  const int32_t v = t.trimmed().toInt(&ok);
  if (!ok) raiseTypeMismatch();
  return v;
}

// "226 Done" gives 226. Fewer than three characters give 0, which is how an empty reply after a
// failed wait reaches the commands: 0 matches no success code and stands in no reply table, so the
// lastError_ set by waitFor survives. Text that does not start with a number raises a type
// mismatch.
int16_t GetReplyCode(const QString& reply) {
  if (reply.size() <= 2) return 0;
  const int32_t v = wholeNumber(reply.left(3));
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) raiseOverflow();
  return static_cast<int16_t>(v);
}

int replyCodeOrZero(const QString& reply) {
  try {
    return GetReplyCode(reply);
  } catch (const RunError&) {
    return 0;
  }
}

bool isDigits3(const QByteArray& b) {
  // The casts are needed because isdigit is undefined for negative values, which bytes above 127
  // become where char is signed.
  return b.size() >= 3 && std::isdigit(static_cast<unsigned char>(b[0])) &&
         std::isdigit(static_cast<unsigned char>(b[1])) && std::isdigit(static_cast<unsigned char>(b[2]));
}

// Length of the complete reply at the start of the buffer (0 while incomplete): a multi-line
// reply ends with the line that starts with its code and a space.
qsizetype completeReply(const QByteArray& buf) {
  const qsizetype eol = buf.indexOf("\r\n");
  if (eol < 0) return 0;
  // A line without a code and "-" is complete by itself. For "230-Hi", CR LF, "230 OK", CR LF the
  // first line ends at 6, the search goes on from 8, the line there starts with "230 ", its end is
  // found at 14, and the result is 16.
  if (!(isDigits3(buf) && buf.size() > 3 && buf[3] == '-')) return eol + 2;
  const QByteArray last = buf.left(3) + ' ';
  qsizetype pos = eol + 2;
  for (;;) {
    const qsizetype next = buf.indexOf("\r\n", pos);
    if (next < 0) return 0;
    if (buf.mid(pos, 4) == last) return next + 2;
    pos = next + 2;
  }
}

const QHash<int32_t, int32_t>& socketErrorCodes() {
  static const QHash<int32_t, int32_t> t = {
      {10048, 0},  {10049, 1},  {10037, 2},  {10056, 3},  {40006, 4},  {10053, 5},  {10061, 6},  {10054, 7},
      {394, 8},    {11001, 9},  {11002, 10}, {10036, 11}, {40014, 12}, {10014, 13}, {40020, 14}, {380, 15},
      {10040, 16}, {10052, 17}, {10050, 18}, {10051, 19}, {10055, 20}, {11004, 21}, {11003, 22}, {10057, 23},
      {10093, 24}, {10038, 25}, {10004, 26}, {7, 27},     {40021, 28}, {10043, 29}, {383, 30},   {10058, 31},
      {40017, 32}, {10060, 33}, {40018, 34}, {10035, 35}, {40026, 36}};
  return t;
}

struct ReplyError {
  int32_t code;
  const char* text;  // null: the text stays as it was
};

// These codes run from 38 to 57, after the socket codes 0 to 36 and the greeting code 37. 331, 332
// and 350 are not failures in FTP; they count as errors here when a command expected something
// else, so each command must test for its own success code before it looks here.
const QHash<int32_t, ReplyError>& replyErrors() {
  static const QHash<int32_t, ReplyError> t = {
      {331, {38, nullptr}},
      {332, {39, nullptr}},
      {350, {40, nullptr}},
      {421, {41, "Service not available, closing control connection."}},
      {425, {42, "Can't open data connection."}},
      {426, {43, "Connection closed; transfer aborted."}},
      {450, {44, "Requested file action not taken."}},
      {451, {45, "Requested action aborted: local error in processing."}},
      {452, {46, "Requested action not taken. Insufficient storage space in system."}},
      {500, {47, "Syntax error, command unrecognized."}},
      {501, {48, "Syntax error in parameters or arguments."}},
      {502, {49, "Command not implemented."}},
      {503, {50, "Bad sequence of commands."}},
      {504, {51, "Command not implemented for that parameter."}},
      {530, {52, "Not logged in."}},
      {532, {53, "Need account for storing files."}},
      {550, {54, "Requested action not taken. File unavailable (e.g., file not found, no access)."}},
      {551, {55, "Requested action aborted: page type unknown."}},
      {552, {56, "Requested file action aborted. Exceeded storage allocation (for current directory or dataset)."}},
      {553, {57, "Requested action not taken. File name not allowed."}}};
  return t;
}

// Tells whether a reply that is no error is at least a recognised one. Such a reply leaves
// lastError_ and its text as they were, even when the command fails because it wanted a different
// code.
bool isKnownPositive(int32_t code) {
  static const int known[] = {110, 120, 125, 150, 200, 202, 211, 212, 213, 214,
                              215, 220, 221, 225, 226, 227, 230, 250, 257};
  for (int k : known)
    if (k == code) return true;
  return false;
}

}  // namespace

// The two sockets belong to a shared holder, so with several connection objects the signals reach
// the handlers of each. The handlers return at once unless g_owner is their own object. The first
// object becomes owner here; Connect and openDataConnection take the role over later.
CFtpConnection::CFtpConnection() {
  auto& holder = platform::socket::frmWinsock();
  wscControl = holder.Winsock1;
  wscData = holder.Winsock2;
  connect(wscControl, &Winsock::DataArrival, this, &CFtpConnection::wscControl_DataArrival);
  connect(wscData, &Winsock::DataArrival, this, &CFtpConnection::wscData_DataArrival);
  connect(wscData, &Winsock::ConnectionRequest, this, &CFtpConnection::wscData_ConnectionRequest);
  connect(wscData, &Winsock::SendComplete, this, &CFtpConnection::wscData_SendComplete);
  connect(wscData, &Winsock::SendProgress, this, &CFtpConnection::wscData_SendProgress);
  connect(wscData, &Winsock::CloseEvent, this, &CFtpConnection::wscData_Close);
  if (!g_owner) g_owner = this;
}

CFtpConnection::~CFtpConnection() {
  BreakeConnection();
  // Cuts just the links to this object, so other connections on the same sockets keep receiving
  // their signals.
  disconnect(wscControl, nullptr, this, nullptr);
  disconnect(wscData, nullptr, this, nullptr);
  if (g_owner == this) g_owner = nullptr;
  counter_.StopTimer();
}

// ---- errors ----

bool CFtpConnection::ProcessWinsockError(int32_t number, const QString& description) {
  // The text is stored before the lookup, so an unlisted error still leaves its description, while
  // lastError_ keeps its former value.
  lastErrorText_ = description;
  auto it = socketErrorCodes().find(number);
  if (it == socketErrorCodes().end()) return false;
  lastError_ = it.value();
  return true;
}

bool CFtpConnection::ProcessFtpReplyCode(int32_t replyCode) {
  auto it = replyErrors().find(replyCode);
  if (it != replyErrors().end()) {
    lastError_ = it->code;
    if (it->text) lastErrorText_ = QString::fromLatin1(it->text);
    return true;
  }
  return isKnownPositive(replyCode);
}

// Runs a procedure's body under its error handler: a mapped error ends the procedure with its
// result as it stood; any other error goes to the caller with the object-error offset and the
// procedure's name. An error one of our own procedures raised already passes unchanged.
template <class F>
auto CFtpConnection::guarded(const char* procedure, F&& body) -> decltype(body()) {
  using R = decltype(body());
  const QString source = QStringLiteral("CFtpConnection.") + QLatin1String(procedure);
  auto pass = [&](int32_t number, const QString& description) {
    if (ProcessWinsockError(number, description)) return;
    const int64_t n = int64_t(number) + kObjectErrorBase;
    // Only the lower bound needs a test: adding a negative base cannot exceed the upper one. Error
    // numbers below -263144 would fall under the 32-bit minimum, for example -300000, and raise an
    // overflow instead.
    if (n < std::numeric_limits<int32_t>::min()) raiseOverflow(source);
    raise(static_cast<int32_t>(n), description, source);
  };
  try {
    return body();
  } catch (const RunError& e) {
    // Guarded procedures call each other, as Connect calls ProcessUSERCommand. The source prefix
    // shows that an inner one has already added the offset; without this test it would be added
    // again at each level and the name of the procedure that failed would be lost.
    if (e.source().startsWith(QStringLiteral("CFtpConnection."))) throw;
    pass(e.number(), e.description());
  } catch (const std::exception& e) {
    pass(platform::errnum::Generic, QString::fromLocal8Bit(e.what()));
  }
  // After a listed error the result is the empty value of its type, false or 0, which callers read
  // as an ordinary failure.
  if constexpr (!std::is_void_v<R>) return R{};
}

// ---- the command exchange ----

void CFtpConnection::checkArgument(const QString& line) {
  // A line break or NUL would smuggle another command onto the control connection.
  if (line.contains('\r') || line.contains('\n') || line.contains(QChar(0))) raiseInvalidProcedureCall();
}

bool CFtpConnection::sendCommand(const QString& line, bool mask) {
  checkArgument(line);
  // Nothing is removed from controlBuffer_ here, so each command has to consume its own reply; one
  // left behind would be read as the answer to this line.
  wscControl->SendData(line + kCrLf);
  emit ReplyMessage(mask ? QStringLiteral("PASS **********\r\n") : line + kCrLf);
  // The counter is started here but stopped by the caller, once its wait is over.
  counter_.StartTimer();
  return true;
}

bool CFtpConnection::waitFor(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    platform::socket::pumpOnce();
    if (controlOverflow_) {
      controlOverflow_ = false;
      counter_.StopTimer();
      ProcessWinsockError(platform::socket::sockerr::MessageTooBig,
                          "The server's reply is longer than " + QString::number(kControlBufferLimit) + " bytes");
      return false;
    }
    if (dataOverflow_) {
      dataOverflow_ = false;
      counter_.StopTimer();
      ProcessFtpReplyCode(kReplyTransferAborted);
      return false;
    }
    if (counter_.Timeout()) {
      lastError_ = kCodeTimedOut;
      return false;
    }
  }
}

bool CFtpConnection::waitReply(QString& reply) {
  reply.clear();
  if (!waitFor([this] { return completeReply(controlBuffer_) > 0; })) return false;
  const qsizetype n = completeReply(controlBuffer_);
  reply = text(controlBuffer_.left(n));
  // Just the one complete reply is taken out. A second one that came in the same packet, such as
  // 226 right behind 150, stays for the next wait.
  controlBuffer_.remove(0, n);
  return true;
}

bool CFtpConnection::simpleCommand(const char* procedure, const QString& line, int success) {
  return guarded(procedure, [&] {
    sendCommand(line);
    QString reply;
    waitReply(reply);
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    // The wanted code is compared before the error table is asked, because REST and RNFR succeed
    // with 350, which that table lists as an error. Any other reply gives false, even a positive
    // one.
    if (code == success) return true;
    ProcessFtpReplyCode(code);
    return false;
  });
}

int32_t CFtpConnection::ProcessUSERCommand() {
  return guarded("ProcessUSERCommand", [&]() -> int32_t {
    // The defaults are written to the members, so a later Connect on this object uses them again.
    if (userName_.isEmpty()) userName_ = QStringLiteral("anonymous");
    if (password_.isEmpty() && userName_ == QLatin1String("anonymous"))
      password_ = common::Settings::anonymousFtpPassword();
    emitState(FtpState::SendingUser);
    sendCommand("USER " + userName_);
    QString reply;
    waitReply(reply);
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    // 230 means logged in without a password, 331 that PASS must follow. 331 also stands in the
    // error table and so has to be returned before the lookup.
    if (code == 230 || code == 331) return code;
    ProcessFtpReplyCode(code);
    return 0;
  });
}

int32_t CFtpConnection::ProcessPASSCommand() {
  return guarded("ProcessPASSCommand", [&]() -> int32_t {
    sendCommand("PASS " + password_, true);
    QString reply;
    waitReply(reply);  // a multi-line 230 is taken whole, up to its "230 " line
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    if (code != 230) ProcessFtpReplyCode(code);
    return code;
  });
}

bool CFtpConnection::ProcessPWDCommand() {
  return guarded("ProcessPWDCommand", [&] {
    sendCommand("PWD");
    QString reply;
    waitReply(reply);
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    if (code != 257) {
      ProcessFtpReplyCode(code);
      return false;
    }
    // Takes the text between the first two quotes: in 257 "/pub" they are at 4 and 9, which gives
    // /pub. Without two quotes the result is false and the stored directory stays as it was.
    const qsizetype a = reply.indexOf('"');
    const qsizetype b = a < 0 ? -1 : reply.indexOf('"', a + 1);
    if (b < 0) return false;
    currentDirectory_ = reply.mid(a + 1, b - a - 1);
    return true;
  });
}

bool CFtpConnection::ProcessTYPECommand(int32_t mode) {
  return simpleCommand("ProcessTYPECommand", mode == 0 ? "TYPE A" : "TYPE I", 200);
}

bool CFtpConnection::ProcessRESTCommand(int32_t startPoint) {
  return simpleCommand("ProcessRESTCommand", "REST " + QString::number(startPoint), 350);
}

bool CFtpConnection::ProcessQUITCommand() { return simpleCommand("ProcessQUITCommand", "QUIT", 221); }

bool CFtpConnection::ProcessABORCommand() {
  return guarded("ProcessABORCommand", [&] {
    sendCommand("ABOR");
    QString reply;
    waitReply(reply);
    // FTP servers may follow the 426 with a second reply to ABOR itself. Whatever has arrived by
    // now is dropped, so that it is not taken for the answer to the next command.
    controlBuffer_.clear();
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    if (code == 426) return true;
    ProcessFtpReplyCode(code);
    return false;
  });
}

// ---- the control socket ----

void CFtpConnection::wscControl_DataArrival(qint64) {
  if (g_owner != this) return;
  QByteArray bytes;
  try {
    wscControl->GetData(bytes);
  } catch (...) {}
  const QString piece = text(bytes);
  const qsizetype from = controlBuffer_.size();
  controlBuffer_.append(bytes);
  lastServerResponse_ = piece;
  counter_.Reset();
  if (controlBuffer_.size() > kControlBufferLimit) {
    // The waiting command fails with "message too big" (see waitFor).
    controlBuffer_.clear();
    controlOverflow_ = true;
    if (downloading_ || uploading_) {
      wscData->Close();
      dropTransfer();
      localFileOpen_ = false;
    }
    wscControl->Close();
    return;
  }
  // A reply that begins with 426, once its code is whole: the piece may begin or end anywhere
  // in a line, so a "426" inside a line is no abort.
  bool aborted = false;
  for (qsizetype at = qMax<qsizetype>(0, from - 2); at + 3 <= controlBuffer_.size(); ++at) {
    const bool lineStart = at == 0 || (at >= 2 && controlBuffer_[at - 2] == '\r' && controlBuffer_[at - 1] == '\n');
    if (lineStart && controlBuffer_.mid(at, 3) == "426") aborted = true;
  }
  if (aborted) {
    if (downloading_ || uploading_) {
      wscData->Close();
      dropTransfer();
      localFileOpen_ = false;
    }
    wscControl->Close();
    busy_ = false;
  }
  emit ReplyMessage(piece.left(piece.size() - 2) + kCrLf);
}

// ---- members ----

bool CFtpConnection::Connect() {
  controlBuffer_.clear();
  controlOverflow_ = dataOverflow_ = false;
  BusyScope busy(busy_);
  if (ftpServer_.toString().isEmpty()) return false;
  g_owner = this;
  bool logged = false;
  guarded("Connect", [&] {
    wscControl->Close();
    wscControl->setLocalPort(0);
    wscControl->Connect(ftpServer_.toString(), 21);
    counter_.StartTimer();
    const bool up = waitFor([&] {
      const int s = wscControl->State();
      if (s == Winsock::sckConnected) return true;
      if (s == Winsock::sckResolvingHost) emitState(FtpState::ResolvingHost);
      else if (s == Winsock::sckHostResolved) emitState(FtpState::HostResolved);
      return false;
    });
    counter_.StopTimer();
    if (!up) return;
    emitState(FtpState::Connected);
    counter_.StartTimer();
    QString greeting;
    const bool got = waitReply(greeting);
    counter_.StopTimer();
    if (!got) return;
    const int code = GetReplyCode(greeting);
    if (code == 120) lastError_ = kCodeGreeting120;
    if (code == 421) lastError_ = kCodeGreeting421;
    if (code != 220) return;
    const int32_t user = ProcessUSERCommand();
    if (user == 230) logged = true;
    else if (user == 331) logged = ProcessPASSCommand() == 230;
    if (logged) ProcessPWDCommand();
  });
  counter_.StopTimer();
  if (logged) emitState(FtpState::LoggedIn);
  return logged;
}

void CFtpConnection::setTransferMode(int32_t NewValue) {
  BusyScope busy(busy_);
  // The new mode is stored once the server has accepted it with 200, so transferMode_ keeps
  // matching the server.
  if (NewValue != transferMode_ && ProcessTYPECommand(NewValue)) transferMode_ = NewValue;
}

void CFtpConnection::setTimeout(int16_t NewValue) {
  timeout_ = NewValue;
  counter_.setTimeoutValue(NewValue);
}

bool CFtpConnection::SetCurrentDirectory(const QString& strNewDirectory) {
  BusyScope busy(busy_);
  return simpleCommand("ProcessCWDCommand", "CWD " + strNewDirectory, 250);
}

bool CFtpConnection::SetParentAsCurrentDirectory() {
  BusyScope busy(busy_);
  return simpleCommand("ProcessCDUPCommand", "CDUP", 250);
}

bool CFtpConnection::CreateDirectory(const QString& strDirName) {
  BusyScope busy(busy_);
  return simpleCommand("ProcessMKDCommand", "MKD " + strDirName, 257);
}

bool CFtpConnection::RemoveDirectory(const QString& strDirName) {
  BusyScope busy(busy_);
  return simpleCommand("ProcessRMDCommand", "RMD " + strDirName, 250);
}

bool CFtpConnection::DeleteFile(const QString& strFileName) {
  BusyScope busy(busy_);
  return simpleCommand("ProcessDELECommand", "DELE " + strFileName, 250);
}

bool CFtpConnection::RenameFile(const QString& strOldFileName, const QString& strNewFileName) {
  BusyScope busy(busy_);
  // The server holds the old name for the very next command, so nothing may be sent between RNFR
  // and RNTO.
  if (!simpleCommand("ProcessRNFRCommand", "RNFR " + strOldFileName, 350)) return false;
  return simpleCommand("ProcessRNTOCommand", "RNTO " + strNewFileName, 250);
}

QString CFtpConnection::GetCurrentDirectory() {
  BusyScope busy(busy_);
  return ProcessPWDCommand() ? currentDirectory_ : QString();
}

bool CFtpConnection::CloseConnection() {
  BusyScope busy(busy_);
  if (downloading_ || uploading_) {
    lastError_ = kCodeTransferInProgress;
    lastErrorText_ = QStringLiteral("Can't close control connection. Transfer in progress.");
    return false;
  }
  const bool r = ProcessQUITCommand();
  // Both sockets are closed whatever the answer to QUIT was; the result tells just whether the
  // server replied 221.
  wscData->Close();
  wscControl->Close();
  return r;
}

bool CFtpConnection::CancelTransfer() {
  BusyScope busy(busy_);
  const bool r = ProcessABORCommand();
  // The 426 handler may have ended the transfer already during the wait for ABOR, in which case
  // this returns at once.
  dropTransfer();
  localFileOpen_ = false;
  counter_.StopTimer();
  return r;
}

// Ends everything locally without sending a command, so it needs no answer from the server.
// Replies still in controlBuffer_ stay there until Connect clears them.
void CFtpConnection::BreakeConnection() {
  wscData->Close();
  wscControl->Close();
  dropTransfer();
  localFileOpen_ = false;
  busy_ = false;
  counter_.StopTimer();
}

bool CFtpConnection::AskWaitOnTimeout() {
  const QString question = QStringLiteral(
      "A time-out occurred while communicating with the server.The server took too long to respond.\r\n\r\n"
      "Would you like to wait for server response?");
  if (platform::ui().msg(question, "Time out", platform::MsgIcon::Question, platform::MsgButtons::YesNo) !=
      platform::MsgResult::Yes)
    return false;
  counter_.Reset();
  counter_.StartTimer();
  return true;
}

// ---- data connections ----

bool CFtpConnection::openDataConnection() {
  g_owner = this;
  dataOverflow_ = false;  // a cut of an earlier data connection is no failure of this one
  return passiveMode_ ? ProcessPASVCommand() : ProcessPORTCommand();
}

bool CFtpConnection::ProcessPASVCommand() {
  return guarded("ProcessPASVCommand", [&] {
    emitState(FtpState::PreparingData);
    sendCommand("PASV");
    QString reply;
    waitReply(reply);
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    if (code == 227) return MakePassiveDataConnection(reply);
    ProcessFtpReplyCode(code);
    return false;
  });
}

qsizetype CFtpConnection::CompleteReplyLength(const QByteArray& buf) { return completeReply(buf); }

// Reads the port from the brackets of a 227 reply: (h1,h2,h3,h4,19,137) gives 19 * 256 + 137 =
// 5001. Missing brackets or fewer than six fields raise an invalid procedure call, a field that is
// no number a type mismatch. With more than six fields the last one is the low byte.
int32_t CFtpConnection::PassivePort(const QString& reply) {
  const qsizetype open = reply.indexOf('(');
  const qsizetype close = reply.indexOf(')');
  if (open < 0 || close < open) raiseInvalidProcedureCall();
  const QStringList f = reply.mid(open + 1, close - open - 1).split(',');
  if (f.size() < 6) raiseInvalidProcedureCall();
  // The host fields must be numbers, but their values are not used.
  for (int i = 0; i < 4; ++i) wholeNumber(f[i]);
  // Whole-number arithmetic overflows as the system's does, with error 6.
  const int64_t port = int64_t{wholeNumber(f[4])} * 256 + wholeNumber(f.last());
  if (port < std::numeric_limits<int32_t>::min() || port > std::numeric_limits<int32_t>::max()) raiseOverflow();
  return static_cast<int32_t>(port);
}

bool CFtpConnection::MakePassiveDataConnection(const QString& reply) {
  return guarded("MakePassiveDataConnection", [&] {
    const int32_t port = PassivePort(reply);
    // The data connection goes to the server we already talk to, whatever host the reply names.
    const QString host = wscControl->RemoteHostIP();
    wscData->Close();
    // Active mode leaves a fixed local port on this same socket; 0 lets the system choose one
    // again.
    wscData->setLocalPort(0);
    wscData->Connect(host, port);
    counter_.StartTimer();
    const bool up = waitFor([&] { return wscData->State() == Winsock::sckConnected; });
    if (up) {
      emitState(FtpState::DataReady);
      emit ReplyMessage("Connecting to: " + host + ":" + QString::number(port) + kCrLf);
    }
    counter_.StopTimer();
    return up;
  });
}

// Counts up from 1100 and does not start over. After 32767 it raises an overflow, which is also
// what ends the search in ProcessPORTCommand when no port can be opened.
int16_t CFtpConnection::GetNextLocalPort() {
  if (nextLocalPort_ == 0) nextLocalPort_ = 1100;
  else if (nextLocalPort_ == std::numeric_limits<int16_t>::max()) raiseOverflow();
  else ++nextLocalPort_;
  return nextLocalPort_;
}

bool CFtpConnection::ProcessPORTCommand() {
  return guarded("ProcessPORTCommand", [&] {
    emitState(FtpState::PreparingData);
    int16_t port = 0;
    for (;;) {
      port = GetNextLocalPort();
      if (wscData->State() != Winsock::sckClosed) wscData->Close();
      wscData->setLocalPort(port);
      try {
        wscData->Listen();
        break;
      } catch (const RunError&) {}
    }
    QString ip = wscControl->LocalIP();
    ip.replace('.', ',');
    sendCommand("PORT " + ip + "," + QString::number(port / 256) + "," + QString::number(port % 256));
    QString reply;
    waitReply(reply);
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    if (code == 200) {
      emitState(FtpState::DataReady);
      return true;
    }
    ProcessFtpReplyCode(code);
    return false;
  });
}

void CFtpConnection::wscData_ConnectionRequest(qintptr requestID) {
  if (g_owner != this) return;
  try {
    // Only the server we talk to may open the data connection; others are turned away.
    if (wscData->RemoteHostIP() != wscControl->RemoteHostIP()) return;
    if (wscData->State() != Winsock::sckClosed) wscData->Close();
    wscData->Accept(requestID);
  } catch (...) {}
}

void CFtpConnection::wscData_DataArrival(qint64 bytesTotal) {
  if (g_owner != this || bytesTotal <= 0) return;
  QByteArray bytes;
  try {
    wscData->GetData(bytes);
  } catch (...) {}
  if (downloading_ && !uploading_) {
    try {
      prepareDownloadFile();
      if (localFile_.write(bytes) == bytes.size()) {
        downloadBytes_ += static_cast<int32_t>(bytes.size());
        emit DownloadProgress(downloadBytes_);
      }
    } catch (...) {}
  } else if (!dataBuffer_.append(bytes)) {
    // Past the limit the data connection is cut and the waiting operation fails as over a
    // broken data connection (see waitFor).
    wscData->Close();
    dropTransfer();
    localFileOpen_ = false;
    dataOverflow_ = true;
  }
  counter_.Reset();
}

// The server has ended the data connection: once its data is taken, end ours too. Some servers
// wait for that before they send the final reply of a listing or download.
void CFtpConnection::wscData_Close() {
  if (g_owner != this || uploading_) return;
  try {
    if (wscData->BytesReceived() > 0) wscData_DataArrival(wscData->BytesReceived());
    wscData->Close();
  } catch (...) {}
}

void CFtpConnection::wscData_SendComplete() {
  if (g_owner != this) return;
  if (uploading_) {
    try {
      // Each completed send triggers the next block. The start point no longer matters, because
      // localFileOpen_ is set and the file keeps its own position.
      UploadData(0);
    } catch (...) {
      // No operation to return to: the upload ends as failed and STOR's wait runs out.
      uploading_ = false;
      localFileOpen_ = false;
    }
  }
  counter_.Reset();
}

void CFtpConnection::wscData_SendProgress(qint64 bytesSent, qint64) {
  if (g_owner != this) return;
  uploadBytes_ += static_cast<int32_t>(bytesSent);
  emit UploadProgress(uploadBytes_);
}

bool CFtpConnection::waitDataClosed() {
  return waitFor([&] {
    const int s = wscData->State();
    return s == Winsock::sckClosed || s == Winsock::sckClosing;
  });
}

// The upload's waits run inside STOR's wait: they must leave its counter running.
bool CFtpConnection::waitDataConnected() {
  const bool outer = counter_.running();
  if (!outer) counter_.StartTimer();
  const bool up = waitFor([&] { return wscData->State() == Winsock::sckConnected; });
  // The failed wait may have stopped the counter, as waitFor does on an oversized reply. The
  // surrounding wait for STOR still depends on it, so it is started again.
  if (outer && !up) counter_.StartTimer();
  if (!outer) counter_.StopTimer();
  return up;
}

// Ends the transfer in progress, if any: local file, listing text, counts and marks.
void CFtpConnection::dropTransfer() {
  // localFileOpen_ is not touched here, so callers clear it themselves. Left set, it would make
  // the next download skip opening its file and the next upload skip its first block.
  if (!downloading_ && !uploading_) return;
  closeLocalFile();
  dataBuffer_.clear();
  downloadBytes_ = uploadBytes_ = 0;
  downloading_ = uploading_ = false;
}

void CFtpConnection::closeLocalFile() {
  if (localFile_.isOpen()) localFile_.close();
}

// Runs once per download, on the preliminary reply or the first data, whichever comes first.
void CFtpConnection::prepareDownloadFile() {
  if (localFileOpen_) return;
  closeLocalFile();
  localFile_.setFileName(localFilePath_);
  // Opening for writing alone would make QFile truncate the file and lose the part a resumed
  // download builds on. With a start point of 1000, bytes 0 to 999 are kept and writing goes on at
  // 1000; without one the file is emptied.
  if (!localFile_.open(QIODevice::ReadWrite)) raise(platform::errnum::PathFileAccess, "Path/File access error");
  if (downloadStart_ <= 0) localFile_.resize(0);
  else localFile_.seek(downloadStart_);
  localFileOpen_ = true;
  downloadBytes_ = 0;
}

bool CFtpConnection::LocalFileExists(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() && !fi.isDir();
}

bool CFtpConnection::transferCommand(const char* procedure, const QString& line,
                                     const std::function<void()>& onPreliminary, bool download) {
  return guarded(procedure, [&] {
    // Emptied before the command goes out, because listing data may arrive before the first reply
    // does.
    dataBuffer_.clear();
    sendCommand(line);
    QString reply;
    for (;;) {
      // Data handlers run inside this wait and do the actual transfer. A download also stops
      // waiting when a handler has cleared its mark; if no complete reply is there by then,
      // whatever is buffered is taken as the reply.
      const bool got = waitFor([&] { return completeReply(controlBuffer_) > 0 || (download && !downloading_); });
      if (!got) break;
      const qsizetype n = completeReply(controlBuffer_);
      if (n == 0) {
        reply = text(std::exchange(controlBuffer_, {}));
        break;
      }
      reply = text(controlBuffer_.left(n));
      controlBuffer_.remove(0, n);
      const int code = GetReplyCode(reply);
      if (code != 125 && code != 150) break;
      // Forgets the 125 or 150, so that a time-out in the next round ends with code 0 and not with
      // the preliminary code.
      reply.clear();
      if (onPreliminary) onPreliminary();
    }
    counter_.StopTimer();
    const int code = GetReplyCode(reply);
    if (code == 226 || code == 250) return true;
    ProcessFtpReplyCode(code);
    return false;
  });
}

bool CFtpConnection::ProcessLISTCommand() { return transferCommand("ProcessLISTCommand", "LIST", {}, false); }

bool CFtpConnection::ProcessRETRCommand(const QString& fileName, int32_t) {
  return transferCommand(
      "ProcessRETRCommand", "RETR " + fileName,
      [&] {
        prepareDownloadFile();
        emitState(FtpState::TransferStarting);
      },
      true);
}

bool CFtpConnection::ProcessSTORCommand(const QString& localPath, const QString& remoteName, int32_t startPoint) {
  return transferCommand(
      "ProcessSTORCommand", "STOR " + remoteName,
      [&] {
        emitState(FtpState::TransferStarting);
        localFilePath_ = localPath;
        UploadData(startPoint);
      },
      false);
}

bool CFtpConnection::DownloadFile(const QString& strFileName, const QString& strLocalFileName, int32_t vTransferMode,
                                  int32_t lStartPoint) {
  BusyScope busy(busy_);
  if (!ProcessTYPECommand(vTransferMode)) return false;
  transferMode_ = vTransferMode;
  if (!openDataConnection()) return false;
  if (lStartPoint > 0 && !ProcessRESTCommand(lStartPoint)) return false;
  downloading_ = true;
  localFilePath_ = strLocalFileName;
  downloadStart_ = lStartPoint;
  if (!ProcessRETRCommand(strFileName, lStartPoint)) {
    downloading_ = false;
    closeLocalFile();
    localFileOpen_ = false;
    return false;
  }
  // A server that sends no preliminary reply for an empty file still leaves a correct file.
  if (downloading_) prepareDownloadFile();
  counter_.StartTimer();
  if (!waitDataClosed()) {
    counter_.StopTimer();
    return false;
  }
  emitState(FtpState::TransferEnded);
  closeLocalFile();
  localFileOpen_ = downloading_ = false;
  downloadBytes_ = 0;
  bool ok = true;
  if (lastServerResponse_.startsWith(QLatin1String("426"))) {
    ProcessFtpReplyCode(426);
    ok = false;
  }
  counter_.StopTimer();
  return ok;
}

bool CFtpConnection::UploadFile(const QString& strLocalFileName, const QString& strRemoteFileName,
                                int32_t vTransferMode, int32_t lStartPoint) {
  BusyScope busy(busy_);
  if (vTransferMode != transferMode_) {
    if (!ProcessTYPECommand(vTransferMode)) return false;
    transferMode_ = vTransferMode;
  }
  if (!openDataConnection()) return false;
  // REST is sent for a start point of 0 too, so even a plain upload needs a server that answers it
  // with 350.
  if (!ProcessRESTCommand(lStartPoint)) return false;
  localFilePath_ = strLocalFileName;
  uploading_ = true;
  if (!ProcessSTORCommand(strLocalFileName, strRemoteFileName, lStartPoint)) {
    // A refused STOR leaves no transfer behind (a later download would otherwise be taken
    // for listing text).
    if (uploading_) {
      closeLocalFile();
      uploading_ = localFileOpen_ = false;
      uploadBytes_ = 0;
    }
    return false;
  }
  counter_.StartTimer();
  // The server has already confirmed the upload with 226 or 250, so a time-out here just leaves
  // out the TransferEnded state and the result stays true.
  if (waitDataClosed()) emitState(FtpState::TransferEnded);
  counter_.StopTimer();
  return true;
}

// Sends one block per call, the first from STOR and the others on SendComplete. With 10000 bytes
// there are 2 whole blocks of 4097 and a remainder of 1806: the first call sends block 1, the
// second block 2, the third the remainder, and the fourth, finding nextBlock_ at 0, finishes. With
// 3000 bytes the first call sends the remainder and the second finishes.
void CFtpConnection::UploadData(int32_t startPoint) {
  guarded("UploadData", [&] {
    try {
      auto readBytes = [&](qint64 n) { return localFile_.read(n); };
      auto finish = [&] {
        // Closing the data connection is what tells the server that the file is complete. It
        // happens after the last send has been reported, and the final reply to STOR follows it.
        wscData->Close();
        closeLocalFile();
        emitState(FtpState::TransferEnded);
        uploadBytes_ = wholeBlocks_ = 0;
        remainder_ = 0;
        nextBlock_ = 0;
        localFileOpen_ = uploading_ = false;
      };
      if (!localFileOpen_) {
        localFileOpen_ = true;
        if (!LocalFileExists(localFilePath_)) raise(platform::errnum::FileNotFound, "File not found");
        closeLocalFile();
        localFile_.setFileName(localFilePath_);
        if (!localFile_.open(QIODevice::ReadOnly)) raise(platform::errnum::PathFileAccess, "Path/File access error");
        const qint64 length = localFile_.size();
        // Counts and positions are 32-bit, so files above 2147483647 bytes are refused before
        // anything is sent.
        if (length > std::numeric_limits<int32_t>::max()) raiseOverflow();
        if (startPoint > 0) {
          localFile_.seek(startPoint);
          // Upload progress therefore includes the part skipped by a resume, while a download
          // counts from 0.
          uploadBytes_ = startPoint;
        }
        // Resuming a file of 10000 bytes at 6000 leaves 4000 to send: no whole block and a
        // remainder of 4000.
        const int32_t toSend = static_cast<int32_t>(startPoint < 1 ? length : length - startPoint);
        wholeBlocks_ = toSend > 0 ? toSend / kBlockSize : 0;
        remainder_ = static_cast<int16_t>(toSend > 0 ? toSend % kBlockSize : 0);
        nextBlock_ = 0;
        // An empty file, or a start point at or past the end, sends no block, so no SendComplete
        // would come to finish the upload.
        if (toSend <= 0) return finish();
        QByteArray block;
        if (wholeBlocks_ >= 1) {
          block = readBytes(kBlockSize);
          nextBlock_ = 1;
        } else {
          block = readBytes(remainder_);
        }
        // In active mode the server may connect only after its preliminary reply, so the socket
        // can still be unconnected here. If the connection does not come up, nothing is sent and
        // STOR fails through its own wait.
        if (!waitDataConnected()) return;
        wscData->SendData(block);
        return;
      }
      if (nextBlock_ > 0 && nextBlock_ < wholeBlocks_) {
        ++nextBlock_;
        wscData->SendData(readBytes(kBlockSize));
        return;
      }
      if (nextBlock_ != 0) {
        nextBlock_ = 0;
        if (remainder_ > 0) {
          const QByteArray block = readBytes(remainder_);
          if (!waitDataConnected()) return;
          wscData->SendData(block);
          return;
        }
      }
      finish();
    } catch (...) {
      // The file is closed before guarded judges the error, so that it does not stay open when a
      // listed error ends the procedure quietly.
      closeLocalFile();
      throw;
    }
  });
}

bool CFtpConnection::EnumFiles(std::shared_ptr<CFtpFiles>& oFiles) {
  BusyScope busy(busy_);
  if (!openDataConnection()) return false;
  emitState(FtpState::SendingList);
  if (!ProcessLISTCommand()) return false;
  counter_.StartTimer();
  // After a time-out a listing the server has confirmed with 226 is taken all the same.
  const bool closed = waitDataClosed();
  const bool taken = closed || (lastError_ == kCodeTimedOut && replyCodeOrZero(lastServerResponse_) == 226);
  if (taken) {
    oFiles = dataBuffer_.takeListing();
    emitState(FtpState::ListingParsed);
  }
  counter_.StopTimer();
  return taken;
}
