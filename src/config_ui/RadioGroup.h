#pragma once
// A titled group of radio buttons laid out in columns (filled top to bottom,
// then left to right) with one selected index, -1 when none is selected.
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

namespace krt {

class TzRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TzRadioGroup(const QString& title, int columns, QWidget* parent = nullptr);

    void SetItems(const QStringList& items);
    QStringList Items() const { return FItems; }
    int Count() const { return FItems.size(); }
    QString ItemText(int index) const;

    int ItemIndex() const { return FItemIndex; }
    // -1 (or any index outside the items) clears the selection.
    void SetItemIndex(int index);
    // The button of an item, for clicks in tests and focus.
    QRadioButton* Button(int index) const;

signals:
    // After every change of the selection, by a click or by SetItemIndex.
    void SelectionChanged();

private:
    void ButtonToggled(int index, bool checked);

    int FColumns;
    QStringList FItems;
    int FItemIndex = -1;
    QGridLayout* FGrid;
    QButtonGroup* FButtons;
};

} // namespace krt
