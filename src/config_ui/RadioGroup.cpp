/*
 * Keeps FItemIndex in step with a QButtonGroup whose button ids are the item indices. Clicks reach
 * ButtonToggled, and SetItemIndex checks a button and lets that toggle record the new index. Both
 * paths emit SelectionChanged only on a real change.
 */
#include "config_ui/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace krt {

// A column count below 1 becomes 1, so the row computation in SetItems never divides by zero.
TzRadioGroup::TzRadioGroup(const QString& title, int columns, QWidget* parent)
    : QGroupBox(title, parent), FColumns(std::max(1, columns)), FGrid(new QGridLayout(this)),
      FButtons(new QButtonGroup(this))
{
    FGrid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    connect(FButtons, &QButtonGroup::idToggled, this, &TzRadioGroup::ButtonToggled);
}

void TzRadioGroup::SetItems(const QStringList& items)
{
    const bool hadSelection = FItemIndex >= 0;
    FItemIndex = -1;
    for (QAbstractButton* button : FButtons->buttons()) {
        FButtons->removeButton(button);
        delete button;
    }
    FItems = items;
    // Rounds up. For example, 5 items in 2 columns give 3 rows, with items 0–2 in column 0 and
    // items 3–4 in column 1. An empty list gives 0 rows, but then the loop never takes i % rows.
    const int rows = (items.size() + FColumns - 1) / FColumns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        FButtons->addButton(button, i);
        FGrid->addWidget(button, i % rows, i / rows);
    }
    // The new buttons start unchecked, so the selection fell to -1; a signal is needed only if
    // there was a selection before.
    if (hadSelection)
        emit SelectionChanged();
}

QString TzRadioGroup::ItemText(int index) const
{
    return index >= 0 && index < FItems.size() ? FItems[index] : QString();
}

QRadioButton* TzRadioGroup::Button(int index) const
{
    return qobject_cast<QRadioButton*>(FButtons->button(index));
}

void TzRadioGroup::SetItemIndex(int index)
{
    if (index < 0 || index >= FItems.size())
        index = -1;
    if (index == FItemIndex)
        return;
    if (index >= 0) {
        Button(index)->setChecked(true); // ButtonToggled records it
        return;
    }
    // An exclusive group cannot uncheck its last button.
    FButtons->setExclusive(false);
    // FItemIndex is valid here: index is -1 and differed from it, so it is a real selection.
    Button(FItemIndex)->setChecked(false);
    FButtons->setExclusive(true);
    FItemIndex = -1;
    emit SelectionChanged();
}

void TzRadioGroup::ButtonToggled(int index, bool checked)
{
    // The unchecking toggle of the previously checked button is ignored; only the newly checked
    // button updates the index.
    if (!checked || index == FItemIndex)
        return;
    FItemIndex = index;
    emit SelectionChanged();
}

} // namespace krt
