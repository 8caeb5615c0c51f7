#pragma once
// TKrtAutoRdrComStatForm: the small translucent window in the bottom right
// corner that shows the conversation with the downloader during a read: the
// progress text of the device layer, a Cancel button, and (when switched on)
// the communication trace line by line. Whether the trace is shown is
// remembered in the registry value "CommunicationTraceOn" ("On" / "Off").
//
// The window is the device layer's progress label (TzProgressLabel) and the
// list its trace writes to (TzTraceLines).
#include "link/Dtudsply.h"
#include "link/Dtutrace.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QPointer>

#include <string>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;

namespace krt {

class TLayeredForm;

class TKrtAutoRdrComStatForm : public QMainWindow, public TzTraceLines, public TzProgressLabel {
    Q_OBJECT
public:
    static constexpr int kHeightWithTrace = 210;
    static constexpr int kHeightWithoutTrace = 115;
    static constexpr int kStatPanelHeight = 65;

    explicit TKrtAutoRdrComStatForm(QWidget* parent = nullptr);

    QFrame* StatPanel = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* DwnLabel = nullptr;
    QPushButton* AbortReadBtn = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* TracePanel = nullptr;
    QLabel* Label1 = nullptr;
    QToolButton* CopytoClipBoardBtn = nullptr;
    QListWidget* TraceList = nullptr;
    QMenu* View1 = nullptr;
    QAction* TraceViewOn1 = nullptr;
    QAction* TraceViewOff1 = nullptr;
    TLayeredForm* LayeredForm1 = nullptr;

    bool TraceOn = false;
    bool Initialized = false;
    // Key of the remembered trace setting (the form-info key).
    std::string RegPath;

    // The session window's "&Abort" button, through which Cancel acts; the
    // Cancel button is shown only while one is set and follows its
    // enabled state.
    void SetCancelBtn(QAbstractButton* Button);
    QAbstractButton* CancelBtn() const { return FCancelBtn.data(); }

    // Opens the window for a read: reads the trace setting and places the
    // window in the bottom right corner, unless it is open already.
    void StartDisplay();
    // Applies TraceOn to the menu, the height and the registry.
    void SetBtns();
    void TraceViewOn1Click();
    void TraceViewOff1Click();
    void AbortReadBtnClick();

    // The trace lines joined with CR LF (what the copy button puts on the
    // clipboard).
    QString TraceText() const;

    // TzTraceLines
    void Clear() override;
    void Add(const std::string& Line) override;
    // TzProgressLabel: carriage returns become line breaks.
    void ShowText(const std::string& Text) override;

protected:
    // The end of a read: copies the trace when the copy button is down and
    // makes the next StartDisplay read the setting and place the window again.
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildStatPanel();
    void BuildTracePanel();
    void UpdateAbortReadBtn();
    void PlaceBottomRight();

    QPointer<QAbstractButton> FCancelBtn;
};

} // namespace krt
