#pragma once
// The problem-data report: a copy of the installation (without the files that hold its
// secrets), a copy of the answer folder and the staff's description, packed beside the
// installation into vevezudirU_bak/bak_<testroomno>_<wsNo>.dat and uploaded for support.
#include <QString>

#include <functional>

namespace workstation {

enum class ReportEnd {
  KeepOpen,  // the dialog returns to idle with its text
  Close,     // the dialog is unloaded
};

// Runs the report for the description as typed. `busy(true)` when the work starts (the dialog
// disables itself under the hourglass), `busy(false)` when it is restored; every message comes
// first. Shows its own messages (title "温馨提示").
ReportEnd SendProblemReport(const QString& description, const std::function<void(bool)>& busy);

}  // namespace workstation
