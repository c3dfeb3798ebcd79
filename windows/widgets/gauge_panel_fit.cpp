#include "widgets/gauge_panel_fit.h"

#include <QEvent>
#include <QWidget>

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
    const QRect dial = FDial.design;
    const int lack = qMin(Lack(), dial.height());
    const int side = dial.height() - lack;
    const QRect fitted(dial.x() + (dial.width() - side) / 2, dial.y(), side, side);
    FDial.widget->setGeometry(fitted);

    // The LED's offset from the dial's corner shrinks with the dial.
    const QPoint offset = FDialLed.design.topLeft() - dial.topLeft();
    const QPoint scaled(offset.x() * side / dial.height(), offset.y() * side / dial.height());
    FDialLed.widget->setGeometry(QRect(fitted.topLeft() + scaled, FDialLed.design.size()));

    for (const TPlaced& placed : FBelow) placed.widget->setGeometry(placed.design.translated(0, -lack));
}
