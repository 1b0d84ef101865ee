#pragma once
// The window's fonts. The transport row asks for "ＭＳ Ｐゴシック" 8.25 pt; the rest of
// the window uses "MS UI Gothic" 9 pt. Both names are mapped onto metric-compatible
// Japanese gothics that Linux has (IPAPGothic, then Noto Sans CJK JP), so the same names
// work wherever the original faces exist.

#include <QFont>
#include <QString>

inline const QString kTransportFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
inline constexpr double kTransportFontPoints = 8.25;
inline const QString kUiFontFamily = QStringLiteral("MS UI Gothic");
inline constexpr double kUiFontPoints = 9.0;

// Registers the substitutes once per process; later calls do nothing.
void install_font_substitutes();

QFont transport_font();
QFont ui_font();
