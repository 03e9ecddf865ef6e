// The candidate database's time texts on any input: every time in each written form reads back
// exactly; whatever text reads as a time is a fixed point of the canonical form; minutes between
// times count whole minutes.
#include "fuzz_check.h"
#include "tool/handin/manual_handin.h"

#include <QDateTime>
#include <QString>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Local time without daylight-saving gaps, so that every written time exists.
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int parts[6];
  const int ranges[6][2] = {{1000, 9999}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};
  for (int i = 0; i < 6; ++i) parts[i] = in.ConsumeIntegralInRange(ranges[i][0], ranges[i][1]);
  const QDate date(parts[0], parts[1], parts[2]);
  const QTime time(parts[3], parts[4], parts[5]);
  const int form = in.ConsumeIntegralInRange(0, 3);
  const int shift = in.ConsumeIntegralInRange(-100000, 100000);
  const std::string raw = in.ConsumeRemainingBytesAsString();

  if (date.isValid()) {
    const QDateTime written(date, time);
    static const char* forms[] = {"yyyy/MM/dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy/M/d H:m:s", "yyyy-M-d H:mm"};
    const QString text = written.toString(QString::fromLatin1(forms[form]));
    QDateTime want = written;
    if (form == 3) want.setTime(QTime(time.hour(), time.minute()));
    FUZZ_CHECK(handin::ParseDbTime(text) == want);
    FUZZ_CHECK(handin::ParseDbTime(" " + text + " ") == want);
    FUZZ_CHECK(handin::MinutesBetween(written, written.addSecs(60LL * shift)) == shift);
  }

  const QDateTime any = handin::ParseDbTime(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
  if (any.isValid()) {
    const QString canonical = any.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    FUZZ_CHECK(handin::ParseDbTime(canonical) == any);
    FUZZ_CHECK(handin::MinutesBetween(any, any) == 0);
  }
  return 0;
}
