/*
 * Saves and restores window layout in the application registry: form position, size and window
 * state, list-view column widths, the current page of tab widgets and the bounds of aligned
 * controls. A walk starts at one component, writes or reads its values under a key built from
 * base, owner and its name, then repeats for each named object a form owns, with the form's name
 * as the new owner. A NeedSaveStatus or NeedRestoreStatus of 0 under an owner key switches that
 * level off. Registry calls that throw std::exception are caught in StateKey, leaving the widgets
 * or values as they were.
 */
#include "support_ui/WindowState.h"

#include "platform/Registry.h"

#include <QAbstractItemModel>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace krt {

namespace {

// The alignment lives in a dynamic property of this name, written by SetControlAlign and read
// first by ControlAlign.
constexpr const char* kAlignProperty = "Align";

// A stored width of this value marks "no width": it is not applied.
constexpr std::int32_t kNoStoredValue = -12345;

std::string ComponentName(const QObject* object)
{
    return object->objectName().toStdString();
}

bool IsComponent(const QObject* object)
{
    const QString name = object->objectName();
    // Unnamed objects and the "qt_"-prefixed internal children get no stored state, though
    // CollectOwned still descends through them.
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

bool IsForm(const QObject* object)
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    // Dock widgets and menus become windows when floating or popped up, yet never count as forms.
    return widget && widget->isWindow() && !qobject_cast<const QDockWidget*>(widget) &&
           !qobject_cast<const QMenu*>(widget);
}

// Labels, tool buttons (speed buttons) and menus have no window of their own
// on the original platform and keep no state.
bool IsWindowedControl(const QObject* object)
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && !qobject_cast<const QLabel*>(widget) && !qobject_cast<const QToolButton*>(widget) &&
           !qobject_cast<const QMenu*>(widget) && !qobject_cast<const QMenuBar*>(widget);
}

void CollectOwned(const QObject* parent, std::vector<QObject*>& owned)
{
    for (QObject* child : parent->children()) {
        if (IsComponent(child))
            owned.push_back(child);
        // Stops at child forms, so controls inside layouts and containers belong to the nearest
        // form above them, while a named child form is listed and owns its own controls on the
        // next level.
        if (!IsForm(child))
            CollectOwned(child, owned);
    }
}

// What a component owns: a form its named objects down to the next windows,
// anything else nothing.
std::vector<QObject*> OwnedComponents(const QObject* C)
{
    std::vector<QObject*> owned;
    if (IsForm(C))
        CollectOwned(C, owned);
    return owned;
}

std::string JoinKey(const std::string& base, const std::string& name)
{
    // Base "Software\App" and name "Main" give "Software\App\Main"; an empty name returns base
    // unchanged, so an empty Owner adds no level.
    return name.empty() ? base : base + "\\" + name;
}

// One registry key; failures of single reads and writes are swallowed, as
// stored state is only a convenience.
class StateKey {
public:
    StateKey(Registry& registry, std::string key) : registry_(registry), key_(std::move(key)) {}

