// The operations of the main window's OK button and its regeneration link. Each subsystem
// plugs its feature in here; until it does, the member does nothing.
#include "tool/app/frmbfhf.h"

#include "tool/handin/manual_handin.h"
#include "tool/transfer/cftp_connection.h"
#include "tool/workstation/workstation_list.h"

void Frmbfhf::ChangeCandidateWorkstation() {}
void Frmbfhf::BackupCandidateData(QString) {}
void Frmbfhf::RestoreCandidateData(QString) {}
void Frmbfhf::HandInCandidateFile(QString handInFile) { handin::HandInCandidateFile(state, handInFile); }
void Frmbfhf::GenerateAnswerMaterial(QString, QString) {}
void Frmbfhf::BuildSecondJudgeFile(QString) {}

void Frmbfhf::Command4_Click() {
  if (isBusy()) return;
}

void Frmbfhf::Label7_Click() {
  if (isBusy()) return;
  BusyScope busy(*this);  // the regeneration judges, and judging pumps events
}

QString Frmbfhf::UploadByBrowser(const QString& address, const QByteArray& postData, const QString& boundary) {
  Wait(1, "Upload To " + address);
  return workstation::UploadByBrowser(address, postData, boundary);
}

// Kept for its callers' sake: it neither waits nor uses its arguments.
void Frmbfhf::Wait(int, const QString&) {}

bool Frmbfhf::PostCheckTestQx(const QString& stuNo, const QString& examNo, const QString& testId) {
  return workstation::PostCheckTestQx(gcWeb, stuNo, examNo, testId);
}
