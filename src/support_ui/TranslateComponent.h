#pragma once
// Translation of the texts that a widget tree shows, through Translate.
//
// The kinds are tested in this order and the first that applies is handled:
//   list view     QTreeWidget / QTableWidget: every column header caption
//   page control  QTabWidget: every page caption
//   radio group   QGroupBox holding radio buttons: its title (the buttons are
//                 translated as radio buttons when the walk reaches them)
//   form          any top-level window: window title and tool tip
//   menu item     QAction: text and tool tip
//   label         QLabel: text and tool tip
//   tool button   QToolButton: text and tool tip (none when it shows an action,
//                 whose texts are translated with the action)
//   button        any other QAbstractButton (push, radio, check box): text and
//                 tool tip
//   group box     QGroupBox: title and tool tip
//   panel         any other QFrame: tool tip
// Every other object keeps its texts. Then every child is translated, in order.
//
// Character set: with an Arabic table the translated widgets are laid out
// right to left (Qt::RightToLeft), which is what the Arabic character set
// gives on the original platform; menu items and tool buttons keep theirs. A
// later non-Arabic translation gives those widgets back the inherited
// direction.
class QObject;

namespace krt {

void TranslateComponent(QObject* component);

// Translates every window of the application (the reaction to the language
// change message).
void TranslateApplication();

} // namespace krt
