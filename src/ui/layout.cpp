/*
 * Builds the list of controls from which MainWindow creates its widgets. entry() fills one record,
 * build() appends the records group by group and adjusts the odd ones through back(), and
 * layout_table() keeps the finished vector for the rest of the run. The names made by
 * control_name() are also the keys by which MainWindow finds its widgets again, so a base or index
 * changed here must be changed there too.
 */
#include "ui/layout.h"

#include "model/sheet.h"

QString control_name(const QString& base, int index) {
  // base goes in first, so it must hold no place marker of its own, which the second arg() could
  // fill.
  return index < 0 ? base : QStringLiteral("%1(%2)").arg(base).arg(index);
}

QString LayoutEntry::name() const { return control_name(base, index); }

namespace {

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment kCentre = Qt::AlignHCenter | Qt::AlignTop;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignTop;

// The state flags keep LayoutEntry's defaults; a caller that needs others sets them through back()
// right after its push_back, before another entry follows.
LayoutEntry entry(const char* base, int index, WidgetKind kind, int x, int y, int w, int h,
                 const QString& caption = {}, Qt::Alignment align = kLeft) {
  LayoutEntry s;
  s.base = QString::fromLatin1(base);
  s.index = index;
  s.kind = kind;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  s.caption = caption;
  s.align = align;
  return s;
}

constexpr int kGridTop = 1200;
constexpr int kGridStep = 240;
constexpr int kHeadingY = 960;
constexpr int kTransportY = 10440;

// Row 37 starts at 1200 + 240 * 37 = 10080; its boxes, 270 high, end at 10350, 90 twips above the
// transport row.
int row_y(int r) { return kGridTop + kGridStep * r; }

std::vector<LayoutEntry> build() {
  using K = WidgetKind;
  std::vector<LayoutEntry> t;

  // Status strip labels.
  t.push_back(entry("title", -1, K::Label, 0, 0, 4335, 435, QStringLiteral("タイトル")));
  t.push_back(entry("music_sec", -1, K::Label, 1200, 360, 4455, 375, QStringLiteral("曲情報"), kRight));
  // This label lies over the lower edge of "title" (360 to 435); a filled background would cover
  // that strip.
  t.back().transparent = true;
  t.push_back(entry("Vol_current", -1, K::Label, 8880, 360, 615, 255, QString(), kRight));

  // Column headings and the two status strip labels of the same array.
  struct Heading { int index, x, w; const char* caption; Qt::Alignment align; int y, h; };
  // The index is the array element, not the place from left to right: 7 and 9 sit up in the status
  // strip, and 10 stands to the right of 11.
  const Heading headings[] = {
      {0, 0, 255, "再", kLeft, kHeadingY, 255},
      {1, 360, 375, "順", kLeft, kHeadingY, 255},
      {2, 720, 735, "ﾘｽﾄ番号", kCentre, kHeadingY, 255},
      {3, 1440, 2175, "ﾘｽﾄ名", kCentre, kHeadingY, 255},
      {4, 3720, 1095, "ﾘｽﾄ内容", kCentre, kHeadingY, 255},
      {5, 5160, 735, "曲番号", kCentre, kHeadingY, 255},
      {6, 5760, 3375, "ﾌｧｲﾙ名", kCentre, kHeadingY, 255},
      {7, 5880, 735, "基本パス", kCentre, 360, 255},
      {8, 9120, 375, "Vol", kCentre, kHeadingY, 255},
      {9, 8400, 495, "音量", kCentre, 360, 255},
      {10, 13080, 375, "Vol", kCentre, kHeadingY, 255},
      {11, 9720, 3375, "ﾌｧｲﾙ名", kCentre, kHeadingY, 255},
  };
  for (const Heading& h : headings)
    t.push_back(entry("Label1", h.index, K::Label, h.x, h.y, h.w, h.h, QString::fromUtf8(h.caption), h.align));

  // The label of each row: 60 twips lower for rows 16..36.
  for (int r = 0; r < kGroupRows; ++r) {
    const int drop = (r >= 16 && r <= 36) ? 60 : 0;
    t.push_back(entry("Lbl_music_num", r, K::Label, 1215, row_y(r) + drop, 255, 255));
  }

  // Status strip controls.
  t.push_back(entry("HScroll1", -1, K::ScrollBar, 0, 720, 5655, 150));
  t.push_back(entry("Txt_path", -1, K::TextBox, 6120, 600, 3375, 270));
  t.push_back(entry("mode_fadein", -1, K::CheckBox, 7320, 0, 1095, 255, QStringLiteral("ﾌｪｰﾄﾞｲﾝ")));
  t.back().enabled = false;
  t.push_back(entry("mode_fadeout", -1, K::CheckBox, 8400, 0, 1095, 255, QStringLiteral("ﾌｪｰﾄﾞｱｳﾄ")));
  // Holds only until the window's constructor draws the value kept in Controls.
  t.back().checked = true;
  t.push_back(entry("chk_group_vol", -1, K::CheckBox, 4800, kHeadingY, 255, 255));

  // Group rows.
  for (int r = 0; r < kGroupRows; ++r) {
    // Boxes are 270 high on a step of 240, so each covers the top two pixels of the next row's
    // place; the later row lies above.
    const int y = row_y(r);
    t.push_back(entry("Check1", r, K::CheckBox, 0, y, 255, 255, QStringLiteral("Check1")));
    t.push_back(entry("Txt_play_num", r, K::TextBox, 360, y, 375, 270));
    // The width of 500 is no multiple of 15: twips_to_px gives 507 / 15 = 33 pixels, so the button
    // ends at pixel 81, just where Lbl_music_num begins.
    t.push_back(entry("Btn_play_group", r, K::Button, 720, y, 500, 255));
    t.push_back(entry("Txt_group_name", r, K::TextBox, 1440, y, 2175, 270));
    t.push_back(entry("Txt_list", r, K::TextBox, 3720, y, 1095, 270));
    t.push_back(entry("txtGroupVol", r, K::TextBox, 4800, y, 375, 270));
  }

  // Music slots in two columns of 38.
  for (int i = 0; i < kMusicSlots; ++i) {
    // Slot 38 is row 0 of the second column: x 9360, y 1200.
    const bool second = i >= kGroupRows;
    const int y = row_y(second ? i - kGroupRows : i);
    t.push_back(entry("Btn_play_music", i, K::Button, second ? 9360 : 5220, y, 450, 255));
    t.push_back(entry("Txt_file_name", i, K::TextBox, second ? 9840 : 5640, y, 3375, 270));
    t.push_back(entry("Txt_vol", i, K::TextBox, second ? 13200 : 9000, y, 375, 270));
  }

  // Transport row.
  struct Transport { const char* base; int index, x, w; const char* caption; bool enabled; };
  const Transport transport[] = {
      {"Btn_play", -1, 0, 615, "再生", true},
      {"Btn_stop", -1, 600, 615, "停止", true},
      {"Btn_next", -1, 1200, 615, "次曲", true},
      {"Btn_pre", -1, 1800, 615, "前曲", true},
      {"Btn_pause", -1, 2640, 855, "一時停止", true},
      {"Btn_fadein", -1, 3480, 975, "ﾌｪｰﾄﾞｲﾝ", false},
      {"Btn_fadeout", -1, 4440, 975, "ﾌｪｰﾄﾞｱｳﾄ", false},
      {"Btn_next_g", -1, 5400, 855, "次ｸﾞﾙｰﾌﾟ", true},
      {"Btn_pre_g", -1, 6240, 855, "前ｸﾞﾙｰﾌﾟ", true},
      {"Btn_Vol", 0, 7080, 855, "音量Up", true},
      {"Btn_Vol", 1, 7920, 855, "音量Dwn", true},
  };
  for (const Transport& b : transport) {
    t.push_back(entry(b.base, b.index, K::Button, b.x, kTransportY, b.w, 375, QString::fromUtf8(b.caption)));
    t.back().enabled = b.enabled;
    t.back().transport_font = true;
  }
  return t;
}

}  // namespace

const std::vector<LayoutEntry>& layout_table() {
  // Built on the first call; later calls return the same vector, so references to its entries stay
  // valid.
  static const std::vector<LayoutEntry> table = build();
  return table;
}
