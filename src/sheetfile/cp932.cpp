#include "sheetfile/cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace cp932 {
namespace {

// ICU's table for code page 932 ("windows-31j", ibm-943_P15A-2003) follows IBM's habit of
// exchanging three control codes: byte 0x1A reads as U+001C, 0x1C as U+007F and 0x7F as
// U+001A. Windows maps these bytes to themselves, so the exchange is undone here. None of
// the three bytes can be the second byte of a two-byte character, so the mapping is exact.
char16_t from_icu(char16_t c) {
  switch (c) {
    case 0x1C: return 0x1A;
    case 0x7F: return 0x1C;
    case 0x1A: return 0x7F;
    default: return c;
  }
}

char16_t to_icu(char16_t c) {
  switch (c) {
    case 0x1A: return 0x1C;
    case 0x1C: return 0x7F;
    case 0x7F: return 0x1A;
    default: return c;
  }
}

constexpr const char* kName = "windows-31j";

}  // namespace

std::optional<QString> decode(QByteArrayView bytes) {
  // Stateless: a lead byte at the very end is an error, not a byte kept for later.
  QStringDecoder decoder(kName, QStringConverter::Flag::Stateless);
  if (!decoder.isValid()) return std::nullopt;
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  for (QChar& c : text) c = QChar(from_icu(c.unicode()));
  return text;
}

std::optional<QByteArray> encode(QStringView text) {
  QString icu_text(text.size(), Qt::Uninitialized);
  for (qsizetype k = 0; k < text.size(); ++k) icu_text[k] = QChar(to_icu(text[k].unicode()));
  QStringEncoder encoder(kName, QStringConverter::Flag::Stateless);
  if (!encoder.isValid()) return std::nullopt;
  QByteArray bytes = encoder.encode(icu_text);
  if (encoder.hasError()) return std::nullopt;
  // The encoder's error flag alone misses a few substitutions (U+FFFD passes as itself,
  // best-fit codes read back as another character): demand an exact way back.
  const std::optional<QString> back = decode(bytes);
  if (!back || *back != text) return std::nullopt;
  return bytes;
}

std::optional<char32_t> first_unencodable(QStringView text) {
  qsizetype k = 0;
  while (k < text.size()) {
    const bool pair = text[k].isHighSurrogate() && k + 1 < text.size() &&
                      text[k + 1].isLowSurrogate();
    const QStringView one = text.mid(k, pair ? 2 : 1);
    if (!encode(one)) {
      return pair ? QChar::surrogateToUcs4(text[k], text[k + 1]) : char32_t(text[k].unicode());
    }
    k += one.size();
  }
  return std::nullopt;
}

}  // namespace cp932
