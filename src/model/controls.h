#pragma once
// What the logic shows in the window and what it reads back from the window's own
// controls: captions, highlights, enabled states, tooltips, the seek bar and the check
// boxes. A plain observable object: the window draws it, tests read it.

#include <QObject>
#include <QString>
#include <array>

#include "model/sheet.h"

inline const QString kPauseCaption = QStringLiteral("一時停止");    // not paused
inline const QString kResumeCaption = QStringLiteral("復旧再生");   // paused
inline constexpr int kScrollMaximum = 32767;

// The six transport buttons that a pause disables, in the order they are switched.
enum class TransportButton { Btn_next, Btn_pre, Btn_fadein, Btn_fadeout, Btn_next_g, Btn_pre_g };
inline constexpr int kTransportButtons = 6;

enum class Control {
  Title,                  // caption of `title`
  MusicSec,               // caption of `music_sec`
  VolCurrent,             // caption of `Vol_current`
  PauseCaption,           // caption of `Btn_pause`
  LblMusicNum,            // caption of `Lbl_music_num(r)`
  BtnPlayMusicCaption,    // caption of `Btn_play_music(i)`
  BtnPlayGroupCaption,    // caption of `Btn_play_group(r)`
  FileNameHighlight,      // background of `Txt_file_name(i)`
  GroupNameHighlight,     // background of `Txt_group_name(r)`
  TransportEnabled,       // enabled state of a TransportButton (index = its value)
  GroupVolEnabled,        // enabled state of `txtGroupVol(r)`
  ChkGroupVol,            // value of `chk_group_vol`
  ModeFadeout,            // value of `mode_fadeout`
  ScrollValue,            // value of `HScroll1`
  ListTooltip,            // tooltip of `Txt_list(r)`
};

class Controls : public QObject {
  Q_OBJECT
 public:
  explicit Controls(QObject* parent = nullptr);

  QString title() const { return title_; }
  QString music_sec() const { return music_sec_; }
  QString vol_current() const { return vol_current_; }
  QString pause_caption() const { return pause_caption_; }
  bool paused() const { return pause_caption_ == kResumeCaption; }
  QString lbl_music_num(int r) const { return lbl_music_num_.at(r); }
  QString btn_play_music_caption(int i) const { return btn_play_music_caption_.at(i); }
  QString btn_play_group_caption(int r) const { return btn_play_group_caption_.at(r); }
  bool file_name_highlight(int i) const { return file_name_highlight_.at(i); }
  bool group_name_highlight(int r) const { return group_name_highlight_.at(r); }
  bool transport_enabled(TransportButton b) const { return transport_enabled_.at(int(b)); }
  bool group_vol_enabled(int r) const { return group_vol_enabled_.at(r); }
  int chk_group_vol() const { return chk_group_vol_; }
  int mode_fadeout() const { return mode_fadeout_; }
  bool fadeout_mode_on() const { return mode_fadeout_ == 1; }
  int scroll_value() const { return scroll_value_; }
  int scroll_maximum() const { return kScrollMaximum; }
  QString list_tooltip(int r) const { return list_tooltip_.at(r); }

  void set_title(const QString& t);
  void set_music_sec(const QString& t);
  void set_vol_current(const QString& t);
  void set_pause_caption(const QString& t);
  void set_lbl_music_num(int r, const QString& t);
  void set_btn_play_music_caption(int i, const QString& t);
  void set_btn_play_group_caption(int r, const QString& t);
  void set_file_name_highlight(int i, bool on);
  void set_group_name_highlight(int r, bool on);
  void set_transport_enabled(TransportButton b, bool on);
  void set_group_vol_enabled(int r, bool on);
  void set_chk_group_vol(int value);
  void set_mode_fadeout(int value);
  void set_scroll_value(int value);  // clamped to 0..maximum, as the bar does
  void set_list_tooltip(int r, const QString& t);

 signals:
  // Emitted after a control took a new value; index is the array index, 0 otherwise.
  void changed(Control control, int index);

 private:
  template <typename T>
  void assign(T& field, const T& value, Control control, int index);

  QString title_ = QStringLiteral("タイトル");
  QString music_sec_ = QStringLiteral("曲情報");
  QString vol_current_;
  QString pause_caption_ = kPauseCaption;
  std::array<QString, kGroupRows> lbl_music_num_;
  std::array<QString, kMusicSlots> btn_play_music_caption_;
  std::array<QString, kGroupRows> btn_play_group_caption_;
  std::array<bool, kMusicSlots> file_name_highlight_{};
  std::array<bool, kGroupRows> group_name_highlight_{};
  std::array<bool, kTransportButtons> transport_enabled_{true, true, false, false, true, true};
  std::array<bool, kGroupRows> group_vol_enabled_;
  int chk_group_vol_ = 0;
  int mode_fadeout_ = 1;
  int scroll_value_ = 0;
  std::array<QString, kGroupRows> list_tooltip_;
};
