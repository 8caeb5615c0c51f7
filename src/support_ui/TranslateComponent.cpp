/*
 * Walks a QObject tree and replaces each shown text with its translation. Each widget is
 * classified by the first kind that matches; only that kind's texts pass through Translate and are
 * written back when they changed. Widgets whose kind reports it get a right-to-left layout under
 * an Arabic language, or lose one they set themselves otherwise. Actions are handled apart from
 * widgets, and the walk then descends into every child, so one call covers a whole window.
 * TranslateApplication starts the walk at each top-level window that has no parent widget.
 */
#include "support_ui/TranslateComponent.h"

#include "support/Language.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

namespace krt {

namespace {

QString TranslateText(const QString& text)
{
    // Empty texts never reach Translate.
    if (text.isEmpty())
        return text;
    return QString::fromStdString(Translate(text.toStdString()));
}

// Applies Translate to one text property, writing it back only when it
// changed so that untouched widgets see no change signals.
template <typename Getter, typename Setter>
void TranslateProperty(Getter get, Setter set)
{
    const QString current = get();
    const QString translated = TranslateText(current);
    if (translated != current)
        set(translated);
}

void TranslateToolTip(QWidget* widget)
{
    TranslateProperty([&] { return widget->toolTip(); }, [&](const QString& t) { widget->setToolTip(t); });
}

void ApplyCharacterSet(QWidget* widget, bool arabic)
{
    // Leaving Arabic resets only a widget that set right to left itself, so it inherits again; an
    // explicit left-to-right is kept.
    if (arabic)
        widget->setLayoutDirection(Qt::RightToLeft);
    else if (widget->testAttribute(Qt::WA_SetLayoutDirection) && widget->layoutDirection() == Qt::RightToLeft)
        widget->unsetLayoutDirection();
}

// An action without a tool tip of its own reports its text with the mnemonic
// and a trailing ellipsis removed; that derived tip must stay derived.
QString DerivedActionToolTip(QString text)
{
    // "&Open..." becomes "Open": the ellipsis goes first, then each ampersand is dropped and the
    // next character kept, so "&&" leaves one "&" and a trailing "&" stays.
    text.remove(QStringLiteral("..."));
    QString stripped;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        stripped.append(text[i]);
    }
    return stripped.trimmed();
}

void TranslateAction(QAction* action)
{
    // Decided before the text changes, because the derived tip follows the text; writing it would
    // give the action a fixed tip that no longer follows its text.
    const bool ownToolTip = action->toolTip() != DerivedActionToolTip(action->text());
    TranslateProperty([&] { return action->text(); }, [&](const QString& t) { action->setText(t); });
    if (ownToolTip)
        TranslateProperty([&] { return action->toolTip(); }, [&](const QString& t) { action->setToolTip(t); });
}

bool TranslateListView(QWidget* widget)
{
    if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        QTreeWidgetItem* header = tree->headerItem();
        // A tree without a header item has no captions to translate.
        for (int column = 0; header && column < header->columnCount(); ++column)
            TranslateProperty([&] { return header->text(column); },
                              [&](const QString& t) { header->setText(column, t); });
        return true;
    }
    if (auto* table = qobject_cast<QTableWidget*>(widget)) {
        for (int column = 0; column < table->columnCount(); ++column) {
            QTableWidgetItem* item = table->horizontalHeaderItem(column);
            if (item)
                TranslateProperty([&] { return item->text(); }, [&](const QString& t) { item->setText(t); });
        }
        return true;
    }
    return false;
}

bool TranslatePageControl(QWidget* widget)
{
    auto* pages = qobject_cast<QTabWidget*>(widget);
    if (!pages)
        return false;
    for (int page = 0; page < pages->count(); ++page)
        TranslateProperty([&] { return pages->tabText(page); }, [&](const QString& t) { pages->setTabText(page, t); });
    return true;
}

bool IsRadioGroup(QGroupBox* box)
{
    return !box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly).isEmpty();
}

void TranslateGroupBox(QGroupBox* box, bool withToolTip)
{
    TranslateProperty([&] { return box->title(); }, [&](const QString& t) { box->setTitle(t); });
    if (withToolTip)
        TranslateToolTip(box);
}

void TranslateButton(QAbstractButton* button)
{
    TranslateProperty([&] { return button->text(); }, [&](const QString& t) { button->setText(t); });
    TranslateToolTip(button);
}

// Handles the first kind that applies to widget; returns whether the widget
// gets the table's character set.
bool TranslateWidgetTexts(QWidget* widget)
{
    if (TranslateListView(widget) || TranslatePageControl(widget))
        return true;
    auto* box = qobject_cast<QGroupBox*>(widget);
    // A group box with direct radio-button children counts as a radio group and keeps its tool
    // tip; one without is handled further down with its tool tip.
    if (box && IsRadioGroup(box)) {
        TranslateGroupBox(box, false);
        return true;
    }
    // Tested after list views, tabs and radio groups, so a top-level tab widget keeps its window
    // title and only its page captions change.
    if (widget->isWindow()) {
        TranslateProperty([&] { return widget->windowTitle(); }, [&](const QString& t) { widget->setWindowTitle(t); });
        TranslateToolTip(widget);
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        TranslateProperty([&] { return label->text(); }, [&](const QString& t) { label->setText(t); });
        TranslateToolTip(label);
        return true;
    }
    if (auto* tool = qobject_cast<QToolButton*>(widget)) {
        // A button showing an action gets its texts from the action, which the walk translates
        // itself; returning false keeps tool buttons out of the right-to-left layout.
        if (!tool->defaultAction())
            TranslateButton(tool);
        return false;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        TranslateButton(button);
        return true;
    }
    if (box) {
        TranslateGroupBox(box, true);
        return true;
    }
    // Labels and buttons that derive from QFrame were taken above, so only frames matching no
    // earlier kind reach this.
    if (qobject_cast<QFrame*>(widget)) {
        TranslateToolTip(widget);
        return true;
    }
    return false;
}

void TranslateTree(QObject* component, bool arabic)
{
    if (auto* widget = qobject_cast<QWidget*>(component)) {
        if (TranslateWidgetTexts(widget))
            ApplyCharacterSet(widget, arabic);
    } else if (auto* action = qobject_cast<QAction*>(component)) {
        TranslateAction(action);
    }
    // children() is copied: translating may create or drop internal children.
    const QObjectList children = component->children();
    for (QObject* child : children)
        TranslateTree(child, arabic);
}

} // namespace

void TranslateComponent(QObject* component)
{
    // A null component does nothing.
    if (component)
        TranslateTree(component, LanguageIsArabic());
}

void TranslateApplication()
{
    const bool arabic = LanguageIsArabic();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->parentWidget()) // owned windows are reached through their owner
            TranslateTree(window, arabic);
    }
}

} // namespace krt
