#include "model/number_text.h"

#include <cmath>

namespace numtext {

namespace {
bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }
}  // namespace

std::optional<double> to_double(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;

  qsizetype i = begin;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) ++i;
  int digits = 0;
  bool point = false;
  for (; i < end; ++i) {
    const QChar c = text[i];
    if (c >= u'0' && c <= u'9') {
      ++digits;
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;

  bool ok = false;
  // The text is now plain ASCII of the form [sign]digits[.digits]; QString::toDouble reads
  // it in the C locale whatever the user's locale is.
  const double value = text.mid(begin, end - begin).toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> to_volume(const QString& text) {
  const auto value = to_double(text);
  if (!value) return std::nullopt;
  return std::floor(*value);
}

double round_half_even(double value) {
  // nearbyint rounds in the current rounding mode, which is round-to-nearest-even by default.
  return std::nearbyint(value);
}

std::optional<int16_t> to_int16(const QString& text) {
  const auto value = to_double(text);
  if (!value) return std::nullopt;
  const double rounded = round_half_even(*value);
  if (rounded < -32768.0 || rounded > 32767.0) return std::nullopt;
  return static_cast<int16_t>(rounded);
}

QString number_text(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    return QString::number(static_cast<long long>(value));
  return QString::number(value, 'g', 15);
}

}  // namespace numtext
