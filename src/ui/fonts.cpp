#include "ui/fonts.h"

#include <QStringList>

namespace {
const QStringList kGothicSubstitutes = {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                        QStringLiteral("Noto Sans CJK JP")};
}

void install_font_substitutes() {
  for (const QString& family : {kTransportFontFamily, QStringLiteral("MS PGothic"), kUiFontFamily}) {
    if (!QFont::substitutes(family).isEmpty()) continue;
    QFont::insertSubstitutions(family, kGothicSubstitutes);
  }
}

QFont transport_font() {
  QFont f(kTransportFontFamily);
  f.setPointSizeF(kTransportFontPoints);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFont ui_font() {
  QFont f(kUiFontFamily);
  f.setPointSizeF(kUiFontPoints);
  f.setStyleHint(QFont::SansSerif);
  return f;
}
