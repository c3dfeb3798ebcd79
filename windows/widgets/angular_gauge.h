// A round dial: a scale of 270 degrees from min (lower left) to max (lower right), labelled
// major ticks, minor ticks and a needle at the value.
#pragma once

#include <QString>

#include "widgets/gauge.h"

class TILAngularGauge : public TILGauge {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)

public:
    explicit TILAngularGauge(QWidget* parent = nullptr);

    // Held with the gauge, not drawn on the dial.
    QString caption() const { return FCaption; }
    void setCaption(const QString& caption) { FCaption = caption; }

    QSize sizeHint() const override { return {160, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString FCaption;
};
