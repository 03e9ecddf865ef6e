// The operations of the main window's OK button and its regeneration link: each member hands
// the window's values to the feature that does the work.
#include "tool/app/frmbfhf.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "tool/app/app_lifetime.h"
#include "tool/app/frm_bak_des.h"
#include "tool/backup/candidate_backup.h"
#include "tool/backup/candidate_restore.h"
#include "tool/handin/manual_handin.h"
#include "tool/handin/regenerate.h"
#include "tool/handin/second_judging.h"
#include "tool/transfer/cftp_connection.h"
#include "tool/workstation/answer_material.h"
#include "tool/workstation/cloud_change.h"
#include "tool/workstation/workstation_list.h"

void Frmbfhf::ChangeCandidateWorkstation() {
  workstation::ChangeCandidateWorkstation(upStuBakNo->text(), upWsNow->text(), comWsNew->currentText(), gcWeb);
}
void Frmbfhf::BackupCandidateData(QString outputFolder) { backup::BackupCandidateData(txtStuNo->text(), outputFolder); }
void Frmbfhf::RestoreCandidateData(QString backupFile) { backup::RestoreCandidateData(backupFile, gcstrStuNo); }
void Frmbfhf::HandInCandidateFile(QString handInFile) { handin::HandInCandidateFile(state, handInFile); }
void Frmbfhf::GenerateAnswerMaterial(QString stuNo, QString targetFolder) {
  workstation::GenerateAnswerMaterial(stuNo, targetFolder);
}
void Frmbfhf::BuildSecondJudgeFile(QString handInFile) { handin::BuildSecondJudgeFile(handInFile); }

// One dialog at a time; it deletes itself when closed, and the program lives while it is open.
void Frmbfhf::showProblemReport() {
  frmBakDes& dialog = frmBakDes::instance();
  AppLifetime::keepsRunning(&dialog);
  dialog.showCentredOn(this);
}

void Frmbfhf::Command4_Click() {
  if (isBusy()) return;
  txtUploadFile->setText(handin::Command4_Click([this](const QString& f) { return chooseOpenFile(f); }));
}

void Frmbfhf::Label7_Click() {
  if (isBusy()) return;
  BusyScope busy;  // the regeneration judges, and judging pumps events
  if (auto file = handin::Label7_Click(Label7->text(), TextStuno->text())) txtUploadFile->setText(*file);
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
