// The program itself (src/main.cpp, built in unchanged) with a driver that stands in for
// the operator's hands, for the process tests of the recovery copy. The driver reads one
// command a line on stdin and answers "ok COMMAND" on stdout once it has run:
//
//   ping                        nothing; answered once the window is shown
//   type CONTROL TEXT           types TEXT into the text box CONTROL ("Txt_file_name(2)")
//   erase CONTROL N             N backspaces in CONTROL
//   menu ITEM [NAME]            runs the menu item ("menu_save"); a name prompt gets NAME
//   drop CONTROL PATH           drops the file PATH onto CONTROL, as a file manager does
//   text CONTROL                answers "text VALUE", the text box's text
//   title                       answers "title TITLE", the window's title
//   close                       closes the window, which ends the program
//
// Every box the program shows is printed as "box TEXT" (line breaks as "\n") and closed:
// a message with OK; the question about a recovery copy with the answer in the variable
// KURAVOX_HARNESS_ANSWER ("yes" or "no"), any other question with Yes; a name prompt
// with the NAME of the running menu command.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QDropEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/player.h"
#include "app/recovery_keeper.h"
#include "app/user_folders.h"
#include "audio/mp3_engine.h"
#include "model/controls.h"
#include "model/sheet.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"

#define main kuravox_program_main
#include "main.cpp"
#undef main

namespace {

void say(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class Driver : public QObject {
 public:
  Driver() : QObject(QCoreApplication::instance()), stdin_(STDIN_FILENO, QSocketNotifier::Read, this) {
    connect(&stdin_, &QSocketNotifier::activated, this, &Driver::read_stdin);
    connect(&poll_, &QTimer::timeout, this, &Driver::poll);
    poll_.start(20);
  }

 private:
  QMainWindow* window() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("Form_MP3_Kuravox") && w->isVisible()) return qobject_cast<QMainWindow*>(w);
    return nullptr;
  }

  void read_stdin() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      stdin_.setEnabled(false);
      return;
    }
    input_.append(buffer, n);
    poll();
  }

  void poll() {
    answer_box();
    // Commands wait for the window, and run one at a time.
    if (running_ || !window()) return;
    const qsizetype lf = input_.indexOf('\n');
    if (lf < 0) return;
    const QString line = QString::fromUtf8(input_.left(lf));
    input_.remove(0, lf + 1);
    running_ = true;
    run(line);
    running_ = false;
    say(QStringLiteral("ok ") + line);
  }

  void answer_box() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == answered_) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      answered_ = modal;
      say(QStringLiteral("box ") + QString(box->text()).replace(QStringLiteral("\r\n"), QStringLiteral("\\n")));
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (!button) {
        const bool no = box->text().startsWith(QStringLiteral("保存されていない変更")) &&
                        qEnvironmentVariable("KURAVOX_HARNESS_ANSWER") == QLatin1String("no");
        button = box->button(no ? QMessageBox::No : QMessageBox::Yes);
      }
      QTimer::singleShot(0, button, &QAbstractButton::click);
    } else if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
      answered_ = modal;
      say(QStringLiteral("box ") + prompt->labelText());
      prompt->setTextValue(name_);
      QTimer::singleShot(0, prompt, &QDialog::accept);
    }
  }

  void run(const QString& line) {
    const QString command = line.section(u' ', 0, 0);
    const QString control = line.section(u' ', 1, 1);
    const QString rest = line.section(u' ', 2);
    QMainWindow* w = window();
    if (command == QLatin1String("type") || command == QLatin1String("erase")) {
      auto* box = w->findChild<QLineEdit*>(control);
      if (!box) return say(QStringLiteral("no control ") + control);
      w->activateWindow();
      box->setFocus();
      if (command == QLatin1String("type")) {
        // One key a character, with the character as its text (as an input method gives it).
        for (QChar c : rest) {
          QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
          QTest::sendKeyEvent(QTest::Release, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
      } else {
        for (int k = rest.toInt(); k > 0; --k) QTest::keyClick(box, Qt::Key_Backspace);
      }
    } else if (command == QLatin1String("menu")) {
      auto* item = w->findChild<QAction*>(control);
      if (!item) return say(QStringLiteral("no menu item ") + control);
      name_ = rest;
      item->trigger();
    } else if (command == QLatin1String("drop")) {
      QWidget* target = w->findChild<QWidget*>(control);
      if (!target) return say(QStringLiteral("no control ") + control);
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(rest)});
      const QPoint centre = target->rect().center();
      QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &drop);
    } else if (command == QLatin1String("text")) {
      auto* box = w->findChild<QLineEdit*>(control);
      say(QStringLiteral("text ") + (box ? box->text() : QStringLiteral("<no control>")));
    } else if (command == QLatin1String("title")) {
      say(QStringLiteral("title ") + w->windowTitle());
    } else if (command == QLatin1String("close")) {
      w->close();
    }
    // What the command set off just after it (a drop's boxes, a focus loss's message).
    QCoreApplication::processEvents();
  }

  QSocketNotifier stdin_;
  QTimer poll_;
  QByteArray input_;
  bool running_ = false;
  QString name_;
  QPointer<QWidget> answered_;  // the box last answered, which may stay up a moment
};

// Only for the window: the text-only runs (--help, an unknown option) have no QApplication.
void install_driver() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) new Driver;
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install_driver)

int main(int argc, char** argv) { return kuravox_program_main(argc, argv); }
