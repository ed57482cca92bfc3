// Calendar dates on the injected clock, around the days the clocks change
// (the tests run in America/Chicago: 2026-03-08 02:00 → 03:00, 2026-11-01
// 02:00 → 01:00).
#include "common/dates.h"
#include "platform/store/value.h"

#include <QTest>
#include <QTimeZone>

using namespace corvane;

namespace {
// Instants are given in UTC because a local 01:30 on 2026-11-01 would name two of them.
QDateTime utc(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone::utc()); }
} // namespace

// The expected local times hold only when the process runs in America/Chicago, and nothing in the
// class sets that zone. A slot whose name ends in _data fills the table for the slot of the same
// name, which then runs once per row.
class DatesTest : public QObject {
    Q_OBJECT
private slots:
    void todayFollowsTheLocalDay_data()
    {
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("text");
        // Chicago is six hours behind UTC until the change, so 07:59 UTC reads 01:59.
        QTest::newRow("before the spring change") << utc(2026, 3, 8, 7, 59) << QDate(2026, 3, 8) << "2026-03-08 01:59";
        // One minute later the offset is five hours: 08:00 UTC reads 03:00, and no local time from
        // 02:00 to 02:59 occurs that day.
        QTest::newRow("after the spring change") << utc(2026, 3, 8, 8, 0) << QDate(2026, 3, 8) << "2026-03-08 03:00";
        // 04:59 UTC less five hours is 23:59 on the 8th. That day began at 06:00 UTC and ends at
        // 05:00 UTC, so it has 23 hours; a fixed six-hour offset would be wrong by an hour here.
        QTest::newRow("last minute of the short day") << utc(2026, 3, 9, 4, 59) << QDate(2026, 3, 8) << "2026-03-08 23:59";
        QTest::newRow("first minute after it") << utc(2026, 3, 9, 5, 0) << QDate(2026, 3, 9) << "2026-03-09 00:00";
        // 06:30 UTC less five hours is 01:30. An hour later the offset is six hours, so 07:30 UTC
        // reads 01:30 again: two instants share one text, and the text alone cannot tell them
        // apart.
        QTest::newRow("01:30 the first time") << utc(2026, 11, 1, 6, 30) << QDate(2026, 11, 1) << "2026-11-01 01:30";
        QTest::newRow("01:30 the second time") << utc(2026, 11, 1, 7, 30) << QDate(2026, 11, 1) << "2026-11-01 01:30";
        // 05:59 UTC less six hours is 23:59. The day began at 05:00 UTC the day before, so it has
        // 25 hours, and adding 24 to its midnight would still land inside it.
        QTest::newRow("last minute of the long day") << utc(2026, 11, 2, 5, 59) << QDate(2026, 11, 1) << "2026-11-01 23:59";
    }
    void todayFollowsTheLocalDay()
    {
        QFETCH(QDateTime, instant);
        QFETCH(QDate, today);
        QFETCH(QString, text);
        // The clock is handed to the functions as an argument, so the result does not depend on
        // when the test runs.
        const FixedClock clock(instant);
        QCOMPARE(dates::today(clock), today);
        QCOMPARE(dates::formatShort(dates::now(clock)), text);
    }

