/*
 * Keeps what the window shows and announces changes to it. The setters pass their member, the
 * value and a Control tag to one shared template, which stores and signals only real differences.
 * The signal carries no value, so a receiver reads it back through the getter.
 */
#include "model/controls.h"

#include <algorithm>

// The class gives this array no initialiser; without the fill its flags would start indeterminate.
Controls::Controls(QObject* parent) : QObject(parent) { group_vol_enabled_.fill(true); }

template <typename T>
void Controls::assign(T& field, const T& value, Control control, int index) {
  // Ends echoes: a receiver that writes the same value back causes no second signal.
  if (field == value) return;
  field = value;
  emit changed(control, index);
}

void Controls::set_title(const QString& t) { assign(title_, t, Control::Title, 0); }
void Controls::set_music_sec(const QString& t) { assign(music_sec_, t, Control::MusicSec, 0); }
void Controls::set_vol_current(const QString& t) { assign(vol_current_, t, Control::VolCurrent, 0); }
// paused() compares this caption, so writing kResumeCaption also makes vol_apply return early.
void Controls::set_pause_caption(const QString& t) { assign(pause_caption_, t, Control::PauseCaption, 0); }
void Controls::set_lbl_music_num(int r, const QString& t) { assign(lbl_music_num_.at(r), t, Control::LblMusicNum, r); }
void Controls::set_btn_play_music_caption(int i, const QString& t) {
  assign(btn_play_music_caption_.at(i), t, Control::BtnPlayMusicCaption, i);
}
void Controls::set_btn_play_group_caption(int r, const QString& t) {
  assign(btn_play_group_caption_.at(r), t, Control::BtnPlayGroupCaption, r);
}
void Controls::set_file_name_highlight(int i, bool on) {
  assign(file_name_highlight_.at(i), on, Control::FileNameHighlight, i);
}
void Controls::set_group_name_highlight(int r, bool on) {
  assign(group_name_highlight_.at(r), on, Control::GroupNameHighlight, r);
}
void Controls::set_transport_enabled(TransportButton b, bool on) {
  assign(transport_enabled_.at(int(b)), on, Control::TransportEnabled, int(b));
}
void Controls::set_group_vol_enabled(int r, bool on) { assign(group_vol_enabled_.at(r), on, Control::GroupVolEnabled, r); }
void Controls::set_chk_group_vol(int value) { assign(chk_group_vol_, value, Control::ChkGroupVol, 0); }
void Controls::set_mode_fadeout(int value) { assign(mode_fadeout_, value, Control::ModeFadeout, 0); }
void Controls::set_scroll_value(int value) {
  // Clamped before the comparison: 40000 becomes 32767, and a second 40000 then emits nothing.
  assign(scroll_value_, std::clamp(value, 0, kScrollMaximum), Control::ScrollValue, 0);
}
void Controls::set_list_tooltip(int r, const QString& t) { assign(list_tooltip_.at(r), t, Control::ListTooltip, r); }