    bool Exists() const
    {
        try {
            return registry_.KeyExists(key_);
        } catch (const std::exception&) {
            return false;
        }
    }
    std::optional<std::int32_t> Integer(const std::string& name) const
    {
        try {
            return registry_.ReadInteger(key_, name);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Each registry write replaces the file durably; a value that already
    // holds what would be written is left alone, so closing a window whose
    // layout did not change costs no writes.
    void Write(const std::string& name, std::int32_t value)
    {
        // A missing or unreadable value compares unequal to any number and is therefore written.
        if (Integer(name) == value)
            return;
        try {
            registry_.WriteInteger(key_, name, value);
        } catch (const std::exception&) {}
    }

private:
    Registry& registry_;
    std::string key_;
};

bool SwitchedOff(Registry& registry, const std::string& path, const char* switchName)
{
    // Only an explicit 0 switches off; a missing or unreadable value leaves saving or restoring
    // on.
    const std::optional<std::int32_t> value = StateKey(registry, path).Integer(switchName);
    return value && *value == 0;
}

std::int32_t StoredWindowState(const QWidget* form)
{
    // Minimised is tested first, so a form that reports both is stored as 1.
    if (form->isMinimized())
        return 1;
    if (form->isMaximized())
        return 2;
    return 0;
}

// ---------------------------------------------------------------------------
// List views: QTreeView / QTableView (and their item-widget forms)

QHeaderView* ColumnHeader(QWidget* widget)
{
    if (auto* tree = qobject_cast<QTreeView*>(widget))
        return tree->header();
    if (auto* table = qobject_cast<QTableView*>(widget))
        return table->horizontalHeader();
    return nullptr;
}

std::string ColumnValueName(QHeaderView* header, int column)
{
    // The caption gives the value name, e.g. "Name: Width"; columns with equal captions use the
    // same value, and a header without a model gives ": Width".
    const QString caption =
        header->model() ? header->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    return caption.toStdString() + ": Width";
}

// ---------------------------------------------------------------------------
// Bounds of aligned controls

TAlign DockAlign(Qt::DockWidgetArea area)
{
    switch (area) {
    case Qt::LeftDockWidgetArea:
        return alLeft;
    case Qt::RightDockWidgetArea:
        return alRight;
    case Qt::TopDockWidgetArea:
        return alTop;
    case Qt::BottomDockWidgetArea:
        return alBottom;
    default:
        return alNone;
    }
}

TAlign ToolBarAlign(Qt::ToolBarArea area)
{
    switch (area) {
    case Qt::LeftToolBarArea:
        return alLeft;
    case Qt::RightToolBarArea:
        return alRight;
    case Qt::TopToolBarArea:
        return alTop;
    case Qt::BottomToolBarArea:
        return alBottom;
    default:
        return alNone;
    }
}

struct StoredBounds {
    std::optional<std::int32_t> top, left, width, height;
};

// Gives a splitter child its stored extent; the others share what remains
// in proportion to their current sizes.
void ApplySplitterExtent(QSplitter* splitter, QWidget* child, int extent)
{
    // Sizes are read first; a child not in this splitter or a non-positive extent leaves them
    // unchanged.
    const int index = splitter->indexOf(child);
    QList<int> sizes = splitter->sizes();
    if (index < 0 || extent <= 0)
        return;
    // Sizes 100, 200, 300 with index 0 and extent 150: total 600, others 500, remaining 450; the
    // others become 200*450/500 = 180 and 300*450/500 = 270, giving 150, 180, 270.
    int total = 0, others = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        if (i != index)
            others += sizes[i];
    }
    const int remaining = std::max(total - extent, 0);
    // The product is taken in 64 bits so a size times the remaining space cannot overflow int;
    // when no other child has size, they all get 0.
    for (int i = 0; i < sizes.size(); ++i) {
        if (i != index)
            sizes[i] = others > 0 ? static_cast<int>(static_cast<long long>(sizes[i]) * remaining / others) : 0;
    }
    sizes[index] = extent;
    splitter->setSizes(sizes);
}

void ApplyDockExtent(QDockWidget* dock, const StoredBounds& b)
{
    auto* window = qobject_cast<QMainWindow*>(dock->parentWidget());
    if (!window)
        return;
    const TAlign align = DockAlign(window->dockWidgetArea(dock));
    const bool sideways = align == alLeft || align == alRight;
    const std::optional<std::int32_t> extent = sideways ? b.width : b.height;
    // A docked widget takes only the extent across its area: width on the left or right, height on
    // top or bottom, and only when positive.
    if (extent && *extent > 0)
        window->resizeDocks({dock}, {*extent}, sideways ? Qt::Horizontal : Qt::Vertical);
}

void ApplyControlBounds(QWidget* control, const StoredBounds& b)
{
    if (auto* dock = qobject_cast<QDockWidget*>(control); dock && !dock->isFloating()) {
        ApplyDockExtent(dock, b);
        return;
    }
    // The splitter sets its children's geometry, so only the extent along its orientation is used
    // and the stored position is ignored.
    if (auto* splitter = qobject_cast<QSplitter*>(control->parentWidget())) {
        const bool sideways = splitter->orientation() == Qt::Horizontal;
        const std::optional<std::int32_t> extent = sideways ? b.width : b.height;
        if (extent)
            ApplySplitterExtent(splitter, control, *extent);
        return;
    }
    // Any other control keeps its size when moved by top and left; width and height apply only
    // when positive.
    QRect bounds = control->geometry();
    if (b.top)
        bounds.moveTop(*b.top);
    if (b.left)
        bounds.moveLeft(*b.left);
    if (b.width && *b.width > 0)
        bounds.setWidth(*b.width);
    if (b.height && *b.height > 0)
        bounds.setHeight(*b.height);
    control->setGeometry(bounds);
}

// ---------------------------------------------------------------------------
// Saving by kind

void SaveForm(Registry& registry, const std::string& path, QWidget* form)
{
    StateKey key(registry, path + "\\FormState");
    const std::int32_t state = StoredWindowState(form);
    key.Write("WindowState", state);
    // A minimised or maximised form stores only its state, so the normal bounds from an earlier
    // save are kept.
    if (state != 0)
        return;
    key.Write("Top", form->y());
    key.Write("Width", form->width());
    key.Write("Left", form->x());
    key.Write("Height", form->height());
}

void SaveListView(Registry& registry, const std::string& path, QHeaderView* header)
{
    StateKey key(registry, path + "\\ListViewStatus");
    for (int column = 0; column < header->count(); ++column)
        key.Write(ColumnValueName(header, column), header->sectionSize(column));
}

void SavePageControl(Registry& registry, const std::string& path, QTabWidget* pages)
{
    // The value is named after the tab widget itself, under the key of its path.
    StateKey(registry, path + "\\PageControlStatus").Write(ComponentName(pages), pages->currentIndex());
}

void SaveWinControl(Registry& registry, const std::string& path, QWidget* control)
{
    StateKey key(registry, path + "\\WinControlState");
    const TAlign align = ControlAlign(control);
    key.Write("WinControlAlign", align);
    // Unaligned and client-aligned controls store only the alignment, as their bounds follow from
    // the layout.
    if (align == alNone || align == alClient)
        return;
    key.Write("Top", control->y());
    key.Write("Left", control->x());
    key.Write("Width", control->width());
    key.Write("Height", control->height());
}

void SaveOwnState(Registry& registry, const std::string& path, QObject* C)
{
    auto* widget = qobject_cast<QWidget*>(C);
    if (!widget || !IsComponent(C))
        return;
    // Only the first kind that applies is saved, so a list view or tab widget never stores bounds.
    if (IsForm(widget))
        SaveForm(registry, path, widget);
    else if (QHeaderView* header = ColumnHeader(widget))
        SaveListView(registry, path, header);
    else if (auto* pages = qobject_cast<QTabWidget*>(widget))
        SavePageControl(registry, path, pages);
    else if (IsWindowedControl(widget))
        SaveWinControl(registry, path, widget);
}

void SaveTree(Registry& registry, QObject* C, const std::string& Base, const std::string& Owner)
{
    // The switch is read from the owner's key: a 0 under Base\Owner stops the whole call, a 0
    // under a form's own key stops only the components that form owns.
    const std::string P = JoinKey(Base, Owner);
    if (SwitchedOff(registry, P, "NeedSaveStatus"))
        return;
    const std::string path = JoinKey(P, ComponentName(C));
    SaveOwnState(registry, path, C);
    for (QObject* owned : OwnedComponents(C))
        SaveTree(registry, owned, P, ComponentName(C));
}

// ---------------------------------------------------------------------------
// Restoring by kind

// A present width or height below one pixel is not applied.
bool ApplyExtent(const std::optional<std::int32_t>& value, const std::function<void(int)>& apply)
{
    if (!value || *value < 1)
        return false;
    apply(*value);
    return true;
}

void RestoreFormBounds(const StateKey& key, QWidget* form)
{
    // Values are applied in the order Top, Height, Left, Width; each missing one leaves that
    // coordinate or extent as it is.
    bool applied = false;
    if (const auto top = key.Integer("Top")) {
        form->move(form->x(), *top);
        applied = true;
    }
    applied |= ApplyExtent(key.Integer("Height"), [form](int h) { form->resize(form->width(), h); });
    if (const auto left = key.Integer("Left")) {
        form->move(*left, form->y());
        applied = true;
    }
    const std::optional<std::int32_t> width = key.Integer("Width");
    // Besides the marker, any width below one pixel is skipped by ApplyExtent.
    if (width && *width != kNoStoredValue)
        applied |= ApplyExtent(width, [form](int w) { form->resize(w, form->height()); });
    if (applied) // the stored position stays in force instead of the window system's placement
        form->setAttribute(Qt::WA_Moved);
}

void RestoreForm(Registry& registry, const std::string& path, QWidget* form)
{
    const StateKey key(registry, path + "\\FormState");
    if (!key.Exists())
        return;
    const std::optional<std::int32_t> state = key.Integer("WindowState");
    // Bounds apply only while the form is in normal state; a normal form stored as maximised first
    // gets its normal bounds, then maximises, so un-maximising returns to them.
    if (StoredWindowState(form) == 0)
        RestoreFormBounds(key, form);
    // A stored 1 or a missing state changes nothing, so a form is never restored minimised.
    if (state == 0)
        form->setWindowState(form->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    else if (state == 2)
        form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void RestoreListView(Registry& registry, const std::string& path, QHeaderView* header)
{
    const StateKey key(registry, path + "\\ListViewStatus");
    for (int column = 0; column < header->count(); ++column) {
        const std::optional<std::int32_t> width = key.Integer(ColumnValueName(header, column));
        // Zero is applied; negative values are skipped.
        if (width && *width >= 0)
            header->resizeSection(column, *width);
    }
}

void RestorePageControl(Registry& registry, const std::string& path, QTabWidget* pages)
{
    const std::optional<std::int32_t> index =
        StateKey(registry, path + "\\PageControlStatus").Integer(ComponentName(pages));
    // An index beyond the current page count, e.g. 5 with three pages, is ignored.
    if (index && *index >= 0 && *index < pages->count())
        pages->setCurrentIndex(*index);
}

void RestoreWinControl(Registry& registry, const std::string& path, QWidget* control)
{
    const StateKey key(registry, path + "\\WinControlState");
    const TAlign align = ControlAlign(control);
    // Unaligned and client-aligned controls get no bounds, matching what SaveWinControl stores; a
    // missing key leaves the control as it is.
    if (align == alNone || align == alClient || !key.Exists())
        return;
    ApplyControlBounds(control, {key.Integer("Top"), key.Integer("Left"), key.Integer("Width"), key.Integer("Height")});
}

void RestoreOwnState(Registry& registry, const std::string& path, QObject* C)
{
    auto* widget = qobject_cast<QWidget*>(C);
    if (!widget || !IsComponent(C))
        return;
    if (IsForm(widget))
        RestoreForm(registry, path, widget);
    else if (QHeaderView* header = ColumnHeader(widget))
        RestoreListView(registry, path, header);
    else if (auto* pages = qobject_cast<QTabWidget*>(widget))
        RestorePageControl(registry, path, pages);
    else if (IsWindowedControl(widget))
        RestoreWinControl(registry, path, widget);
}

void RestoreTree(Registry& registry, QObject* C, const std::string& Base, const std::string& Owner)
{
    const std::string P = JoinKey(Base, Owner);
    if (SwitchedOff(registry, P, "NeedRestoreStatus"))
        return;
    RestoreOwnState(registry, JoinKey(P, ComponentName(C)), C);
    for (QObject* owned : OwnedComponents(C))
        RestoreTree(registry, owned, P, ComponentName(C));
}

} // namespace

void SetControlAlign(QWidget* Control, TAlign Align)
{
    // Stored as a plain int so ControlAlign can check its range when reading it back.
    Control->setProperty(kAlignProperty, static_cast<int>(Align));
}

TAlign ControlAlign(const QWidget* Control)
{
    bool ok = false;
    const int stored = Control->property(kAlignProperty).toInt(&ok);
    // A non-integer property or one outside alNone..alCustom falls through to deriving the
    // alignment from the main window.
    if (ok && stored >= alNone && stored <= alCustom)
        return static_cast<TAlign>(stored);
    auto* window = qobject_cast<QMainWindow*>(Control->parentWidget());
    // Floating docks and tool bars, and any control whose parent is no main window, end up alNone.
    if (auto* dock = qobject_cast<const QDockWidget*>(Control); dock && window && !dock->isFloating())
        return DockAlign(window->dockWidgetArea(const_cast<QDockWidget*>(dock)));
    if (auto* bar = qobject_cast<const QToolBar*>(Control); bar && window && !bar->isFloating())
        return ToolBarAlign(window->toolBarArea(bar));
    if (qobject_cast<const QStatusBar*>(Control))
        return alBottom;
    if (window && window->centralWidget() == Control)
        return alClient;
    return alNone;
}

void SaveComponentState(QObject* C, const std::string& Base, const std::string& Owner)
{
    if (!C)
        return;
    // One registry object serves every read and write of this walk.
    Registry registry = Registry::ForApplication();
    SaveTree(registry, C, Base, Owner);
}

void RestoreComponentState(QObject* C, const std::string& Base, const std::string& Owner)
{
    if (!C)
        return;
    Registry registry = Registry::ForApplication();
    RestoreTree(registry, C, Base, Owner);
}

} // namespace krt
