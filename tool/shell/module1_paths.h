#pragma once
// Folder and file names of the two installation layouts and the connection texts of the
// candidate databases. Values are asked of client.ini at every call (through the INI cache, which
// rereads a file that changed).
#include "common/db_schema.h"

#include <QString>

namespace Module1 {

QString ClientIniPath();  // client.ini of the application folder

QString GetItemId();  // item_id of client.ini, "DAVU" when empty, missing or not a plain name
QString GetProId();   // proid of client.ini, "" when missing

// Mode "0": the answer folder root; "1": the same followed by "/"; any other mode: "".
QString GetCzktRoot(const QString& mode);

// The installation's layout, asked anew at every call: Platform when the application folder
// holds a folder `redu`, else Item. The one place that tells the layouts apart.
common::schema::Layout CurrentLayout();
inline bool IsPlatformLayout() { return CurrentLayout() == common::schema::Layout::Platform; }

QString GetQuestionDbConnStr(const QString& path);      // redu/test1/question.mdb
QString GetItemQuestionDbConnStr(const QString& path);  // ITEM/test2/question.mdb
QString GetFileDataDbConnStr(const QString& path);      // ITEM/test2/Filedata.dat
QString GetTmpQuestionDbConnStr(const QString& path);   // tmp/question.mdb

QString GetQuestionDbPath();      // redu/test1/question.mdb, plain path
QString GetItemQuestionDbPath();  // ITEM/test2/question.mdb, plain path

}  // namespace Module1
