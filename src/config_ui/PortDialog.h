#pragma once
// What the two port dialogs share: the previously selected port, the
// picture, the message area with its show/hide switch, OK and Cancel, the
// refresh timer and the message boxes.
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPixmap>

#include <functional>

class QBoxLayout;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace krt {

class TzPortDialog : public QDialog {
    Q_OBJECT
public:
    // Warning box with OK, and question box with Yes and No (true for Yes).
    // Tests replace them to answer without a window.
    std::function<void(const QString& Text)> WarningBox;
    std::function<bool(const QString& Text)> QuestionBox;

    QLabel* lblPortNoMsg;
    QLabel* lblPortNo;
    QLabel* imgPort;
    QPushButton* sbSwitch;
    QPushButton* bbtnOK;
    QPushButton* bbtnCancel;
    QFrame* pnlMsg;
    QPlainTextEdit* memMsg;
    QTimer* tmrRefresh;

    // Replaces the whole message text and lets pending events through.
    void WriteMsg(const QString& Text);
    QString MsgText() const;
    void sbSwitchClick();
    bool MessagesShown() const { return FMessagesShown; }

protected:
    explicit TzPortDialog(QWidget* parent);
    // Where the dialog puts its own controls (above the port list) and its
    // port list.
    QBoxLayout* ControlsArea() const { return FControlsArea; }
    QBoxLayout* ListArea() const { return FListArea; }

    void SetPicture(int index);
    void Warn(const QString& Text);
    bool Ask(const QString& Text);
    void showEvent(QShowEvent* event) override;
    virtual void FormActivate() = 0;
    virtual void bbtnOKClick() = 0;

private:
    QList<QPixmap> ilPictures; // 0 serial, 1 USB
    QList<QIcon> ilMsgs;       // 0 show, 1 hide
    QBoxLayout* FControlsArea;
    QBoxLayout* FListArea;
    bool FMessagesShown = true;
    // How much the dialog shrank when the messages were hidden.
    int FHeightOfMessages = 0;
};

} // namespace krt
