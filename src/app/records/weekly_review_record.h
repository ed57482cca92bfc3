#pragma once

// The weekly review record: twelve answers to fixed questions in five
// sections, the week it belongs to (the Monday 00:00 that starts it), and how
// it is stored under users/{uid}/weekly_reviews/{id}. Pure: nothing here
// touches the store or the views.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>

namespace corvane::reviews {

inline constexpr int AnswerCount = 12;
// The most next steps a review takes.
inline constexpr int MaxNextSteps = 3;

// One question: the stored field, the wording the details sheet shows, the
// wording inside the editor's empty field, and the editor's guidance line.
struct Question {
    const char *field;
    const char *question;
    const char *editorQuestion;
    const char *guidance;
};

struct Section {
    const char *title;
    int first; // index of its first question
    int count;
};

// The twelve questions, in answer order.
const std::array<Question, AnswerCount> &questions();
// The five sections, in order.
const std::array<Section, 5> &sections();

// Answer indexes the list rows read.
enum Answer { CarryScripture = 2, ThreePeople = 3, NextSteps = 11 };

// Times are instants in microseconds since 1970-01-01 UTC, exactly as the
// store's timestamps hold them: an edit writes back what it read.
struct WeeklyReview {
    // The document it was read from; every write and delete goes there,
    // whatever the stored id field says. A new review's is its id.
    QString docId;
    QString id;
    qint64 weekOf = 0; // local Monday 00:00
    std::array<QString, AnswerCount> answers;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    // Read from a stored document; `now` stands in for unreadable dates (the
    // week then starts on the current week's Monday).
    static WeeklyReview fromDoc(const QString &docId, const QVariantMap &data, qint64 now);
    // All sixteen fields.
    QVariantMap toStore() const;
    QDate weekDay() const; // the Monday, as a calendar day

    QStringList threePeopleLines() const;
    QStringList nextStepsLines() const;

    friend bool operator==(const WeeklyReview &, const WeeklyReview &) = default;
};

// Split at every line feed, each piece trimmed, empty pieces dropped.
QStringList splitLines(const QString &text);

// The list row's second line: the Scripture carried, "N names to pray for",
// "N next steps", joined by " • "; "Tap to review" when none applies.
QString rowSubtitle(const WeeklyReview &review);

// A new review's id: the microseconds since 1970-01-01 UTC, in decimal.
QString newReviewId(qint64 nowMicros);

} // namespace corvane::reviews
