// When the tool ends: the windows that keep it running.
#include "tool/app/app_lifetime.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(Lifetime, OnlyTheToolsOwnWindowsKeepItRunning) {
  QWidget login, main, box;
  AppLifetime::keepsRunning(&login);
  AppLifetime::keepsRunning(&main);
  login.show();
  box.show();
  EXPECT_FALSE(AppLifetime::noWindowLeft());
  login.hide();  // on its way to the main window
  EXPECT_TRUE(AppLifetime::noWindowLeft());
  main.show();
  EXPECT_FALSE(AppLifetime::noWindowLeft());
  main.close();
  EXPECT_TRUE(AppLifetime::noWindowLeft());  // a message box or picker does not count
}
