#pragma once
// The FTP client: one control connection to port 21 of `FtpServer` and one data connection at a
// time, in passive or active mode. Every member runs to its end, pumping events while it waits,
// and reports success as a Boolean; `FtpGetLastError` and `GetFtpErrorDescription` tell why not.
// All connections of the process share the two socket controls of `frmWinsock`.
#include "tool/transfer/cftp_files.h"
#include "tool/transfer/ctimeout.h"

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
  CFtpConnection();
  ~CFtpConnection() override;

  int32_t FtpGetLastError() const { return m_lLastError; }
  QString CurrentDirectory() const { return m_strCurrentDirectory; }
  QString GetLastServerResponse() const { return m_strLastServerResponse; }
  int32_t TransferMode() const { return m_lTransferMode; }
  void setTransferMode(int32_t NewValue);
  bool PassiveMode() const { return m_bPassiveMode; }
  void setPassiveMode(bool NewValue) { m_bPassiveMode = NewValue; }
  bool EnumFiles(std::shared_ptr<CFtpFiles>& oFiles);
  bool SetCurrentDirectory(const QString& strNewDirectory);
  QVariant FtpServer() const { return m_vFtpServer; }
  void setFtpServer(const QVariant& NewValue) { m_vFtpServer = NewValue; }
  QString Password() const { return m_strPassword; }
  void setPassword(const QString& NewValue) { m_strPassword = NewValue; }
  QString UserName() const { return m_strUserName; }
  void setUserName(const QString& NewValue) { m_strUserName = NewValue; }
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
  int16_t Timeout() const { return m_intTimeout; }
  bool Busy() const { return m_bBusy; }
  QString GetCurrentDirectory();
  bool CancelTransfer();
  bool SetParentAsCurrentDirectory();
  QString GetFtpErrorDescription() const { return m_strLastErrorText; }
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
  void emitState(int32_t s) { emit StateChanged(s); }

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
  QString m_strUserName, m_strPassword;
  QVariant m_vFtpServer;
  QString m_strCurrentDirectory;
  bool m_bPassiveMode = false;
  bool m_bBusy = false;
  int16_t m_intTimeout = 0;
  int32_t m_lTransferMode = 0;
  int32_t m_lLastError = 0;
  QString m_strLastErrorText;
  QByteArray m_strControlBuffer;  // undecoded, so that a reply split inside a character survives
  QByteArray m_strDataBuffer;
  bool m_bControlOverflow = false;  // the control buffer passed its limit; the socket is closed
  QString m_strLocalFilePath;
  QFile m_LocalFile;
  bool m_bDownloading = false;
  int32_t m_lDownloadBytes = 0;
  int32_t m_lDownloadStart = 0;
  bool m_bUploading = false;
  int32_t m_lUploadBytes = 0;
  bool m_bLocalFileOpen = false;
  QString m_strLastServerResponse;
  CTimeout m_objTimeOut;
  int16_t m_intNextLocalPort = 0;
  int32_t m_lWholeBlocks = 0, m_lNextBlock = 0;
  int16_t m_intRemainder = 0;
};
