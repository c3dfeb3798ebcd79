#include "widgets/segment_gauge.h"

#include <QLCDNumber>
#include <QPalette>
#include <QVBoxLayout>

TILSegmentGauge::TILSegmentGauge(QWidget* parent)
    : TILGauge(parent), FDigits(new QLCDNumber(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FDigits);
    FDigits->setDigitCount(6);
    FDigits->setSmallDecimalPoint(true);
    FDigits->setSegmentStyle(QLCDNumber::Flat);
    FDigits->setFrameShape(QFrame::Box);
    QPalette colours = FDigits->palette();
    colours.setColor(QPalette::Window, QColor(16, 16, 16));
    colours.setColor(QPalette::WindowText, QColor(60, 255, 60));
    colours.setColor(QPalette::Light, QColor(90, 90, 90));
    colours.setColor(QPalette::Dark, QColor(90, 90, 90));
    FDigits->setPalette(colours);
    FDigits->setAutoFillBackground(true);
    changed();
}

// A digit is two segments tall; a segment is 5/12 of the display's height long, or 5/44 of its
// width (six digits of 7 units and 2 to spare) where that is less, and one shorter than 5 pixels
// is not drawn.
QSize TILSegmentGauge::minimumSizeHint() const { return {7 * FDigits->digitCount() + 2, 12}; }

QString TILSegmentGauge::text() const { return QString::number(value(), 'f', 2); }

void TILSegmentGauge::changed() { FDigits->display(text()); }
