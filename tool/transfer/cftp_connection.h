#pragma once
// The FTP client: one control connection to port 21 of `FtpServer` and one data connection at a
// time, in passive or active mode. Every member runs to its end, pumping events while it waits,
// and reports success as a Boolean; `FtpGetLastError` and `GetFtpErrorDescription` tell why not.
// All connections of the process share the two socket controls of `frmWinsock`.
#include "tool/transfer/cftp_files.h"
#include "tool/transfer/ctimeout.h"
#include "tool/transfer/ftp_data_buffer.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::socket {
class Winsock;
}

class CFtpConnection : public QObject {
  Q_OBJECT
public:
  // The values StateChanged carries.
  enum class FtpState : int32_t {
    ResolvingHost = 0,     // each pass of the connect wait while the host name is resolved
    HostResolved = 1,      // each pass while the resolved host is still connecting
    Connected = 2,         // the control connection is up
    SendingUser = 3,       // USER is about to be sent
    LoggedIn = 4,          // Connect ends logged in
    PreparingData = 5,     // PASV or PORT is about to be sent
    DataReady = 6,         // the data connection is up (passive) or PORT was accepted (active)
    SendingList = 7,       // LIST is about to be sent
    ListingParsed = 8,     // the listing has become entries
    TransferStarting = 9,  // each preliminary reply to RETR or STOR
    TransferEnded = 10,    // the data connection of a transfer is done
  };

  CFtpConnection();
  ~CFtpConnection() override;

  int32_t FtpGetLastError() const { return lastError_; }
  QString CurrentDirectory() const { return currentDirectory_; }
  QString GetLastServerResponse() const { return lastServerResponse_; }
  int32_t TransferMode() const { return transferMode_; }
  void setTransferMode(int32_t NewValue);
  bool PassiveMode() const { return passiveMode_; }
  void setPassiveMode(bool NewValue) { passiveMode_ = NewValue; }
  bool EnumFiles(std::shared_ptr<CFtpFiles>& oFiles);
  bool SetCurrentDirectory(const QString& strNewDirectory);
  QVariant FtpServer() const { return ftpServer_; }
  void setFtpServer(const QVariant& NewValue) { ftpServer_ = NewValue; }
  QString Password() const { return password_; }
  void setPassword(const QString& NewValue) { password_ = NewValue; }
  QString UserName() const { return userName_; }
  void setUserName(const QString& NewValue) { userName_ = NewValue; }
  bool Connect();
  bool RenameFile(const QString& strOldFileName, const QString& strNewFileName);
  bool DeleteFile(const QString& strFileName);
  bool RemoveDirectory(const QString& strDirName);
  bool CreateDirectory(const QString& strDirName);
  bool DownloadFile(const QString& strFileName, const QString& strLocalFileName, int32_t vTransferMode,
                    int32_t lStartPoint);
  void BreakeConnection();
  bool UploadFile(const QString& strLocalFileName, const QString& strRemoteFileName, int32_t vTransferMode,
                  int32_t lStartPoint);
  void setTimeout(int16_t NewValue);
  int16_t Timeout() const { return timeout_; }
  bool Busy() const { return busy_; }
  QString GetCurrentDirectory();
  bool CancelTransfer();
  bool SetParentAsCurrentDirectory();
  QString GetFtpErrorDescription() const { return lastErrorText_; }
  bool CloseConnection();

  // The listing text of a LIST reply as entries (never fails).
  static std::shared_ptr<CFtpFiles> ParseListing(const QString& listing);
  // A Unix listing date: day, month ("Jan".."Dec" or a number), year or time of day.
  static QDateTime GetListingDate(const QString& day, const QString& month, const QString& yearOrTime);
  // The control connection's framing: the byte length of the complete reply at the start of
  // buf, 0 while it is incomplete.
  static qsizetype CompleteReplyLength(const QByteArray& buf);
  // The data port a 227 reply names: raises 5 without six numbers in brackets, 13 for a field
  // that is not a number.
  static int32_t PassivePort(const QString& reply);

signals:
  void StateChanged(int32_t State);
  void DownloadProgress(int32_t lBytes);
  void UploadProgress(int32_t lBytes);
  void ReplyMessage(const QString& sMessage);

private:
  bool ProcessWinsockError(int32_t number, const QString& description);
  bool ProcessFtpReplyCode(int32_t replyCode);
  template <class F>
  auto guarded(const char* procedure, F&& body) -> decltype(body());

  // One command: send the line, wait for its reply (the whole text of one complete reply).
  bool sendCommand(const QString& line, bool mask = false);
  bool waitReply(QString& reply);
  bool waitFor(const std::function<bool()>& done);
  bool simpleCommand(const char* procedure, const QString& line, int success);
  static void checkArgument(const QString& argument);

  int32_t ProcessUSERCommand();
  int32_t ProcessPASSCommand();
  bool ProcessPWDCommand();
  bool ProcessTYPECommand(int32_t mode);
  bool ProcessRESTCommand(int32_t startPoint);
  bool ProcessQUITCommand();
  bool ProcessABORCommand();
  bool ProcessPASVCommand();
  bool MakePassiveDataConnection(const QString& reply);
  bool ProcessPORTCommand();
  int16_t GetNextLocalPort();
  bool ProcessLISTCommand();
  bool ProcessRETRCommand(const QString& fileName, int32_t startPoint);
  bool ProcessSTORCommand(const QString& localPath, const QString& remoteName, int32_t startPoint);
  bool transferCommand(const char* procedure, const QString& line, const std::function<void()>& onPreliminary,
                       bool download);
  void UploadData(int32_t startPoint);
  static bool LocalFileExists(const QString& path);
  bool openDataConnection();
  void prepareDownloadFile();
  void closeLocalFile();
  void dropTransfer();
  bool waitDataClosed();
  bool waitDataConnected();
  void emitState(FtpState s) { emit StateChanged(static_cast<int32_t>(s)); }

  // Socket events.
  void wscControl_DataArrival(qint64 bytesTotal);
  void wscData_DataArrival(qint64 bytesTotal);
  void wscData_ConnectionRequest(qintptr requestID);
  void wscData_SendComplete();
  void wscData_SendProgress(qint64 bytesSent, qint64 bytesRemaining);
  void wscData_Close();

  bool AskWaitOnTimeout();

  platform::socket::Winsock* wscControl;
  platform::socket::Winsock* wscData;
  QString userName_, password_;
  QVariant ftpServer_;
  QString currentDirectory_;
  bool passiveMode_ = false;
  bool busy_ = false;
  int16_t timeout_ = 0;
  int32_t transferMode_ = 0;
  int32_t lastError_ = 0;
  QString lastErrorText_;
  QByteArray controlBuffer_;  // undecoded, so that a reply split inside a character survives
  transfer::FtpDataBuffer dataBuffer_;
  bool controlOverflow_ = false;  // the control buffer passed its limit; the socket is closed
  bool dataOverflow_ = false;     // the data buffer passed its limit; the data socket is closed
  QString localFilePath_;
  QFile localFile_;
  bool downloading_ = false;
  int32_t downloadBytes_ = 0;
  int32_t downloadStart_ = 0;
  bool uploading_ = false;
  int32_t uploadBytes_ = 0;
  bool localFileOpen_ = false;
  QString lastServerResponse_;
  CTimeout counter_;
  int16_t nextLocalPort_ = 0;
  int32_t wholeBlocks_ = 0, nextBlock_ = 0;
  int16_t remainder_ = 0;
};
