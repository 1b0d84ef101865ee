#pragma once
// The operator's sheet: 38 group rows, 76 music slots and the base path. The window's
// boxes mirror it both ways; every write, by the operator or by the system, goes through
// the one setter of its field and is announced by field_changed.

#include <QObject>
#include <QString>
#include <array>

inline constexpr int kGroupRows = 38;
inline constexpr int kMusicSlots = 76;

// One stored field of the sheet; the index is a row for the first five, a slot for
// FileName and Vol, and 0 for BasePath.
enum class SheetField {
  Mark,        // Check1(r): 0 unchecked, 1 checked, 2 grayed (only from a loaded file)
  OrderText,   // Txt_play_num(r)
  GroupName,   // Txt_group_name(r)
  ListText,    // Txt_list(r)
  GroupVol,    // txtGroupVol(r)
  FileName,    // Txt_file_name(i)
  Vol,         // Txt_vol(i)
  BasePath,    // Txt_path
};

struct GroupRow {
  int mark = 0;
  QString order_text;
  QString name;
  QString list_text;
  QString group_vol;
};

struct MusicSlot {
  QString file_name;
  QString vol;
};

class Sheet : public QObject {
  Q_OBJECT
 public:
  explicit Sheet(QObject* parent = nullptr);

  const GroupRow& row(int r) const { return rows_.at(r); }
  const MusicSlot& slot(int i) const { return slots_.at(i); }
  const QString& base_path() const { return base_path_; }

  // Generic access, for code that walks fields by table (the sheet file).
  QString text(SheetField field, int index) const;   // Mark as its digits
  void set_text(SheetField field, int index, const QString& text);  // not for Mark

  void set_mark(int r, int mark);
  void set_order_text(int r, const QString& text);
  void set_group_name(int r, const QString& text);
  void set_list_text(int r, const QString& text);
  void set_group_vol(int r, const QString& text);
  void set_file_name(int i, const QString& text);
  void set_vol(int i, const QString& text);
  void set_base_path(const QString& text);

  static bool valid_index(SheetField field, int index);

 signals:
  // Emitted after a field took a new value; writing the value it already holds is no change.
  void field_changed(SheetField field, int index);

 private:
  bool assign(QString& slot, const QString& text, SheetField field, int index);

  std::array<GroupRow, kGroupRows> rows_;
  std::array<MusicSlot, kMusicSlots> slots_;
  QString base_path_;
};
