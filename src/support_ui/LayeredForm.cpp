/*
 * Applies a layered form's setting to its owner window: each setter stores its value and
 * re-applies only when the current layer type uses it. Apply chooses full opacity, an opacity from
 * Alpha, or a mask cut from the window's own picture. The free functions compute a bottom-right
 * window position on a screen's available area.
 */
#include "support_ui/LayeredForm.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace krt {

namespace {

QWidget* CheckedOwner(QWidget* owner)
{
    if (!owner || !owner->isWindow())
        throw ELayeredFormError("Control parent must be a form!");
    if (!owner->findChildren<TLayeredForm*>(Qt::FindDirectChildrenOnly).isEmpty())
        throw ELayeredFormError("Only one instance of TLayeredForm allowed on form");
    return owner;
}

// Pixels of key become holes in the window; everything else stays.
void ApplyColorKeyMask(QWidget* owner, const QColor& key)
{
    // The mask reflects what the window shows now; content painted later in the key colour gets no
    // hole until Apply runs again.
    const QImage picture = owner->grab().toImage();
    const QImage holes = picture.createMaskFromColor(key.rgb(), Qt::MaskOutColor);
    owner->setMask(QBitmap::fromImage(holes));
}

} // namespace

// The owner is checked in the initializer, so a rejected owner throws before the object is named
// or parented.
TLayeredForm::TLayeredForm(QWidget* AOwner) : QObject(nullptr), fOwner(CheckedOwner(AOwner))
{
    setObjectName(QStringLiteral("LayeredForm1"));
    setParent(fOwner);
}

void TLayeredForm::Loaded()
{
    r = fOwner->rect();
    fOwner->update();
}

void TLayeredForm::SetAlpha(std::uint8_t Value)
{
    fAlpha = Value;
    if (fLayerType == ltAlphaBlend)
        Apply();
}

void TLayeredForm::SetColorKey(const QColor& Value)
{
    fColorKey = Value;
    if (fLayerType == ltColorKey)
        Apply();
}

void TLayeredForm::SetLayerType(TLayerType Value)
{
    if (Value == fLayerType)
        return;
    fLayerType = Value;
    Apply();
}

void TLayeredForm::Apply()
{
    switch (fLayerType) {
    case ltNone:
        fOwner->setWindowOpacity(1.0);
        fOwner->clearMask();
        break;
    case ltAlphaBlend:
        fOwner->clearMask();
        // Alpha 0..255 maps to opacity 0.0..1.0; 128 gives about 0.50.
        fOwner->setWindowOpacity(fAlpha / 255.0);
        break;
    case ltColorKey:
        fOwner->setWindowOpacity(1.0);
        ApplyColorKeyMask(fOwner, fColorKey);
        break;
    }
}

QPoint BottomRightPlacement(const QRect& availableGeometry, const QSize& frameSize, int rightMarginPx,
                            int bottomMarginPx)
{
    // Area 0,0 1920x1040, frame 300x200, margins 5 and 30: left 1920-300-5 = 1615, top 1040-200-30
    // = 810.
    const int left = availableGeometry.x() + availableGeometry.width() - frameSize.width() - rightMarginPx;
    const int top = availableGeometry.y() + availableGeometry.height() - frameSize.height() - bottomMarginPx;
    return {left, top};
}

QRect AvailableScreenGeometry(const QWidget* widget)
{
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all an empty rectangle comes back.
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace krt
