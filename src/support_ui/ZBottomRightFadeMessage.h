#pragma once
// The result popup: a small borderless, translucent window in the bottom
// right corner of the screen, coloured by severity, that slides down off the
// screen after its display time. At most one exists at a time.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QTimer;

namespace krt {

class TLayeredForm;

// The popup's timing. Tests shorten it; the program keeps the defaults.
struct TFadeMessageTimings {
    int timerIntervalMs = 100;    // how often the display time is checked
    int replacementWaitMs = 1000; // pause between removing a popup and showing the next
    int slideStepMs = 5;          // one pixel down per step while sliding out
};

TFadeMessageTimings FadeMessageTimings();
void SetFadeMessageTimings(const TFadeMessageTimings& Timings);

class TFrmBottomRightFadeMessage : public QWidget {
    Q_OBJECT
public:
    TFrmBottomRightFadeMessage();
    ~TFrmBottomRightFadeMessage() override;

    // The popup on screen (or sliding out); nullptr when there is none.
    static TFrmBottomRightFadeMessage* Current();

    QLabel* imgIcon = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblMsg = nullptr;
    QTimer* tmrSec = nullptr;
    TLayeredForm* LayeredForm1 = nullptr;

    std::uint32_t FSeconds = 0;   // display time in milliseconds
    std::uint32_t FStartTime = 0; // tick count when shown

    void SetColor(const QColor& Color);
    QColor Color() const;
    bool SlidingOut() const { return FSliding; }

    // Checks the display time; once it has passed, the popup slides out.
    void tmrSecTimer();
    // Removes the popup at once, without sliding.
    void imgIconClick();

    // Hides the popup, forgets it as the current one and frees it once
    // control is back in the event loop.
    void CloseAndRelease();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildComponents();
    void StartSlideOut();
    void SlideStep();

    bool FSliding = false;
};

// Replaces any popup on screen by a new one showing Title above Msg for
// Seconds seconds: red when Error, otherwise yellow when Warning, otherwise
// the system's window background colour. A popup on screen is removed at
// once and the new one appears after the replacement wait, during which
// events are processed; when another popup was shown meanwhile, this one is
// dropped.
void ShowFadeMessage(const std::string& Title, const std::string& Msg, int Seconds, bool Warning, bool Error);

// Removes the popup if there is one.
void CloseFadeMessage();

} // namespace krt
