/*
 * Maps a weekly review between its stored document and the in-memory record, and derives the short
 * texts a list row shows. The question table drives both directions: fromDoc() and toStore() walk
 * it by index, so answer i is stored under question i's field name. The section table cuts the
 * same index range into groups, and the line helpers read single answers through the Answer
 * indexes. Unreadable values become defaults rather than errors.
 */
#include "records/weekly_review_record.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/store/value.h"

namespace corvane::reviews {

// The position here is the index into answers, which the section ranges and the Answer enum also
// use, so moving a row means changing those too. Documents are keyed by the field name instead:
// renaming one would make answers already stored read as empty.
const std::array<Question, AnswerCount> &questions()
{
    static const std::array<Question, AnswerCount> q{{
        {"pressedOnMe", "What did the Lord press on me this week?", "What did the Lord press on me this week?",
         "Short summary…"},
        {"dryness", "Where did I feel dry, rushed, distracted?", "Where did I feel dry, rushed, distracted?",
         "Be honest. Be brief."},
        {"carryScripture", "One Scripture I’m carrying into next week", "One Scripture I’m carrying into next week",
         "e.g., Psalm 23:1–3"},
        {"threePeople", "Who are the 3 people I must pray for by name this week?",
         "Who are the 3 people I must pray for by name this week?", "One name per line"},
        {"sharedBurdens", "Any burdens that need shared prayer with the other elders?",
         "Any burdens that need shared prayer with the other pastors?", "Optional"},
        {"shepherded", "Who did I actually shepherd this week (not just talk to)?",
         "Who did I actually shepherd this week (not just talk to)?", "Names or situations"},
        {"slipped", "Who slipped through the cracks?", "Who slipped through the cracks?", "Optional"},
        {"brewing", "Any brewing situations I should proactively address?",
         "Any brewing situations I should proactively address?", "Optional"},
        {"matteredMost", "What mattered most this week?", "What mattered most this week?", "One or two things"},
        {"stoleTime", "What stole time?", "What stole time?", "Name the thief"},
        {"stopOrDelegate", "One thing to stop doing or delegate", "One thing to stop doing or delegate", "Optional"},
        {"nextSteps", "Concrete actions for next week", "Concrete actions for next week",
         "One action per line (max 3)"},
    }};
    return q;
}

// The ranges must join without gaps and end at AnswerCount: 0+3=3, 3+2=5, 5+3=8, 8+3=11, 11+1=12.
const std::array<Section, 5> &sections()
{
    static const std::array<Section, 5> s{{
        {"Word + Soul", 0, 3},
        {"Prayer", 3, 2},
        {"People", 5, 3},
        {"Alignment", 8, 3},
        {"Next right steps (1–3)", 11, 1},
    }};
    return s;
}

namespace {

// A stored answer as text: text as it is, a number in decimal, "" otherwise.
QString readText(const QVariant &v)
{
    switch (value::kindOf(v)) {
    case value::Kind::String:
        return v.toString();
    case value::Kind::Number:
        if (v.typeId() == QMetaType::Double) {
            const double d = v.toDouble();
            // A whole double reads as an integer: 3.0 gives "3", while 2.5 differs from its
            // truncated 2 and falls through.
            if (d == double(qint64(d)))
                return QString::number(qint64(d));
            // 17 significant digits are enough to tell any two doubles apart.
            return QString::number(d, 'g', 17);
        }
        return QString::number(v.toLongLong());
    case value::Kind::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return {};
    }
}

QVariant stamp(qint64 micros) { return value::fromTimestamp({micros}); }

} // namespace

WeeklyReview WeeklyReview::fromDoc(const QString &docId, const QVariantMap &data, qint64 now)
{
    WeeklyReview r;
    r.docId = docId;
    // The stored id is only a label; docId, set above, stays the document's key even when the two
    // differ.
    const QString id = readText(data.value(QStringLiteral("id")));
    r.id = id.isEmpty() ? docId : id;
    // A timestamp, a date-time, or ISO-8601 text; the defaults otherwise.
    r.weekOf = dates::readStoredInstant(data.value(QStringLiteral("weekOf")))
                   .value_or(dates::toMicros(dates::startOfWeek(dates::fromMicros(now))));
    for (int i = 0; i < AnswerCount; ++i)
        r.answers[i] = readText(data.value(QString::fromLatin1(questions()[i].field)));
    // A missing time becomes now in memory only, until toStore() output is written.
    r.createdAt = dates::readStoredInstant(data.value(QStringLiteral("createdAt"))).value_or(now);
    r.updatedAt = dates::readStoredInstant(data.value(QStringLiteral("updatedAt"))).value_or(now);
    return r;
}

QVariantMap WeeklyReview::toStore() const
{
    QVariantMap m;
    m.insert(QStringLiteral("id"), id);
    m.insert(QStringLiteral("weekOf"), stamp(weekOf));
    // Empty answers are written too, so that clearing one replaces the old text in a merged write.
    for (int i = 0; i < AnswerCount; ++i)
        m.insert(QString::fromLatin1(questions()[i].field), answers[i]);
    m.insert(QStringLiteral("createdAt"), stamp(createdAt));
    m.insert(QStringLiteral("updatedAt"), stamp(updatedAt));
    return m;
}

QDate WeeklyReview::weekDay() const { return dates::fromMicros(weekOf).date(); }

QStringList WeeklyReview::threePeopleLines() const { return splitLines(answers[ThreePeople]); }
QStringList WeeklyReview::nextStepsLines() const { return splitLines(answers[NextSteps]); }

// "Ann", a blank line and " Bob " give "Ann" and "Bob": the blank piece is dropped, so the size of
// the list counts real entries. No cap is applied here.
QStringList splitLines(const QString &text)
{
    QStringList out;
    for (QStringView piece : QStringView(text).split(u'\n')) {
        const QString t = trimText(piece);
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

// A review with Psalm 23:1, two names and no steps gives "Psalm 23:1 • 2 names to pray for".
QString rowSubtitle(const WeeklyReview &review)
{
    QStringList parts;
    const QString scripture = trimText(review.answers[CarryScripture]);
    if (!scripture.isEmpty())
        parts << scripture;
    if (const qsizetype n = review.threePeopleLines().size(); n > 0)
        parts << QString::number(n) + QStringLiteral(" names to pray for");
    if (const qsizetype n = review.nextStepsLines().size(); n > 0)
        parts << QString::number(n) + QStringLiteral(" next steps");
    return parts.isEmpty() ? QStringLiteral("Tap to review") : parts.join(QStringLiteral(" • "));
}

QString newReviewId(qint64 nowMicros) { return QString::number(nowMicros); }

} // namespace corvane::reviews