    // Steps count days on the calendar, not blocks of 24 hours. In each row just one of days,
    // weeks and months is non-zero.
    void stepsAreCalendarDays_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("weeks");
        QTest::addColumn<int>("months");
        QTest::addColumn<QDate>("want");
        // Midnight on the 7th to midnight on the 9th is 47 hours, yet it must count as two days.
        QTest::newRow("a day over the spring change") << QDate(2026, 3, 7) << 2 << 0 << 0 << QDate(2026, 3, 9);
        QTest::newRow("a week over the spring change") << QDate(2026, 3, 2) << 0 << 1 << 0 << QDate(2026, 3, 9);
        // The step back crosses the 25-hour Sunday; 24 hours before Monday's midnight is 01:00 on
        // Sunday, not its start.
        QTest::newRow("back over the autumn change") << QDate(2026, 11, 2) << -1 << 0 << 0 << QDate(2026, 11, 1);
        // 35 weeks are 245 days, from 9 November back to 9 March, with the autumn change and the
        // spring change both in between.
        QTest::newRow("weeks back over both") << QDate(2026, 11, 9) << 0 << -35 << 0 << QDate(2026, 3, 9);
        // There is no 31 February, so the day drops to the last one of the month, the 28th, and
        // does not spill over into March.
        QTest::newRow("month end clamps") << QDate(2026, 1, 31) << 0 << 0 << 1 << QDate(2026, 2, 28);
        // The same step in a leap year stops at the 29th.
        QTest::newRow("leap February") << QDate(2024, 1, 31) << 0 << 0 << 1 << QDate(2024, 2, 29);
        QTest::newRow("month back") << QDate(2026, 3, 31) << 0 << 0 << -1 << QDate(2026, 2, 28);
        // Month 12 plus 2 is February of the next year, with the day of the month kept.
        QTest::newRow("over the year") << QDate(2026, 12, 15) << 0 << 0 << 2 << QDate(2027, 2, 15);
    }
    void stepsAreCalendarDays()
    {
        QFETCH(QDate, from);
        QFETCH(int, days);
        QFETCH(int, weeks);
        QFETCH(int, months);
        QFETCH(QDate, want);
        // As one step at most is non-zero in a row, the order of the three calls does not affect
        // the result; a row that mixed them could depend on it, because month steps clamp.
        const QDate got = dates::addMonths(dates::addWeeks(dates::addDays(from, days), weeks), months);
        QCOMPARE(got, want);
        // The day starts at midnight whatever the offset was where we came from.
        QCOMPARE(dates::startOfDay(got).time(), QTime(0, 0));
        // The count is signed: from 2 November to 1 November is -1. Qt's own daysTo, which knows
        // nothing of clock changes, is the yardstick.
        QCOMPARE(dates::daysBetween(from, want), from.daysTo(want));
    }

    // Weekdays are numbered from 1 for Monday to 7 for Sunday, and a week is the seven days from a
    // Monday to the Sunday after it.
    void weeksStartOnMondayAndSundaysComeNext_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("weekday");
        QTest::addColumn<QDate>("monday");
        QTest::addColumn<QDate>("sunday");
        // A Monday starts its own week, so startOfWeek returns the day it was given.
        QTest::newRow("Monday") << QDate(2026, 3, 2) << 1 << QDate(2026, 3, 2) << QDate(2026, 3, 8);
        QTest::newRow("Saturday") << QDate(2026, 3, 7) << 6 << QDate(2026, 3, 2) << QDate(2026, 3, 8);
        // A Sunday belongs to the week that began six days before, and nextSunday returns that
        // same Sunday, not the one a week later.
        QTest::newRow("the spring-change Sunday") << QDate(2026, 3, 8) << 7 << QDate(2026, 3, 2) << QDate(2026, 3, 8);
        QTest::newRow("the Monday after it") << QDate(2026, 3, 9) << 1 << QDate(2026, 3, 9) << QDate(2026, 3, 15);
        QTest::newRow("the autumn-change Sunday") << QDate(2026, 11, 1) << 7 << QDate(2026, 10, 26) << QDate(2026, 11, 1);
        // 29 December 2026 is a Tuesday, so its week starts on the 28th and ends in the new year,
        // on 3 January.
        QTest::newRow("over the year") << QDate(2026, 12, 29) << 2 << QDate(2026, 12, 28) << QDate(2027, 1, 3);
        QTest::newRow("a week across the year") << QDate(2027, 1, 1) << 5 << QDate(2026, 12, 28) << QDate(2027, 1, 3);
    }
    void weeksStartOnMondayAndSundaysComeNext()
    {
        QFETCH(QDate, day);
        QFETCH(int, weekday);
        QFETCH(QDate, monday);
        QFETCH(QDate, sunday);
        QCOMPARE(dates::weekday(day), weekday);
        QCOMPARE(dates::startOfWeek(day), monday);
        QCOMPARE(dates::nextSunday(day), sunday);
        // Late in the day, on the date-time form: Monday 00:00 local.
        const QDateTime late(day, QTime(23, 30));
        // For Sunday 8 March, 23:30 is five hours behind UTC but Monday 2 March was six behind.
        // Going back by elapsed seconds alone would miss midnight by an hour.
        QCOMPARE(dates::startOfWeek(late), QDateTime(monday, QTime(0, 0)));
        // QDateTime compares instants, so the clock time is checked separately.
        QCOMPARE(dates::startOfWeek(late).time(), QTime(0, 0));
    }

    void dueWindows_data()
    {
        QTest::addColumn<QDate>("due");
        QTest::addColumn<bool>("overdue");
        QTest::addColumn<bool>("inSevenDays");
        // Must stay the same day as the one in dueWindows(), since these rows are built relative
        // to it.
        const QDate today(2026, 3, 5);
        // A day that has passed is overdue and is not also counted as due within the window: the
        // window begins today.
        QTest::newRow("yesterday") << today.addDays(-1) << true << false;
        // Something due today is not overdue yet.
        QTest::newRow("today") << today << false << true;
        // Four days ahead, with the 23-hour Sunday in between.
        QTest::newRow("over the clock change") << QDate(2026, 3, 9) << false << true;
        // The limit is included: 5 March plus 7 is 12 March, still inside, while the 13th in the
        // next row is outside.
        QTest::newRow("in 7 days") << today.addDays(7) << false << true;
        QTest::newRow("in 8 days") << today.addDays(8) << false << false;
    }
    void dueWindows()
    {
        QFETCH(QDate, due);
        QFETCH(bool, overdue);
        QFETCH(bool, inSevenDays);
        const QDate today(2026, 3, 5);
        QCOMPARE(dates::isOverdue(due, today), overdue);
        QCOMPARE(dates::isDueWithin(due, today, 7), inSevenDays);
    }

    void texts()
    {
        QCOMPARE(dates::formatYmd(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
        QCOMPARE(dates::formatShort(QDateTime(QDate(2024, 3, 5), QTime(9, 7))), QStringLiteral("2024-03-05 09:07"));
        // The year is not padded here, whereas month, day, hour and minute have two digits;
        // isoDate pads the year to four.
        QCOMPARE(dates::formatShort(QDateTime(QDate(987, 12, 25), QTime(23, 59))), QStringLiteral("987-12-25 23:59"));
        // The day has no leading zero in this form.
        QCOMPARE(dates::formatShortDate(QDate(2024, 3, 9)), QStringLiteral("Mar 9"));
        QCOMPARE(dates::formatShortDate(QDate(2026, 12, 25)), QStringLiteral("Dec 25"));
        QCOMPARE(dates::formatShortDate(QDate(2026, 1, 1)), QStringLiteral("Jan 1"));
        // An invalid date gives an empty text rather than a placeholder, and formatMonthYear below
        // does the same.
        QCOMPARE(dates::formatShortDate(QDate()), QString());
        QCOMPARE(dates::formatWeekdayShortDate(QDate(2028, 2, 29)), QStringLiteral("Tue, Feb 29"));
        QCOMPARE(dates::formatWeekdayShortDate(QDate(2026, 3, 1)), QStringLiteral("Sun, Mar 1"));
        QCOMPARE(dates::formatMonthYear(QDate(2028, 2, 29)), QStringLiteral("February 2028"));
        QCOMPARE(dates::formatMonthYear(QDate()), QString());
    }

    // Parsing is strict: four, two and two ASCII digits with hyphens, naming a day that exists.
    // Anything else gives an invalid QDate, which is what QDate() stands for in the rows.
    void dayTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("day");
        QTest::newRow("a day") << "2026-12-15" << QDate(2026, 12, 15);
        QTest::newRow("leap day") << "2028-02-29" << QDate(2028, 2, 29);
        // The shape is right but 2027 is not a leap year.
        QTest::newRow("no leap day") << "2027-02-29" << QDate();
        QTest::newRow("month 13") << "2026-13-01" << QDate();
        // The month and day need their leading zeros.
        QTest::newRow("unpadded") << "2026-2-9" << QDate();
        // Text after the day is refused, not cut off.
        QTest::newRow("with a time") << "2026-02-09T00:00" << QDate();
        // The year is written in Arabic-Indic digits; they are digits to Unicode, but the format
        // wants ASCII ones.
        QTest::newRow("other digits") << QString::fromUtf8("٢٠٢٦-02-09") << QDate();
        QTest::newRow("empty") << "" << QDate();
    }
    void dayTexts()
    {
        QFETCH(QString, text);
        QFETCH(QDate, day);
        QCOMPARE(dates::parseYmd(text), day);
        // Accepted text must come back unchanged, which cannot be asked of the invalid rows.
        if (day.isValid())
            QCOMPARE(dates::formatYmd(dates::parseYmd(text)), text);
    }

    void clampKeepsTheDayInsideTheBounds()
    {
        const QDate lo(2026, 3, 1), hi(2026, 3, 31);
        QCOMPARE(dates::clamp(QDate(2026, 2, 28), lo, hi), lo);
        QCOMPARE(dates::clamp(QDate(2026, 4, 1), lo, hi), hi);
        QCOMPARE(dates::clamp(QDate(2026, 3, 9), lo, hi), QDate(2026, 3, 9));
        // An invalid bound means no limit on that side, so even 1900 passes without a lower bound,
        // and 2100 in the next line without an upper one.
        QCOMPARE(dates::clamp(QDate(1900, 1, 1), QDate(), hi), QDate(1900, 1, 1));
        QCOMPARE(dates::clamp(QDate(2100, 1, 1), lo, QDate()), QDate(2100, 1, 1));
    }

    // Stored dates as the user's lists read them (Chicago time).
    void storedInstants_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QDateTime>("want"); // invalid: cannot be read
        const QDateTime local(QDate(2024, 3, 5), QTime(10, 30));
        // The first two rows store typed values; the text rows below must lead to the same
        // instant.
        QTest::newRow("timestamp") << value::fromTimestamp(Timestamp::fromDateTime(local)) << local;
        QTest::newRow("date-time value") << QVariant(local) << local;
        // A day without a time means midnight in Chicago, not in UTC, which would show as the
        // evening before.
        QTest::newRow("date alone: local midnight") << QVariant("2024-03-05") << QDateTime(QDate(2024, 3, 5), QTime(0, 0));
        QTest::newRow("blanks around") << QVariant(" 2024-03-05\n") << QDateTime(QDate(2024, 3, 5), QTime(0, 0));
        QTest::newRow("local date-time") << QVariant("2024-03-05T10:30") << local;
        QTest::newRow("space for T, seconds") << QVariant("2024-03-05 10:30:00") << local;
        // Chicago is six hours behind on 5 March, before the change, so 16:30 UTC is 10:30 local.
        QTest::newRow("UTC") << QVariant("2024-03-05T16:30:00Z") << local;
        // 17:30 at one hour ahead of UTC is 16:30 UTC, the same instant as the row above.
        QTest::newRow("offset") << QVariant("2024-03-05T17:30:00+01:00") << local;
        // The 250 milliseconds must survive the reading.
        QTest::newRow("fraction") << QVariant("2024-03-05T16:30:00.250Z") << local.addMSecs(250);
        // The clocks change at 02:00, so this day has a midnight to stand for it.
        QTest::newRow("spring-forward midnight exists") << QVariant("2026-03-08") << QDateTime(QDate(2026, 3, 8), QTime(0, 0));
        QTest::newRow("not a date") << QVariant("next Tuesday") << QDateTime();
        QTest::newRow("no such day") << QVariant("2024-02-30") << QDateTime();
        QTest::newRow("US order") << QVariant("03/05/2024") << QDateTime();
        // A zone is refused when there is no time for it to apply to.
        QTest::newRow("zone on a bare date") << QVariant("2024-03-05Z") << QDateTime();
        // Numbers are not taken for an instant, since nothing stored with them tells the unit.
        QTest::newRow("a number") << QVariant(qint64(1709650000000)) << QDateTime();
        QTest::newRow("a bool") << QVariant(true) << QDateTime();
        QTest::newRow("null") << QVariant() << QDateTime();
    }
    void storedInstants()
    {
        QFETCH(QVariant, stored);
        QFETCH(QDateTime, want);
        const std::optional<qint64> got = dates::readStoredInstant(stored);
        // An instant that cannot be read gives no value, not zero, which would be a real moment in
        // 1970.
        QCOMPARE(got.has_value(), want.isValid());
        if (got)
            QCOMPARE(dates::fromMicros(*got), want);
    }

    // A missing field falls back quietly; one that cannot be read falls
    // back and keeps what was stored.
    void dateFields()
    {
        // One readable field, one with text that is no date, and one present but null.
        const QVariantMap data{{"a", "2024-03-05"}, {"b", "soon"}, {"c", QVariant()}};
        // The 7 is the fallback in microseconds, small enough not to be mistaken for a real date.
        const dates::StoredDate a = dates::readDateField(data, "a", 7);
        QCOMPARE(a.micros, dates::startOfDayMicros(QDate(2024, 3, 5)));
        QVERIFY(!a.unreadable.isValid());
        const dates::StoredDate b = dates::readDateField(data, "b", 7);
        QCOMPARE(b.micros, qint64(7));
        // The stored text is handed back so that a caller still has it and can tell this case from
        // an absent field.
        QCOMPARE(b.unreadable, QVariant("soon"));
        // A null counts as missing, not as unreadable: the fallback is used and unreadable stays
        // invalid.
        QCOMPARE(dates::readDateField(data, "c", 7).micros, qint64(7));
        QVERIFY(!dates::readDateField(data, "c", 7).unreadable.isValid());
        QVERIFY(!dates::readDateField(data, "missing", 7).unreadable.isValid());
    }

    // Microseconds before 1970 round down to their millisecond.
    void microsBothWays()
    {
        // 17:59:59.999 in Chicago is 23:59:59.999 UTC, one millisecond before 1970.
        const QDateTime local(QDate(1969, 12, 31), QTime(17, 59, 59, 999));
        // -1 microsecond becomes -1 millisecond. Plain integer division would cut it to 0 and show
        // 18:00:00.000, a moment too late.
        QCOMPARE(dates::fromMicros(-1), local);
        // QDateTime holds whole milliseconds, so the way back gives -1000 and not the -1 above:
        // the round trip loses what is finer.
        QCOMPARE(dates::toMicros(local), qint64(-1000));
    }

    // Ids: the clock's microseconds, never the same twice.
    void uniqueIds()
    {
        FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        // Moves the clock off a whole millisecond, so that an id rounded to milliseconds would
        // fail the next check.
        clock.setMicros(clock.nowMicros() + 7);
        const qint64 first = dates::uniqueMicros(clock);
        QCOMPARE(first, clock.nowMicros());
        // The clock has not moved, so the id is raised by one to stay different.
        QCOMPARE(dates::uniqueMicros(clock), first + 1);
        // One millisecond is 1000 microseconds, well past the one added above, so the clock's own
        // value can be used again.
        clock.advanceMillis(1);
        QCOMPARE(dates::uniqueMicros(clock), clock.nowMicros());
        // A clock set back a day is followed.
        clock.advanceMillis(-86'400'000);
        // This id is a day below the ones handed out above, so ids need not rise from call to
        // call.
        QCOMPARE(dates::uniqueMicros(clock), clock.nowMicros());
    }

    void isoDays()
    {
        QCOMPARE(dates::isoDate(QDate(2024, 3, 5)), QString("2024-03-05"));
        // The year is padded to four digits, which parseYmd requires; with 987 the round trip in
        // the next line would fail.
        QCOMPARE(dates::isoDate(QDate(987, 3, 5)), QString("0987-03-05"));
        QCOMPARE(dates::parseYmd(dates::isoDate(QDate(987, 3, 5))), QDate(987, 3, 5));
        QCOMPARE(dates::isoDate(QDate()), QString());
    }

    // The date picker's days, and the week a picked day (or a stored
    // date-time) falls in, across both clock changes.
    void pickedDaysAndTheirWeeks_data()
    {
        // The invalid QDate and QDateTime in the last rows mark text that must be refused.
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDateTime>("weekStart");
        QTest::newRow("a Wednesday") << "2026-03-04" << QDate(2026, 3, 4) << QDateTime(QDate(2026, 3, 2), QTime(0, 0));
        QTest::newRow("the spring-change Sunday") << "2026-03-08" << QDate(2026, 3, 8)
                                                  << QDateTime(QDate(2026, 3, 2), QTime(0, 0));
        // 1 November is a Sunday, so its week began on 26 October, when the offset was still five
        // hours; late on the Sunday it is six.
        QTest::newRow("the autumn-change Sunday") << "2026-11-01" << QDate(2026, 11, 1)
                                                  << QDateTime(QDate(2026, 10, 26), QTime(0, 0));
        QTest::newRow("a Monday is its own week") << "2026-11-02" << QDate(2026, 11, 2)
                                                  << QDateTime(QDate(2026, 11, 2), QTime(0, 0));
        // 31 December 2019 is a Tuesday, so the week starts the day before.
        QTest::newRow("before 2020") << "2019-12-31" << QDate(2019, 12, 31) << QDateTime(QDate(2019, 12, 30), QTime(0, 0));
        QTest::newRow("leap day") << "2024-02-29" << QDate(2024, 2, 29) << QDateTime(QDate(2024, 2, 26), QTime(0, 0));
        QTest::newRow("no such day") << "2025-02-29" << QDate() << QDateTime();
        QTest::newRow("a time") << "2026-03-04T10:00" << QDate() << QDateTime();
        QTest::newRow("unpadded") << "2026-3-4" << QDate() << QDateTime();
        QTest::newRow("empty") << "" << QDate() << QDateTime();
    }
    void pickedDaysAndTheirWeeks()
    {
        QFETCH(QString, iso);
        QFETCH(QDate, day);
        QFETCH(QDateTime, weekStart);
        QCOMPARE(dates::parseYmd(iso), day);
        // Refused text has no day, so there is no week to check.
        if (!day.isValid())
            return;
        QCOMPARE(dates::formatYmd(day), iso);
        // The day form of startOfWeek yields a QDate; startOfDay turns it into the local midnight
        // that the date-time form returns directly.
        QCOMPARE(dates::startOfDay(dates::startOfWeek(day)), weekStart);
        // Any time of the day (on the clock-change days, one past the
        // change) starts the same week, at Monday 00:00.
        QCOMPARE(dates::startOfWeek(QDateTime(day, QTime(23, 0))), weekStart);
        QCOMPARE(dates::startOfWeek(QDateTime(day, QTime(3, 30))), weekStart);
    }
};

// Runs without a GUI application object, as nothing here needs a window.
QTEST_GUILESS_MAIN(DatesTest)
#include "tst_dates.moc"
