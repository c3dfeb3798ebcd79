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

QString TILSegmentGauge::text() const { return QString::number(value(), 'f', 2); }

void TILSegmentGauge::changed() { FDigits->display(text()); }
