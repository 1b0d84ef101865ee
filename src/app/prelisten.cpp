/*
 * Plays one slot through an engine of its own, and refuses when its output is unset, absent or the
 * one the show is heard on. start(), and choose() during a play, ask refusal() before the new
 * output is used; halt() is the shared way out that stops the engine, keeps the reason and emits
 * changed(). While playing_ is true the timer runs tick(), which checks for a lost output and lets
 * refresh() turn the engine's position into text and a seek value. The window reads those fields
 * back when a signal tells it to.
 */
#include "app/prelisten.h"

#include <QSettings>
#include <QTextStream>
#include <algorithm>
#include <cmath>

#include "app/device_choice.h"
#include "model/controls.h"
#include "model/number_text.h"
#include "model/sheet.h"
#include "playback/player_context.h"
#include "playback/track_start.h"

const QString Prelisten::kNoOutput = QStringLiteral("試聴出力が選ばれていません（設定 → 試聴出力）");
const QString Prelisten::kSameOutput = QStringLiteral("試聴出力が本番の出力と同じです（設定 → 試聴出力）");
const QString Prelisten::kMissingOutput = QStringLiteral("試聴出力がつながっていません（設定 → 試聴出力）");
const QString Prelisten::kLostOutput = QStringLiteral("試聴出力が外れたため、試聴を止めました");
const QString Prelisten::kOpenFailed = QStringLiteral("ファイルをオープンできませんでした");

Prelisten::Prelisten(PrelistenParts parts, const Sheet& sheet, QString program_folder, QSettings& settings,
                     QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      sheet_(sheet),
      program_folder_(std::move(program_folder)),
      settings_(settings) {
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &Prelisten::tick);
}

Prelisten::~Prelisten() { timer_.stop(); }

void Prelisten::apply_at_start(const std::optional<QString>& this_run, QTextStream& err) {
  // A device given for this run wins even when it is empty, which then means no pre-listen output;
  // the settings are read only without one and are never written here.
  const std::string wanted =
      (this_run ? *this_run : settings_.value(QLatin1String(kSettingsKey)).toString()).toStdString();
  const std::vector<OutputDeviceInfo> list = wanted.empty() ? std::vector<OutputDeviceInfo>() : devices();
  device_ = wanted.empty() ? std::string() : DeviceChoice::resolve(list, wanted);
  // Only a name from the command line is reported as absent. A remembered one stays silent here,
  // and refusal() gives kMissingOutput once a pre-listen is asked for.
  if (this_run && !device_.empty() &&
      std::none_of(list.begin(), list.end(), [&](const auto& d) { return d.name == device_; })) {
    err << "mp3_kuravox: the pre-listen device " << QString::fromStdString(device_)
        << " is not there; a pre-listen waits for it\n";
    err.flush();
  }
  parts_.output.set_output_device(device_);
}

// The choice is stored before it is checked, so one that stops the current pre-listen is still
// remembered and used for the next start().
void Prelisten::choose(const std::string& name) {
  device_ = name;
  settings_.setValue(QLatin1String(kSettingsKey), QString::fromStdString(name));
  settings_.sync();
  if (!playing_) {
    parts_.output.set_output_device(device_);
    return;
  }
  // What plays is heard on the new choice only when the audience cannot hear it there.
  const QString why = refusal();
  if (!why.isEmpty()) {
    // The engine stops before the output changes; the other way round, the sound could be heard
    // briefly on the show's device.
    halt(why);
    parts_.output.set_output_device(device_);
    return;
  }
  parts_.output.set_output_device(device_);
  // Losses counted up to here belong to the old device; without a new baseline the next tick()
  // would take them for a loss of the new one.
  losses_at_start_ = parts_.losses();
}

QString Prelisten::refusal() {
  if (device_.empty()) return kNoOutput;
  const std::vector<OutputDeviceInfo> list = parts_.show.output_devices();
  const auto listed = [&](const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.name == name; });
  };
  if (!listed(device_)) return kMissingOutput;
  const std::string show = parts_.show.output_device();
  if (device_ == show) return kSameOutput;
  // The show plays on the default while it has no device of its own chosen, or while the
  // one it chose is not there.
  if (show.empty() || !listed(show)) {
    // An unknown default comes back as "" and cannot match, since device_ is not empty here.
    // Example: with device_ "A", no show device chosen and a default of "A", the answer is
    // kSameOutput.
    const std::string fallback = parts_.show_default ? parts_.show_default() : std::string();
    if (device_ == fallback) return kSameOutput;
  }
  return {};
}

