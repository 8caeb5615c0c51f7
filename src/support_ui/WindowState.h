#pragma once
// Window state persistence: a form's placement, the sizes of docked panels,
// the column widths of list views and the active page of page controls,
// kept in the registry of the installation below a base key, in a tree of
// keys that mirrors the ownership of the components:
//
//   P = Base + "\" + Owner (Base alone when Owner is empty)
//   form          P\<name>\FormState          "WindowState" (0 normal, 1 minimised,
//                                             2 maximised); when normal also "Top",
//                                             "Width", "Left", "Height"
//   list view     P\<name>\ListViewStatus     "<column caption>: Width" per column
//   page control  P\<name>\PageControlStatus  "<name>": index of the active page
//   other widget  P\<name>\WinControlState    "WinControlAlign"; unless the alignment
//                                             is none or client also "Top", "Left",
//                                             "Width", "Height" (relative to the parent)
//
// Then every component the component owns is handled with P\<name> as its
// base. A form owns the named widgets and objects inside it, down to (and
// including) the next windows; other components own nothing. Objects
// without a name, Qt's internal ones ("qt_..."), and widgets that are not
// windowed controls (labels, tool buttons, menus, menu bars) store nothing,
// though the components inside an unnamed container are still found.
//
// Switches: an integer "NeedSaveStatus" = 0 in key P turns saving off for the
// component and everything below it, "NeedRestoreStatus" = 0 restoring. The
// program never writes them.
#include "support/RegValues.h"

#include <string>

class QObject;
class QWidget;

namespace krt {

// Alignment of a control inside its parent, numbered as stored.
enum TAlign { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5, alCustom = 6 };

// A window marks its docked panels: the alignment is kept in the widget's
// "Align" property. Without it, dock widgets and tool bars take the side of
// the main window they are docked to, a status bar is bottom-aligned, a main
// window's central widget client-aligned, and everything else has none.
void SetControlAlign(QWidget* Control, TAlign Align);
TAlign ControlAlign(const QWidget* Control);

// Errors while writing are ignored; what was written stays.
void SaveComponentState(QObject* C, const std::string& Base, const std::string& Owner);
// Missing keys, missing values and values of another type are skipped.
void RestoreComponentState(QObject* C, const std::string& Base, const std::string& Owner);

} // namespace krt
