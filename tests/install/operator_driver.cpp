// Loaded into the installed program with LD_PRELOAD by install_check.sh: plays the
// operator on the program's own window, through its own menus and boxes, with no display
// (QT_QPA_PLATFORM=offscreen). It prints the menus and the output devices offered, with
// KURAVOX_DRIVER_CHOOSE_DEFAULT set chooses 既定の出力, with KURAVOX_DRIVER_SHEET set loads
// the sample sheet and saves it under that name, then closes the window. Every box it
// sees is printed on stdout as "driver: <kind>: <text>" for the script to check; the
// program's files are the proof.

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

namespace {

void say(const QString& kind, const QString& text) {
  QTextStream out(stdout);
  out << "driver: " << kind << ": " << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")) << '\n';
  out.flush();
}

// Answers the boxes a menu command opens: the name prompt gets answer, every message OK.
void answer_boxes(const QString& answer) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, qApp, [answer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
      say(QStringLiteral("prompt"), prompt->labelText());
      prompt->setTextValue(answer);
      prompt->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      say(QStringLiteral("message"), box->text());
      box->accept();
    }
  });
  timer->start();
}

QMainWindow* window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("Form_MP3_Kuravox")) return qobject_cast<QMainWindow*>(w);
  return nullptr;
}

void run_menu(QMainWindow* w, const char* name, const QString& answer) {
  auto* action = w->findChild<QAction*>(QString::fromLatin1(name));
  if (!action) {
    say(QStringLiteral("error"), QStringLiteral("no menu item %1").arg(QLatin1String(name)));
    return;
  }
  answer_boxes(answer);
  action->trigger();  // returns once its boxes are answered
  for (QTimer* t : qApp->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) delete t;
}

void drive() {
  QMainWindow* w = window();
  if (!w) {
    say(QStringLiteral("error"), QStringLiteral("no main window"));
    QCoreApplication::exit(3);
    return;
  }
  QStringList menus;
  for (QAction* a : w->menuBar()->actions()) menus << a->text();
  say(QStringLiteral("menus"), menus.join(u' '));

  if (auto* output = w->findChild<QMenu*>(QStringLiteral("menu_output"))) {
    emit output->aboutToShow();  // as when the operator opens it
    QStringList items;
    for (QAction* a : output->actions())
      if (!a->isSeparator()) items << (a->isChecked() ? u'*' + a->text() : a->text());
    say(QStringLiteral("output devices"), items.join(u'|'));
    if (qEnvironmentVariableIsSet("KURAVOX_DRIVER_CHOOSE_DEFAULT")) output->actions().first()->trigger();
  } else {
    say(QStringLiteral("error"), QStringLiteral("no output menu"));
  }

  const QString sheet = qEnvironmentVariable("KURAVOX_DRIVER_SHEET");
  if (!sheet.isEmpty()) {
    run_menu(w, "menu_load", QStringLiteral("sample"));
    run_menu(w, "menu_save", sheet);
  }
  w->close();
}

void start() {
  // The window is shown once the event loop runs.
  QTimer::singleShot(0, qApp, drive);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
