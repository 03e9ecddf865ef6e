// The listing parser: Unix and DOS lines, dates, the entries it leaves out, the collection.
#include "platform/clock.h"
#include "platform/current_error.h"
#include "tool/transfer/cftp_connection.h"

#include <gtest/gtest.h>

namespace {

// One expected entry. The defaulted tail lets the DOS rows stop after the date: their link target,
// permissions, owner and group are then compared with empty strings, and Qt treats a null and an
// empty QString as equal.
struct Expect {
  QString name;
  bool dir;
  int32_t size;
  QDateTime when;
  QString target = {};
  QString perms = {}, owner = {}, group = {};
};

struct ListingCase {
  const char* what;
  QString listing;
  QList<Expect> entries;
};

// The default of midnight is what a Unix line must give, even one that shows a clock time.
QDateTime day(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

class Listing : public ::testing::Test {
protected:
  // A Unix line that shows a clock time has no year, so the year comes from the current date. With
  // the clock held at 21 December 2026, "Mar 5 14:02" has one right answer, 5 March 2026.
  void SetUp() override { platform::setFixedNow(day(2026, 12, 21, 9, 0)); }
  // Without this the fixed time would carry over into later tests of the same process.
  void TearDown() override { platform::setFixedNow(std::nullopt); }
};

TEST_F(Listing, LinesBecomeEntries) {
  // Unix lines keep only the day, so 14:02 is dropped, while DOS lines keep the time: 02:15PM
  // becomes 14:15. Two-digit DOS years fall in both centuries, 24 as 2024 and 99 as 1999. Of the
  // two links, the one to /srv/data is expected as a folder and the one to /srv/file.txt as a
  // file. A size of "big" gives 0 and a month of "Xyz" the zero date, without losing the name. A
  // line such as "hello" still counts as an entry, with an empty name.
  const ListingCase cases[] = {
      {"plain file, one space",
       "-rw-r--r-- 1 alice staff 10000 Mar 5 14:02 512-17.dat\r\n",
       {{"512-17.dat", false, 10000, day(2026, 3, 5), "", "-rw-r--r--", "alice", "staff"}}},
      {"several spaces, a year",
       "-rw-r--r--    1 alice    staff       10000 Mar  5  2021 a.dat\r\n",
       {{"a.dat", false, 10000, day(2021, 3, 5), "", "-rw-r--r--", "alice", "staff"}}},
      {"folders, dot entries left out",
       "drwxr-xr-x 2 u g 4096 Jan 1 2020 .\r\ndrwxr-xr-x 2 u g 4096 Jan 1 2020 ..\r\ndrwxr-xr-x 2 u g 4096 Jan 1 2020 "
       "sub\r\n",
       {{"sub", true, 4096, day(2020, 1, 1), "", "drwxr-xr-x", "u", "g"}}},
      {"links",
       "lrwxrwxrwx 1 u g 9 Feb 2 2022 data -> /srv/data\r\nlrwxrwxrwx 1 u g 13 Feb 2 2022 f -> /srv/file.txt\r\n",
       {{"data", true, 9, day(2022, 2, 2), "/srv/data", "lrwxrwxrwx", "u", "g"},
        {"f", false, 13, day(2022, 2, 2), "/srv/file.txt", "lrwxrwxrwx", "u", "g"}}},
      {"total line in any case",
       "TOTAL 8\r\ntotal 8\r\n-rw-r--r-- 1 u g 1 Dec 31 2025 x\r\n",
       {{"x", false, 1, day(2025, 12, 31), "", "-rw-r--r--", "u", "g"}}},
      {"a name with spaces keeps its words",
       "-rw-r--r-- 1 u g 7 Mar 5 2024 a b.dat\r\n",
       {{"a b.dat", false, 7, day(2024, 3, 5), "", "-rw-r--r--", "u", "g"}}},
      {"bare line feeds",
       "-rw-r--r-- 1 u g 1 Mar 5 2024 one\n-rw-r--r-- 1 u g 2 Mar 5 2024 two\n",
       {{"one", false, 1, day(2024, 3, 5), "", "-rw-r--r--", "u", "g"},
        {"two", false, 2, day(2024, 3, 5), "", "-rw-r--r--", "u", "g"}}},
      {"DOS folder with a two-word name and a file",
       "03-05-24  02:15PM       <DIR>          My Folder\r\n12-31-99  11:59AM                 1234 a.txt\r\n",
       {{"My Folder", true, 0, day(2024, 3, 5, 14, 15)}, {"a.txt", false, 1234, day(1999, 12, 31, 11, 59)}}},
      {"garbled fields keep their defaults",
       "-rw-r--r-- 1 u g big Xyz 5 2024 odd\r\nhello\r\n",
       {{"odd", false, 0, CFtpFile::zeroDate(), "", "-rw-r--r--", "u", "g"}, {"", false, 0, CFtpFile::zeroDate()}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    const auto files = CFtpConnection::ParseListing(c.listing);
    // The loop below indexes the expected list by the parser's count, so a mismatch has to end the
    // test here.
    ASSERT_EQ(files->Count(), c.entries.size()) << c.what;
    for (int i = 0; i < files->Count(); ++i) {
      // Item counts from 1, the expected list from 0.
      const auto e = files->Item(i + 1);
      const Expect& x = c.entries[i];
      EXPECT_EQ(e->FileName(), x.name) << c.what;
      EXPECT_EQ(e->IsDirectory(), x.dir) << c.what;
      EXPECT_EQ(e->FileSize(), x.size) << c.what;
      EXPECT_EQ(e->LastWriteTime(), x.when) << c.what;
      EXPECT_EQ(e->filePath(), x.target) << c.what;
      EXPECT_EQ(e->Permissions(), x.perms) << c.what;
      EXPECT_EQ(e->Owner(), x.owner) << c.what;
      EXPECT_EQ(e->Group(), x.group) << c.what;
    }
  }
}

TEST_F(Listing, DatesRollOverAndFailWhole) {
  // A day or month past its range rolls forward: 32 January becomes 1 February, and month 13 of
  // 2020 becomes January 2021. Month names are matched with their case, so "mar" fails where "Mar"
  // and "3" succeed. One unreadable part gives the zero date for the whole, not a partly filled
  // one.
  const struct {
    QString d, m, y;
    QDateTime want;
  } cases[] = {
      {"5", "Mar", "14:02", day(2026, 3, 5)},     {"5", "3", "2020", day(2020, 3, 5)},
      {"32", "Jan", "2020", day(2020, 2, 1)},     {"1", "13", "2020", day(2021, 1, 1)},
      {"5", "mar", "2020", CFtpFile::zeroDate()}, {"x", "Mar", "2020", CFtpFile::zeroDate()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CFtpConnection::GetListingDate(c.d, c.m, c.y), c.want) << c.d.toStdString() << c.m.toStdString();
}

TEST(FtpFiles, PositionsOnlyAndKeysFail) {
  CFtpFiles files;
  auto a = std::make_shared<CFtpFile>();
  a->setFileName("a");
  auto b = std::make_shared<CFtpFile>();
  b->setFileName("b");
  files.Add(a, "a");
  // Add hands back the entry it was given.
  EXPECT_EQ(files.Add(b, "b"), b);
  EXPECT_EQ(files.Item(2)->FileName(), "b");
  // A key that was used in Add, a position below the first and one past the count of 2 must all
  // raise the same error.
  for (const QVariant& bad : {QVariant("a"), QVariant(0), QVariant(3)}) {
    try {
      files.Item(bad);
      ADD_FAILURE() << bad.toString().toStdString();
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), 5);
    }
  }
  // Removing the first position moves "b" up, which the loop over the collection then finds alone.
  files.Remove(1);
  ASSERT_EQ(files.Count(), 1);
  QStringList names;
  for (const auto& e : files) names.append(e->FileName());
  EXPECT_EQ(names, QStringList({"b"}));
}

}  // namespace

// The port of a 227 reply; the fuzzing found the multiplication wrapping for a large field.
TEST(PassiveReply, PortOrTheSystemsError) {
  // An error of 0 marks a reply that must yield a port. In the other rows the port is not
  // compared, as the call throws first.
  struct Case {
    const char* reply;
    int32_t port;
    int32_t error;
  };
  // The port is the fifth field times 256 plus the sixth: 4 * 256 + 1 = 1025. A fifth field of
  // 8388608 gives 2147483648, one more than an int32_t holds, so it is the smallest that must
  // raise error 6. A field that is no number raises 13; too few fields or brackets in the wrong
  // order raise 5.
  const Case cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025, 0},
      {"227 ( 127, 0, 0, 1, 0 , 21 )", 21, 0},
      {"227 (1,2,3,4,99999999,5)", 0, 6},
      {"227 (1,2,3,4,8388608,0)", 0, 6},
      {"227 (1,2,3,4,a,5)", 0, 13},
      {"227 (1,2,3,4,5)", 0, 5},
      {"227 )1,2,3,4,5,6(", 0, 5},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(CFtpConnection::PassivePort(QString::fromLatin1(c.reply)), c.port) << c.reply;
      // Reached only when nothing was thrown, so a row that expects an error fails here if the
      // call returned.
      EXPECT_EQ(c.error, 0) << c.reply;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.number(), c.error) << c.reply;
    }
  }
}
