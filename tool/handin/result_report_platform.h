#pragma once
// The result report of the platform layout: /InteractData/Xmlresult2.aspx, built from the
// candidate database unpacked at tmp/question.mdb, and the stamp of the exam row in the live
// platform database.
#include "tool/handin/report_common.h"

#include <QString>

#include <cstdint>

namespace platform::db {
class Connection;
}

namespace handin {

// Reports the candidate's newest unfinished exam of the unpacked database, then stamps that
// candidate's row of that exam in redu/test1/question.mdb: `exm_datetime` always, `exm_uploaded`
// = 1 on success. "" when the server accepted the report; else "Web地址错误", "提交信息时出错："
// + the post's error or the reply's `error` text, or "服务器WEB地址不正确，请核实服务器地址！"
// (also shown in a box). Without such an exam nothing is posted or stamped and the result is
// "备份文件中找不到该考生的数据". uploadType is not used.
QString PostExamResultXml2(const ReportContext& window, int16_t uploadType);

// The question rows of the candidate's exam, eleven fields joined by "^^", rows joined by "||",
// trimmed, with "&nbsp;" as "▲▼" and < > as &lt; &gt;.
QString QstInfoList(platform::db::Connection& db, const QString& stuNo, const QString& exmNo, const QString& examType);

// stu_pnt: 0 without result rows; points scored in percent of the total, to one decimal
// (ties to even); the points scored themselves when the total is 0.
float ScorePercentage(int resultRows, double scored, double total);

}  // namespace handin
