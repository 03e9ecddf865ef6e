// The folder picker: the box it fills, an unreadable drive, the current folder in view.
#include "tool/app/frmxz.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_app.h"
#include "tool/app/frmbfhf.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <optional>

using platform::MsgIcon;

TEST(Pickers, FolderPickerFillsTheNamedBoxOnly) {
  testsupport::TempApp app;
  const QString chosen = app.mkdir("data");
  struct Case {
    QString pstrbz;
    bool ok;
    QString txtfile;
    QString genpath;
  };
  const QString def = QDir::homePath() + "/TMP";
  const Case cases[] = {{"stuBakFile", true, chosen, def},
                        {"stuGenFile", true, def, chosen},
                        {"stuBakFileX", true, def, def},
                        {"stuBakFile", false, def, def}};
  for (const auto& c : cases) {
    Frmbfhf w;
    Frmxz picker(&w);
    picker.pstrbz = c.pstrbz;
    EXPECT_EQ(picker.currentFolder(), QDir::currentPath());
    picker.highlight(chosen);  // one click, no double click
    (c.ok ? picker.Command1 : picker.Command2)->click();
    EXPECT_EQ(w.Txtfile->text(), c.txtfile) << c.pstrbz.toStdString();
    EXPECT_EQ(w.txtGenPath->text(), c.genpath) << c.pstrbz.toStdString();
  }
}

TEST(Pickers, UnreadableDriveShowsTheErrorAndKeepsTheFolder) {
  testsupport::TempApp app;
  testsupport::ScriptedUi ui;
  Frmbfhf w;
  Frmxz picker(&w);
  const QString before = picker.currentFolder();
  const QString drive = picker.Drive1->currentText();
  picker.Drive1->addItem(app.root() + "/no-medium");
  // Selecting the appended entry, whose path does not exist, sets off the drive change just as a
  // drive without a medium would.
  picker.Drive1->setCurrentIndex(picker.Drive1->count() - 1);
  // Exactly one message: putting the old drive back into the list must not raise another.
  ASSERT_EQ(ui.boxes().size(), 1);
  EXPECT_EQ(ui.boxes()[0].title, "");
  EXPECT_EQ(ui.boxes()[0].icon, MsgIcon::None);
  EXPECT_EQ(picker.currentFolder(), before);
  EXPECT_EQ(picker.Drive1->currentText(), drive);
  EXPECT_TRUE(Frmxz::driveList().contains("/"));
}

namespace {

// The picker opened on the 191st of 200 folders, once its list holds them all.
struct ManyFolders {
  testsupport::TempApp app;
  QString deep;
  Frmbfhf w;
  std::optional<Frmxz> picker;
  bool loaded = false;
  ManyFolders() {
    for (int i = 0; i < 200; ++i) app.mkdir(QStringLiteral("many/d%1").arg(i, 3, 10, QChar('0')));
    deep = app.mkdir("many/d190");
    const QString before = QDir::currentPath();
    if (!QDir::setCurrent(deep)) return;
    picker.emplace(&w);
    picker->show();
    loaded = QTest::qWaitFor([&] { return siblings() == 200; }, 10000);
    QDir::setCurrent(before);
  }
  int siblings() const {
    const QModelIndex i = picker->Dir1->currentIndex();
    return i.isValid() ? picker->Dir1->model()->rowCount(i.parent()) : 0;
  }
};

}  // namespace

TEST(Pickers, FolderPickerScrollsToTheCurrentFolderOnceLoaded) {
  ManyFolders f;
  ASSERT_TRUE(f.loaded);
  Frmxz& picker = *f.picker;
  // The list follows one turn of the event loop behind what arrives, and other programs keep
  // changing the folders above (the temporary folder's siblings), so it is in view once settled.
  const auto inView = [&] {
    const QModelIndex current = picker.Dir1->currentIndex();
    return picker.Dir1->viewport()->rect().contains(picker.Dir1->visualRect(current));
  };
  EXPECT_TRUE(QTest::qWaitFor(inView, 2000));
  EXPECT_EQ(picker.currentFolder(), QDir::cleanPath(f.deep));
}

// The staff drag the scroll bar to another folder while the list still changes: it stays where
// they put it, so the click that follows lands on the folder they aimed at.
TEST(Pickers, FolderPickerStopsFollowingOnceTheScrollBarIsDragged) {
  ManyFolders f;
  ASSERT_TRUE(f.loaded);
  QScrollBar* bar = f.picker->Dir1->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 2000));
  // A drag of the handle to the top.
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
  bar->setValue(0);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 2));
  f.app.mkdir("many/c000");  // another program adds a folder above
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.siblings() == 201; }, 10000));
  QTest::qWait(100);  // the list would follow one turn of the event loop behind
  EXPECT_EQ(bar->value(), 0);
}
