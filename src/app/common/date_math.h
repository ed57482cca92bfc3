#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class Clock;

// The calendar arithmetic of common/dates for the views, on "yyyy-MM-dd"
// texts (calendar days: no time, no time zone, so nothing shifts a day).
// A text that is no such day gives "" (or 0) back. QML singleton `Dates`;
// today() asks the app's clock ("" without one).
class DateMath : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Dates)
    QML_SINGLETON
public:
    explicit DateMath(const Clock *clock, QObject *parent = nullptr);
    static DateMath *create(QQmlEngine *engine, QJSEngine *);

    Q_INVOKABLE QString today() const;
    Q_INVOKABLE bool isValid(const QString &day) const;
    // -1, 0 or 1 as `a` is before, on or after `b`.
    Q_INVOKABLE int compare(const QString &a, const QString &b) const;
    // Into [minimum, maximum]; "" as a bound is no limit.
    Q_INVOKABLE QString clamp(const QString &day, const QString &minimum, const QString &maximum) const;
    Q_INVOKABLE QString addDays(const QString &day, int days) const;
    // Keeps the day of the month where it exists, else the month's last day.
    Q_INVOKABLE QString addMonths(const QString &day, int months) const;
    // The same month and day in `year` (Feb 29 → Feb 28 in a common year).
    Q_INVOKABLE QString withYear(const QString &day, int year) const;
    Q_INVOKABLE QString firstOfMonth(const QString &day) const;
    Q_INVOKABLE QString lastOfMonth(const QString &day) const;
    Q_INVOKABLE int year(const QString &day) const;
    // The month's days in weeks from Monday: 42 cells (six weeks), "" before
    // the first and after the last day, so the grid never changes height.
    Q_INVOKABLE QVariantList monthCells(const QString &day) const;
    // "February 2028"
    Q_INVOKABLE QString monthTitle(const QString &day) const;
    // "Tue, Feb 29"
    Q_INVOKABLE QString weekdayDate(const QString &day) const;

private:
    const Clock *m_clock;
};

} // namespace corvane
