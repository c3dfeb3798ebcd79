#include "widgets/gauge_panel_fit.h"

#include <QEvent>
#include <QWidget>

namespace {

constexpr int kGap = 2;                 // between the dial, the display and the LEDs side by side
constexpr int kLeastDisplayWidth = 80;  // six digits that still read at the display's height
constexpr int kLeastLed = 10;

}  // namespace

TGaugePanelFit::TGaugePanelFit(QWidget* panel, QWidget* dial, QWidget* dialLed,
                               std::initializer_list<QWidget*> below)
    : QObject(panel), FPanel(panel), FDial{dial, dial->geometry()}, FDialLed{dialLed, dialLed->geometry()} {
    for (QWidget* widget : below) {
        FBelow.push_back({widget, widget->geometry()});
        FDesignHeight = qMax(FDesignHeight, widget->geometry().bottom() + 1);
    }
    panel->installEventFilter(this);
    Fit();
}

bool TGaugePanelFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FPanel && event->type() == QEvent::Resize) Fit();
    return QObject::eventFilter(watched, event);
}

int TGaugePanelFit::Lack() const { return qMax(0, FDesignHeight - FPanel->height()); }

void TGaugePanelFit::Fit() {
    const int lack = Lack();
    const int stackedSide = FDial.design.height() - lack;
    const int led = FBelow.size() > 1 ? FBelow[1].design.width() : 0;
    const int besideSide = qMin(FPanel->height(), FPanel->width() - kLeastDisplayWidth - led - 2 * kGap);
    if (lack == 0 || stackedSide >= besideSide) {
        FitStacked(qMin(lack, FDial.design.height()));
    } else {
        FitSideBySide(qMax(0, besideSide));
    }
}

void TGaugePanelFit::FitStacked(int lack) {
    const QRect dial = FDial.design;
    const int side = dial.height() - lack;
    const QRect fitted(dial.x() + (dial.width() - side) / 2, dial.y(), side, side);
    FDial.widget->setGeometry(fitted);

    // The LED's offset from the dial's corner shrinks with the dial.
    const QPoint offset = FDialLed.design.topLeft() - dial.topLeft();
    const QPoint scaled(offset.x() * side / dial.height(), offset.y() * side / dial.height());
    FDialLed.widget->setGeometry(QRect(fitted.topLeft() + scaled, FDialLed.design.size()));

    for (const TPlaced& placed : FBelow) placed.widget->setGeometry(placed.design.translated(0, -lack));
}

void TGaugePanelFit::FitSideBySide(int side) {
    const int height = FPanel->height();
    const QRect dial(0, (height - side) / 2, side, side);
    FDial.widget->setGeometry(dial);

    // Over the dial's corner, no larger than its share of the placed dial.
    const QRect designDial = FDial.design;
    const int dialLed = qMax(kLeastLed, FDialLed.design.width() * side / designDial.width());
    const QPoint offset = (FDialLed.design.topLeft() - designDial.topLeft()) * side / designDial.height();
    FDialLed.widget->setGeometry(QRect(dial.topLeft() + offset, QSize(dialLed, dialLed)));

    if (FBelow.empty()) return;
    const QRect design = FBelow[0].design;
    const int leds = int(FBelow.size()) - 1;
    const int placedLed = leds > 0 ? FBelow[1].design.width() : 0;
    const int led = leds > 0 ? qBound(qMin(kLeastLed, height), (height - (leds - 1)) / leds, placedLed) : 0;
    const int displayHeight = qMin(design.height(), height);
    const int displayLeft = dial.right() + 1 + kGap;
    const int ledLeft = FPanel->width() - led - kGap;
    FBelow[0].widget->setGeometry(displayLeft, (height - displayHeight) / 2, qMax(0, ledLeft - kGap - displayLeft),
                                  displayHeight);
    // The LEDs one under the other, their column centred on the display's centre line.
    const int column = leds * led + (leds - 1);
    for (int i = 0; i < leds; ++i) {
        FBelow[std::size_t(i) + 1].widget->setGeometry(ledLeft, (height - column) / 2 + i * (led + 1), led, led);
    }
}
