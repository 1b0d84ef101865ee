/*
 * Builds the output device submenu anew whenever it is about to open, so devices plugged in or
 * removed since the last time show correctly. add_settings_menu() connects that moment to
 * fill_output_menu(), which passes the device list and the current choice to fill_device_menu(). A
 * click travels back through the choose callback with the device's name, where the empty name
 * stands for the default.
 */
#include "ui/device_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "app/device_choice.h"

namespace {
// A chosen device that is not there now is shown, checked and greyed, with this after it.
const QString kMissingSuffix = QStringLiteral("（未接続）");
}  // namespace

void fill_device_menu(QMenu* menu, const std::vector<OutputDeviceInfo>& list, const std::string& current,
                      const QString& first_caption, std::function<void(const std::string&)> choose) {
  menu->clear();
  // clear() removes the actions but not their group, which is a child of the menu; without this
  // each opening would leave another group behind.
  for (QActionGroup* old : menu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete old;
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);

  auto add = [&](const QString& caption, const std::string& name) {
    QAction* a = menu->addAction(caption);
    a->setCheckable(true);
    a->setChecked(name == current);
    a->setData(QString::fromStdString(name));
    group->addAction(a);
    // choose and name are captured by copy, because the click comes long after this function has
    // returned.
    QObject::connect(a, &QAction::triggered, menu, [choose, name] { choose(name); });
    return a;
  };
  add(first_caption, std::string());
  menu->addSeparator();
  // Two devices that read alike (two interfaces of one model) are told apart by their names.
  const auto caption = [&list](const OutputDeviceInfo& d) {
    const QString shown = QString::fromStdString(d.description.empty() ? d.name : d.description);
    // The count includes d itself, so 2 means another device reads the same. Two devices described
    // as "USB Audio" and named a and b become "USB Audio（a）" and "USB Audio（b）".
    const auto alike = std::count_if(list.begin(), list.end(), [&](const OutputDeviceInfo& other) {
      return QString::fromStdString(other.description.empty() ? other.name : other.description) == shown;
    });
    // Without a description the caption is already the name, and adding it again would tell
    // nothing.
    if (alike < 2 || d.description.empty()) return shown;
    return QStringLiteral("%1（%2）").arg(shown, QString::fromStdString(d.name));
  };
  for (const OutputDeviceInfo& d : list) add(caption(d), d.name);
  const bool listed = std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.name == current; });
  // add() checks this entry because its name equals current, so the operator still sees what was
  // chosen.
  if (!current.empty() && !listed) add(QString::fromStdString(current) + kMissingSuffix, current)->setEnabled(false);
}

// The callback keeps a reference to choice, which must therefore outlive the menu's actions.
void fill_output_menu(QMenu* menu, DeviceChoice& choice) {
  fill_device_menu(menu, choice.devices(), choice.current(), QStringLiteral("既定の出力"),
                   [&choice](const std::string& name) { choice.choose(name); });
}

QMenu* add_settings_menu(QMenuBar* bar, DeviceChoice& choice) {
  QMenu* settings = bar->addMenu(QStringLiteral("設定"));
  settings->setObjectName(QStringLiteral("menu_settings"));
  QMenu* output = settings->addMenu(QStringLiteral("音声出力"));
  output->setObjectName(QStringLiteral("menu_output"));
  QObject::connect(output, &QMenu::aboutToShow, output, [output, &choice] { fill_output_menu(output, choice); });
  return settings;
}
