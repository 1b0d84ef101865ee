#pragma once
// The window's fonts, and Qt's own texts in Japanese. The transport row asks for
// "ＭＳ Ｐゴシック" 8.25 pt; the rest of the window uses "MS UI Gothic" 9 pt. Both names
// are mapped onto metric-compatible Japanese gothics that Linux has (IPAPGothic, then
// Noto Sans CJK JP), so the same names work wherever the original faces exist.

#include <QFont>
#include <QString>

inline const QString kTransportFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
inline constexpr double kTransportFontPoints = 8.25;
inline const QString kUiFontFamily = QStringLiteral("MS UI Gothic");
inline constexpr double kUiFontPoints = 9.0;

// Registers the substitutes once per process; later calls do nothing.
void install_font_substitutes();

// Qt's own texts (the buttons of the standard boxes, the text boxes' context menus) in
// Japanese, whatever language the system speaks, as every other text of the window: loads
// Qt's Japanese translation (qtbase_ja from Qt's translations folder) once; later calls do
// nothing. False when it is not installed: Qt's texts then stay English, and a warning
// says where it was looked for.
bool install_japanese_translation();

QFont transport_font();
QFont ui_font();