void Prelisten::start(int slot) {
  if (!slot_index_valid(slot)) return;
  slot_ = slot;
  // Slot and file name are set before the refusal check, so the window can show which slot the
  // reason is about.
  file_name_ = sheet_.slot(slot).file_name;
  position_text_.clear();
  seek_value_ = 0;
  const QString why = refusal();
  if (!why.isEmpty()) {
    halt(why);
    emit requested();
    return;
  }
  parts_.output.set_output_device(device_);
  losses_at_start_ = parts_.losses();
  if (music_open(parts_.library, sheet_, program_folder_, slot) != 0) {
    // The open failed and the engine holds no file: nothing plays.
    halt(kOpenFailed);
    emit requested();
    return;
  }
  // The slot's volume when its text is one (0..100), else what the window's volume holds.
  if (const std::optional<double> v = numtext::to_volume(sheet_.slot(slot).vol); v && *v >= 0 && *v <= 100)
    volume_ = static_cast<int>(*v);
  // volume_ carries over between slots: after a slot at 70, one whose text gives no number or 120
  // also plays at 70. Volume and fade are set before the play begins, so its first sound already
  // has them.
  parts_.library.vbmp3_setVolume(volume_, volume_);
  parts_.library.vbmp3_setFadeIn(0);
  parts_.library.vbmp3_play();
  playing_ = true;
  message_.clear();
  timer_.start();
  // Run before the signals, so that their receivers already find the first position.
  refresh();
  emit requested();
  emit changed();
}

void Prelisten::halt(const QString& message) {
  if (playing_) parts_.library.vbmp3_stop();
  playing_ = false;
  timer_.stop();
  message_ = message;
  emit changed();
}

void Prelisten::stop() {
  // Returning early keeps the message of an earlier refusal or loss, which halt({}) would erase.
  if (!playing_) return;
  halt({});
}

void Prelisten::seek(int value) {
  if (!playing_) return;
  const double total = parts_.library.vbmp3_getTotalSamples();
  // Example: a value at half of kScrollMaximum with 1,000,000 samples gives sample 500,000. The
  // conversion to double keeps the division from truncating to 0.
  const double p = numtext::round_half_even(double(value) / kScrollMaximum * total);
  parts_.library.vbmp3_setPlaySamples(static_cast<int32_t>(p));
}

void Prelisten::set_volume(int volume) {
  // Clamped before the comparison, so 130 while the volume is 100 counts as no change and emits
  // nothing.
  volume = std::clamp(volume, 0, 100);
  if (volume == volume_) return;
  volume_ = volume;
  if (playing_) parts_.library.vbmp3_setVolume(volume_, volume_);
  emit changed();
}

void Prelisten::tick() {
  if (!playing_) return;
  // Checked before refresh(), so a lost output is reported as such and not as a normal end.
  if (parts_.losses() != losses_at_start_) {
    halt(kLostOutput);
    return;
  }
  refresh();
  emit changed();
}

// Emits nothing itself; start() and tick() emit changed() afterwards, also when the end was found
// here.
void Prelisten::refresh() {
  int32_t position = 0;
  if (parts_.library.vbmp3_getState(position) == 0) {
    // Played to its end.
    playing_ = false;
    timer_.stop();
    position_text_ = QStringLiteral("■");
    return;
  }
  const int32_t total_sec = parts_.library.vbmp3_getWinampTotalSec();
  position_text_ = QString::number(position) + u'/' + QString::number(total_sec) + QStringLiteral("(sec)");
  const double total = parts_.library.vbmp3_getTotalSamples();
  // A total of 0 would divide by zero, so the seek value then stays as it was. Otherwise sample
  // 250,000 of 1,000,000 gives a quarter of kScrollMaximum, and the clamp holds positions outside
  // the track within the bar.
  if (total > 0) {
    const double v = numtext::round_half_even(kScrollMaximum / total * parts_.library.vbmp3_getPlaySamples());
    seek_value_ = static_cast<int>(std::clamp(v, 0.0, double(kScrollMaximum)));
  }
}
