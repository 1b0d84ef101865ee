#pragma once
// The window's controls as one table: name, kind, position and size in twips, caption or
// initial text, alignment and initial state. The window is built from it by one loop.

#include <QString>
#include <Qt>
#include <vector>

// The client area, in twips.
inline constexpr int kClientWidthTwips = 13620;
inline constexpr int kClientHeightTwips = 10830;
inline constexpr int kTwipsPerPixel = 15;

// Twips to Qt's device-independent pixels (15 twips make one pixel at 96 dots per inch);
// every position of the table is a multiple of 15, so nothing is rounded in practice.
constexpr int twips_to_px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

enum class WidgetKind { Label, Button, TextBox, CheckBox, ScrollBar };

struct LayoutEntry {
  QString base;        // the name without index: "Txt_vol"
  int index = -1;      // the element of a control array, -1 for a single control
  WidgetKind kind = WidgetKind::Label;
  int x = 0, y = 0, w = 0, h = 0;  // twips, inside the client area
  QString caption;     // caption of a label, button or check box; initial text of a box
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
  bool enabled = true;
  bool checked = false;
  bool transport_font = false;  // the transport row's own font
  bool transparent = false;     // a label that lets what lies beneath show through

  QString name() const;         // objectName: "Txt_vol(3)", or the base for a single control
};

// "Txt_vol(3)"; the bare base when index is -1.
QString control_name(const QString& base, int index);

// Every control of the client area, in creation order (labels first, so that boxes and
// buttons lie above the labels they overlap).
const std::vector<LayoutEntry>& layout_table();
