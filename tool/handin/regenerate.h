#pragma once
// Tab 3's browse button and regeneration link: a new hand-in file for the candidate examining on
// this workstation, judged again and packed from the workstation's own answers and database,
// stored in databak.
#include <QString>

#include <functional>
#include <optional>

namespace handin {

// Shows an open-file dialog with the filter text and returns the chosen path ("" on cancel).
using OpenFileChooser = std::function<QString(const QString& filter)>;

// The browse button: the new text of the hand-in file box.
QString Command4_Click(const OpenFileChooser& choose);

// The link: nothing while its caption is empty, else the layout's regeneration. The new text of
// the hand-in file box when a file was made.
std::optional<QString> Label7_Click(const QString& caption, const QString& textStuno);

// The regeneration of each layout for the candidate box's text (taken untrimmed). The full path
// of the new file in databak when it was made; every outcome has been reported in a box.
std::optional<QString> GenHandInFilePlatform(const QString& textStuno);
std::optional<QString> GenHandInFileItem(const QString& textStuno);

}  // namespace handin
