#pragma once
// The workstations a candidate may move to, as the server offers them, and this workstation's
// own number. The window writes the result into `upWsNow` and `comWsNew`.
#include <QString>
#include <QStringList>

namespace workstation {

inline const char16_t kNoList[] = u"请到服务器端网页进行换机操作";
inline const char16_t kNoneFree[] = u"无可用考试机";
inline const char16_t kPrompt[] = u"请选择要换到的考试机号";

struct WorkstationList {
  bool setWsNow = false;  // upWsNow gets wsNow
  QString wsNow;
  bool fill = false;  // comWsNew is refilled with items, item 0 selected
  QStringList items;
  bool enabled = false;
};

// The items the list reply offers: the prompt and the numbers of `allwsno`, else a notice;
// enabled tells whether the box may be used.
QStringList OfferedWorkstations(const QString& reply, bool* enabled);

// stuNo: the text of upStuBakNo. gcWeb receives the server address before a post.
WorkstationList LoadWorkstationList(const QString& stuNo, QString& gcWeb);

// Posts StuNo, ExamNo and lnTestId to the check page; the reply's error is read and the result
// is False whatever it holds.
bool PostCheckTestQx(const QString& gcWeb, const QString& stuNo, const QString& examNo, const QString& testId);

// Posts the data as a multipart body with the given boundary and returns the reply body ("" on
// failure).
QString UploadByBrowser(const QString& address, const QByteArray& postData, const QString& boundary);

}  // namespace workstation
