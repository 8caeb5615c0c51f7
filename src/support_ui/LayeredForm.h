#pragma once
// TLayeredForm: makes the form that owns it translucent (alpha blending) or
// cuts one colour out of it (colour key). At most one per form.
//
// Translucency comes from the window system through the window opacity; on
// a platform (or a display without a compositor) that cannot blend windows
// the form simply stays opaque. The colour key is a window mask built from
// the form's own picture: pixels of the key colour become holes.
#include <QColor>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <stdexcept>
#include <string>

class QWidget;

namespace krt {

class ELayeredFormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TLayerType { ltNone, ltAlphaBlend, ltColorKey };

class TLayeredForm : public QObject {
    Q_OBJECT
public:
    // Throws ELayeredFormError "Control parent must be a form!" when AOwner
    // is not a top-level window, and "Only one instance of TLayeredForm
    // allowed on form" when AOwner already holds one.
    explicit TLayeredForm(QWidget* AOwner);

    // Takes the owner's client rectangle and repaints it; the form calls it
    // once its components are built.
    void Loaded();

    std::uint8_t Alpha() const { return fAlpha; }
    void SetAlpha(std::uint8_t Value);
    QColor ColorKey() const { return fColorKey; }
    void SetColorKey(const QColor& Value);
    TLayerType LayerType() const { return fLayerType; }
    void SetLayerType(TLayerType Value);
    std::string Version() const { return "1.0.0.1"; }
    void SetVersion(const std::string&) {}

    QRect ClientRect() const { return r; }

private:
    void Apply();

    std::uint8_t fAlpha = 255;
    TLayerType fLayerType = ltNone;
    QColor fColorKey = Qt::black;
    QWidget* fOwner = nullptr;
    QRect r;
};

// Top-left corner for a window of frameSize in the bottom right corner of
// the available screen geometry: rightMarginPx from the right edge and
// bottomMarginPx above the bottom edge. The popup and the communication
// status window both sit there (5 and 30 pixels).
QPoint BottomRightPlacement(const QRect& availableGeometry, const QSize& frameSize, int rightMarginPx = 5,
                            int bottomMarginPx = 30);

// The available geometry of the screen the widget is on (the primary screen
// when it has none yet).
QRect AvailableScreenGeometry(const QWidget* widget);

} // namespace krt
