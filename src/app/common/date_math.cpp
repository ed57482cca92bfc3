/*
 * Lets QML do calendar arithmetic on day texts. Nearly every method parses its text into a QDate,
 * calls the dates functions and formats the result, with an invalid QDate carrying bad input
 * through to an empty text. Only today() needs the clock.
 */
#include "common/date_math.h"

#include "common/dates.h"
#include "corvane_app.h"

#include <QQmlEngine>

namespace corvane {

namespace {
QString text(const QDate &day) { return day.isValid() ? dates::formatYmd(day) : QString(); }
} // namespace

DateMath::DateMath(const Clock *clock, QObject *parent) : QObject(parent), m_clock(clock) {}

DateMath *DateMath::create(QQmlEngine *engine, QJSEngine *)
{
    const CorvaneApp *app = CorvaneApp::fromEngine(engine);
    Q_ASSERT_X(app, "Dates", "CorvaneApp::install() must run before the QML loads");
    return new DateMath(app ? app->services().clock : nullptr);
}

QString DateMath::today() const
{
    return m_clock ? text(dates::today(*m_clock)) : QString();
}

bool DateMath::isValid(const QString &day) const { return dates::parseYmd(day).isValid(); }

int DateMath::compare(const QString &a, const QString &b) const
{
    // Counts from b to a, so an earlier a gives a negative number: 2028-02-01 against 2028-02-03
    // is -2, returned as -1. QDate::daysTo() is 0 when either day is invalid, so an unreadable
    // text compares as equal.
    const qint64 n = dates::daysBetween(dates::parseYmd(b), dates::parseYmd(a));
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

QString DateMath::clamp(const QString &day, const QString &minimum, const QString &maximum) const
{
    return text(dates::clamp(dates::parseYmd(day), dates::parseYmd(minimum), dates::parseYmd(maximum)));
}

QString DateMath::addDays(const QString &day, int days) const
{
    return text(dates::addDays(dates::parseYmd(day), days));
}

QString DateMath::addMonths(const QString &day, int months) const
{
    return text(dates::addMonths(dates::parseYmd(day), months));
}

QString DateMath::withYear(const QString &day, int year) const
{
    const QDate d = dates::parseYmd(day);
    if (!d.isValid())
        return {};
    // Moves by whole years in months to get the month-end rule of addMonths: 2028-02-29 to 2029 is
    // 12 months, giving 2029-02-28.
    return text(dates::addMonths(d, (year - d.year()) * 12));
}

QString DateMath::firstOfMonth(const QString &day) const
{
    const QDate d = dates::parseYmd(day);
    return d.isValid() ? text(QDate(d.year(), d.month(), 1)) : QString();
}

QString DateMath::lastOfMonth(const QString &day) const
{
    const QDate d = dates::parseYmd(day);
    return d.isValid() ? text(QDate(d.year(), d.month(), d.daysInMonth())) : QString();
}

int DateMath::year(const QString &day) const { return dates::parseYmd(day).year(); }

QVariantList DateMath::monthCells(const QString &day) const
{
    const QDate d = dates::parseYmd(day);
    if (!d.isValid())
        return {};
    const QDate first(d.year(), d.month(), 1);
    // February 2028 starts on a Tuesday, so the grid starts on Monday, January 31: cell 0 is
    // empty, cell 1 is 2028-02-01 and cell 29 is 2028-02-29. At most 6 leading cells and 31 days
    // make 37, so 42 always hold the month.
    const QDate start = dates::startOfWeek(first);
    QVariantList cells;
    cells.reserve(42);
    for (int i = 0; i < 42; ++i) {
        const QDate cell = dates::addDays(start, i);
        cells.append(cell.month() == first.month() && cell.year() == first.year() ? text(cell) : QString());
    }
    return cells;
}

QString DateMath::monthTitle(const QString &day) const { return dates::formatMonthYear(dates::parseYmd(day)); }

QString DateMath::weekdayDate(const QString &day) const
{
    return dates::formatWeekdayShortDate(dates::parseYmd(day));
}

} // namespace corvane
