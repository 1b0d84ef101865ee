/*
 * Stores the sheet's texts and marks and signals each real change. The named setters do the
 * writing; text() and set_text() only map a field tag and index onto them, so table-driven code
 * raises the same signals as direct calls. Receivers run inside the setter when connected
 * directly, and may write to the sheet again before it returns.
 */
#include "model/sheet.h"

Sheet::Sheet(QObject* parent) : QObject(parent) {}

// Lets a caller test an index first; the accessors use at(), which throws std::out_of_range for a
// bad one.
bool Sheet::valid_index(SheetField field, int index) {
  switch (field) {
    case SheetField::Mark:
    case SheetField::OrderText:
    case SheetField::GroupName:
    case SheetField::ListText:
    case SheetField::GroupVol:
      return index >= 0 && index < kGroupRows;
    case SheetField::FileName:
    case SheetField::Vol:
      return index >= 0 && index < kMusicSlots;
    case SheetField::BasePath:
      return index == 0;
  }
  // Reached only by a value that is no enumerator; leaving out a default label lets the compiler
  // warn about an unhandled field.
  return false;
}

QString Sheet::text(SheetField field, int index) const {
  switch (field) {
    case SheetField::Mark: return QString::number(row(index).mark);
    case SheetField::OrderText: return row(index).order_text;
    case SheetField::GroupName: return row(index).name;
    case SheetField::ListText: return row(index).list_text;
    case SheetField::GroupVol: return row(index).group_vol;
    case SheetField::FileName: return slot(index).file_name;
    case SheetField::Vol: return slot(index).vol;
    case SheetField::BasePath: return base_path_;
  }
  return {};
}

void Sheet::set_text(SheetField field, int index, const QString& text) {
  switch (field) {
    // toInt() gives 0 for text that is not an integer, which unchecks the row.
    case SheetField::Mark: set_mark(index, text.toInt()); return;
    case SheetField::OrderText: set_order_text(index, text); return;
    case SheetField::GroupName: set_group_name(index, text); return;
    case SheetField::ListText: set_list_text(index, text); return;
    case SheetField::GroupVol: set_group_vol(index, text); return;
    case SheetField::FileName: set_file_name(index, text); return;
    case SheetField::Vol: set_vol(index, text); return;
    case SheetField::BasePath: set_base_path(text); return;
  }
}

bool Sheet::assign(QString& slot, const QString& text, SheetField field, int index) {
  if (slot == text) return false;
  slot = text;
  // Emitted after the store because vol_apply reads the text back from the sheet. It may write
  // again: "150" for the current slot, while not paused, is stored, then wiped by a nested
  // set_vol. So true means a change was made, not that the field still holds `text`.
  emit field_changed(field, index);
  return true;
}

void Sheet::set_mark(int r, int mark) {
  GroupRow& row = rows_.at(r);
  // Same rule as assign(), which takes only QString fields; the mark is stored without a range
  // check.
  if (row.mark == mark) return;
  row.mark = mark;
  emit field_changed(SheetField::Mark, r);
}

void Sheet::set_order_text(int r, const QString& t) { assign(rows_.at(r).order_text, t, SheetField::OrderText, r); }
void Sheet::set_group_name(int r, const QString& t) { assign(rows_.at(r).name, t, SheetField::GroupName, r); }
void Sheet::set_list_text(int r, const QString& t) { assign(rows_.at(r).list_text, t, SheetField::ListText, r); }
void Sheet::set_group_vol(int r, const QString& t) { assign(rows_.at(r).group_vol, t, SheetField::GroupVol, r); }
void Sheet::set_file_name(int i, const QString& t) { assign(slots_.at(i).file_name, t, SheetField::FileName, i); }
void Sheet::set_vol(int i, const QString& t) { assign(slots_.at(i).vol, t, SheetField::Vol, i); }
void Sheet::set_base_path(const QString& t) { assign(base_path_, t, SheetField::BasePath, 0); }
