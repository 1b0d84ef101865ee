/*
 * Prepares the fonts and the language of Qt's own texts. The substitutes are registered with QFont
 * under the same family names that transport_font() and ui_font() request, so Qt can fall back to
 * them when those faces are absent.
 */
#include "ui/fonts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace {
const QStringList kGothicSubstitutes = {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                        QStringLiteral("Noto Sans CJK JP")};
const QString kQtTranslation = QStringLiteral("qtbase_ja");
}

void install_font_substitutes() {
  for (const QString& family : {kTransportFontFamily, QStringLiteral("MS PGothic"), kUiFontFamily}) {
    // A family that already has substitutes keeps them, which also stops a second call from adding
    // the list twice.
    if (!QFont::substitutes(family).isEmpty()) continue;
    QFont::insertSubstitutions(family, kGothicSubstitutes);
  }
}

bool install_japanese_translation() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // The translator's object name under the application marks the work as done.
  if (app->findChild<QTranslator*>(kQtTranslation, Qt::FindDirectChildrenOnly)) return true;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(app);
  translator->setObjectName(kQtTranslation);
  if (!translator->load(kQtTranslation, folder) || !QCoreApplication::installTranslator(translator)) {
    qWarning("mp3_kuravox: Qt's Japanese texts (%s.qm) not found in %s", qPrintable(kQtTranslation),
             qPrintable(folder));
    // Deleting it also removes that mark, so a later call tries again.
    delete translator;
    return false;
  }
  return true;
}

QFont transport_font() {
  QFont f(kTransportFontFamily);
  // The F variant is needed for the fraction; setPointSize() takes whole points.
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
