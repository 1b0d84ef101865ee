// Fuzz target for the number texts. For any text:
// - to_double converts exactly the texts of the form blanks, optional sign, digits with
//   at most one point and at least one digit, blanks (checked here with a pattern), and
//   gives the same value as the C library reads from them; only a value too large for a
//   double is refused besides;
// - to_volume is that value rounded down, whatever its size, to_int16 that value rounded
//   to the nearest (halves to the even one) when it fits 16 bits.
// For the first eight bytes read as a double, and for the halves the volume label shows:
// number_text writes plain decimal digits that read back to the value.

#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_target.h"
#include "model/number_text.h"

namespace fuzz {
const char* target_name() { return "number text"; }

QList<QByteArray> seeds() {
  QList<QByteArray> out;
  for (const char* t : {"12", "-0.5", " +3. ", ".5", "", " ", "\t7\t", "1e3", "0x10", "1,000", "abc", "100.9",
                        "2.5", "3.5", "-2.5", "32767.5", "-32768.5", "99999999999999999999", "1.", ".", "+-1",
                        "00012.50000", "4.4999999999999999"})
    out << QByteArray(1, '\0') + QByteArray(t);
  out << QByteArray("\x01") + QByteArray(reinterpret_cast<const char*>(u"１２"), 4);
  return out;
}

QByteArray interesting_bytes() { return QByteArrayLiteral("0123456789.+- \te\x01\xff\x7f\x00"); }
}  // namespace fuzz

namespace {

void check_written(double value) {
  const QString text = numtext::number_text(value);
  static const QRegularExpression plain(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?\\z"));
  if (!plain.match(text).hasMatch()) fuzz::fail("a number written with more than plain digits");
  const auto back = numtext::to_double(text);
  if (!back) fuzz::fail("a written number does not read back");
  const double tolerance = std::fabs(value) * 1e-14;
  if (std::fabs(*back - value) > tolerance) fuzz::fail("a written number reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = fuzz::text_of(data, size);
  static const QRegularExpression form(QStringLiteral("^[ \\t]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)[ \\t]*\\z"));

  const std::optional<double> value = numtext::to_double(text);
  if (!form.match(text).hasMatch()) {
    if (value) fuzz::fail("a text not of the number form converted");
  } else {
    const QByteArray latin = text.toLatin1();
    const double expected = std::strtod(latin.constData(), nullptr);
    if (!std::isfinite(expected)) {
      if (value) fuzz::fail("a number beyond a double converted");
    } else if (!value || *value != expected) {
      std::fprintf(stderr, "text \"%s\": %.17g, the C library reads %.17g\n", latin.constData(),
                   value ? *value : std::nan(""), expected);
      fuzz::fail("a number text read as the wrong value");
    }
  }

  const std::optional<double> volume = numtext::to_volume(text);
  const std::optional<int16_t> entry = numtext::to_int16(text);
  if (!value) {
    if (volume || entry) fuzz::fail("a text that does not convert gave a volume or an entry");
  } else {
    const double v = *value;
    if (!volume) fuzz::fail("a number refused as a volume");
    else if (*volume != std::floor(v)) fuzz::fail("a volume not rounded down");
    if (entry) {
      const double off = double(*entry) - v;
      if (std::fabs(off) > 0.5) fuzz::fail("an entry not the nearest whole number");
      if (std::fabs(off) == 0.5 && (*entry % 2) != 0) fuzz::fail("a half not rounded to the even number");
    } else if (v > -32768.5 && v < 32767.5) {
      fuzz::fail("an entry inside 16 bits refused");
    }
  }

  double raw = 0;
  if (size >= 8) {
    std::memcpy(&raw, data, 8);
    if (std::isfinite(raw) && (raw == 0 || (std::fabs(raw) >= 1e-4 && std::fabs(raw) < 1e15))) check_written(raw);
    int32_t k = 0;
    std::memcpy(&k, data, 4);
    check_written(double(k) / 2.0);  // the volume label's (left + right) / 2
  }
  return 0;
}
