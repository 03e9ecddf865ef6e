/*
 * Converts between UTF-16 and CP936 through iconv and measures GBK bytes by character. The four
 * conversions share one loop, which either gives up at the first bad sequence or writes a
 * substitute and goes on. Codes of single units come from a table built on first use. The length
 * functions look at lead bytes alone and do not check that the bytes are valid.
 */
#include "platform/gbk.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

namespace platform::gbk {
namespace {

constexpr const char* kCodePage = "CP936";

// iconv over the whole input; returns nullopt at the first unconvertible sequence when strict.
std::optional<QByteArray> convert(const char* to, const char* from, const char* in, size_t inLen, bool strict,
                                  const QByteArray& substitute, size_t unitSize) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  QByteArray out;
  // A first guess, 36 bytes for 10 of input; the loop doubles it when iconv reports E2BIG.
  out.resize(static_cast<qsizetype>(inLen * 2 + 16));
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = static_cast<size_t>(out.size()) - used;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // iconv moves its pointers even when it stops early, so what it converted before an error is
    // kept. The position is held as an offset because a resize may move the buffer.
    used = static_cast<size_t>(dst - out.data());
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: an unconvertible or truncated sequence.
    if (strict) {
      iconv_close(cd);
      return std::nullopt;
    }
    // Skips one unit, 2 bytes of UTF-16 or 1 of GBK. A surrogate pair without a GBK form therefore
    // fails twice and becomes two substitutes.
    size_t skip = std::min(unitSize, srcLeft);
    src += skip;
    srcLeft -= skip;
    out.resize(std::max<qsizetype>(out.size(), static_cast<qsizetype>(used) + substitute.size() + 16));
    memcpy(out.data() + used, substitute.constData(), static_cast<size_t>(substitute.size()));
    used += static_cast<size_t>(substitute.size());
  }
  iconv_close(cd);
  out.resize(static_cast<qsizetype>(used));
  return out;
}

}  // namespace

std::optional<QByteArray> encode(const QString& text) {
  return convert(kCodePage, "UTF-16LE", reinterpret_cast<const char*>(text.utf16()),
                 static_cast<size_t>(text.size()) * 2, true, {}, 2);
}

QByteArray encodeLossy(const QString& text) {
  return *convert(kCodePage, "UTF-16LE", reinterpret_cast<const char*>(text.utf16()),
                  static_cast<size_t>(text.size()) * 2, false, QByteArray("?"), 2);
}

std::optional<QString> decode(const QByteArray& bytes) {
  auto r = convert("UTF-16LE", kCodePage, bytes.constData(), static_cast<size_t>(bytes.size()), true, {}, 1);
  if (!r) return std::nullopt;
  // The result is counted in bytes and QString in UTF-16 units, so 4 bytes make 2 units.
  return QString(reinterpret_cast<const QChar*>(r->constData()), r->size() / 2);
}

QString decodeLossy(const QByteArray& bytes) {
  static const QByteArray replacement("\xFD\xFF", 2);  // U+FFFD in UTF-16LE
  auto r = convert("UTF-16LE", kCodePage, bytes.constData(), static_cast<size_t>(bytes.size()), false, replacement, 1);
  return QString(reinterpret_cast<const QChar*>(r->constData()), r->size() / 2);
}

unsigned codeOf(char16_t unit) {
  static std::unique_ptr<std::array<uint16_t, 65536>> table;
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the table is full.
  std::call_once(once, [] {
    table = std::make_unique<std::array<uint16_t, 65536>>();
    iconv_t cd = iconv_open(kCodePage, "UTF-16LE");
    for (unsigned u = 0; u < 65536; ++u) {
      // The code of '?', which stays when the unit is a surrogate, fails to convert or gives more
      // than two bytes.
      uint16_t code = 63;
      if (u < 0xD800 || u > 0xDFFF) {
        char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        char out[8];
        char* src = in;
        char* dst = out;
        size_t srcLeft = 2, dstLeft = sizeof out;
        // Puts the descriptor back in its initial state, so a unit that failed cannot affect the
        // next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) {
          size_t n = sizeof out - dstLeft;
          // One byte is the code itself; two are joined lead first, so 0xB0 0xA1 gives 176 * 256 +
          // 161 = 45217.
          if (n == 1) code = static_cast<unsigned char>(out[0]);
          else if (n == 2)
            code = static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
        }
      }
      (*table)[u] = code;
    }
    iconv_close(cd);
  });
  return (*table)[unit];
}

qsizetype charLength(const QByteArray& bytes, qsizetype at) {
  // Compared as unsigned, since a lead byte is negative where char is signed and would miss the
  // range. `at` must lie inside the array.
  const auto b = static_cast<unsigned char>(bytes[at]);
  return b >= 0x81 && b <= 0xFE && at + 1 < bytes.size() ? 2 : 1;
}

qsizetype prefixWithoutSplit(const QByteArray& bytes, qsizetype maxBytes) {
  qsizetype i = 0;
  const qsizetype n = bytes.size();
  // Walks from the start because a trail byte can look like a lead byte. With two double-byte
  // characters and maxBytes 3, the second would end at 4, so the result is 2.
  while (i < n) {
    const qsizetype len = charLength(bytes, i);
    if (i + len > maxBytes) break;
    i += len;
  }
  return i;
}

}  // namespace platform::gbk
