#pragma once
// The hand-in result report of the item layout: /InteractData/XmlResultByHard.aspx, built from
// the candidate database unpacked at tmp/question.mdb. Nothing here writes to a database.
#include "tool/handin/report_common.h"

#include <QString>

#include <cstdint>

namespace platform::db {
class Connection;
}

namespace handin {

// Asks "真的要对考生[<stu_no>]进行手动交卷吗?", builds and posts the report. "" when the server
// accepted it; else "备份文件中找不到该考生的数据", "NoUp" (the answer No), "Web地址错误",
// "提交信息时出错：" + the post's error, "服务器WEB地址不正确，请核实服务器地址！" or the text of
// the reply's `error` element. Nothing is posted in the first three cases.
QString PostHandInResultXml(const ReportContext& window, int16_t uploadType);

// Zero-score code ("0" none, "1" objective band, "2" operation band, "3" both all zero), "||",
// and the judging-error list "评分过程报错N个：[q],[q]," ("" without judging errors). Errors
// reach the caller.
QString GetZeroScoreSummary(const QString& stuNo, const QString& exmNo);

// |first pass - second pass| in whole percent of the full points. 0 when a sum is NULL; error
// 11 when the full points add up to 0, 6 when the result does not fit.
int16_t GetJudgePassDiffPercent(const QString& stuNo, const QString& exmNo);

// ' < > " escaped, "&nbsp;" turned into a blank; "&" left as it is.
QString XmlEscapeText(const QString& text);

// One entry per answer row of the candidate's exam that has its question, in ascending
// rst_id: qst_no◢◣◢◣rst_asw◢◣exm_pnt◢◣rst_pnt, the entries joined by "◆■◆".
QString AnswerRowList(platform::db::Connection& db, const QString& stuNo, const QString& exmNo);

// exm_pnt2: the point scaled to the exam's point type, or the point itself when the type is
// empty, no number or 100. Error 6 for a type outside the 16-bit range.
QString ReportPointText(float point, const QString& pointType, int16_t pointLen);

}  // namespace handin
