#pragma once

#include "common/row_list_model.h"
#include "platform/store/document_store.h"
#include "records/weekly_review_record.h"
#include "records/weekly_review_record.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace corvane {

class CorvaneApp;

// The user's weekly reviews, newest week first: one row each.
class WeeklyReviewListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by WeeklyReviewScreenState.")
public:
    // ReviewIdRole: the review's document id, which every call below takes
    // (two documents may carry one id field).
    enum Role { ReviewIdRole = Qt::UserRole + 1, TitleRole, SubtitleRole };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_reviews.size()); }

    void apply(QList<reviews::WeeklyReview> next);
    const QList<reviews::WeeklyReview> &reviews() const { return m_reviews; }
    // The review read from this document, or null.
    const reviews::WeeklyReview *find(const QString &docId) const;

private:
    QList<reviews::WeeklyReview> m_reviews;
};

// The Weekly Review screen: the signed-in user's reviews, read live; the
// details of one, its deletion, and the store side of the editor.
class WeeklyReviewScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    // The centred text of the signed-out and error states.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(corvane::WeeklyReviewListModel *reviews READ reviews CONSTANT)
public:
    enum class BodyState { SignedOut, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    explicit WeeklyReviewScreenState(QObject *parent = nullptr);
    ~WeeklyReviewScreenState() override;

    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    WeeklyReviewListModel *reviews() { return &m_reviews; }
    CorvaneApp *app() const { return m_app; }

    // What the details sheet shows of a review: {title, sections: [{title,
    // items: [{question, answer}]}], created, updated}; {} when it is gone.
    Q_INVOKABLE QVariantMap details(const QString &reviewId) const;
    // "Delete" in the details sheet, after its confirmation.
    Q_INVOKABLE void deleteReview(const QString &reviewId);

    // Writes the review (a set with merge on its document). Fails with "Bad
    // state: Not signed in" without a user.
    QCoro::Task<void> upsert(reviews::WeeklyReview review);
    QCoro::Task<void> remove(QString docId);

signals:
    void bodyChanged();

private:
    void follow();
    void setBody(BodyState state, const QString &error = {});

    CorvaneApp *m_app = nullptr;
    WeeklyReviewListModel m_reviews;
    BodyState m_bodyState = BodyState::Loading;
    QString m_error;
};

// The editor sheet of one review, new or existing. It keeps everything typed
// until the review is stored: a failed save leaves the sheet open with its
// text and says why.
class WeeklyReviewEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(corvane::WeeklyReviewScreenState *screen READ screen WRITE setScreen NOTIFY screenChanged)
    // The review to edit; "" for a new one. Set it before the sheet shows.
    Q_PROPERTY(QString reviewId READ reviewId WRITE setReviewId NOTIFY reviewChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY reviewChanged)
    Q_PROPERTY(QString title READ title NOTIFY reviewChanged)
    Q_PROPERTY(QString weekText READ weekText NOTIFY weekChanged)
    // The Monday of the week, as the date picker takes it ("2024-03-04").
    Q_PROPERTY(QString weekIso READ weekIso NOTIFY weekChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY savingChanged)
    // [{title, questions: [{index, question, guidance}]}]
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    // An answer or the week differs from what the sheet opened with: closing
    // it without saving asks first.
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    // "Keep Next right steps to 1–3 lines." under that answer, or "".
    Q_PROPERTY(QString nextStepsError READ nextStepsError NOTIFY nextStepsErrorChanged)
    // The answer the next-steps error belongs to.
    Q_PROPERTY(int nextStepsIndex READ nextStepsIndex CONSTANT)
public:
    explicit WeeklyReviewEditorState(QObject *parent = nullptr);

    WeeklyReviewScreenState *screen() const { return m_screen; }
    void setScreen(WeeklyReviewScreenState *screen);
    QString reviewId() const { return m_reviewId; }
    void setReviewId(const QString &id);
    bool editing() const { return m_original.has_value(); }
    QString title() const;
    QString weekText() const;
    QString weekIso() const;
    bool saving() const { return m_saving; }
    QString saveText() const;
    QVariantList sections() const;
    QDate weekOf() const { return m_weekOf; }
    bool dirty() const;
    QString nextStepsError() const { return m_nextStepsError; }
    int nextStepsIndex() const;

    Q_INVOKABLE QString answer(int index) const;
    Q_INVOKABLE void setAnswer(int index, const QString &text);
    // A day picked in the date picker ("2024-03-06"): its week's Monday.
    Q_INVOKABLE void pickWeek(const QString &isoDay);
    // Starts the sheet afresh: the review of reviewId, or a new one.
    Q_INVOKABLE void reset();
    // Checks, stores, and on success emits saved().
    Q_INVOKABLE void save();
    QCoro::Task<bool> saveReview();

signals:
    void screenChanged();
    void reviewChanged();
    void weekChanged();
    void savingChanged();
    void answersChanged();
    void dirtyChanged();
    void nextStepsErrorChanged();
    // Stored: the sheet closes.
    void saved();
    // A save was refused for the answer at this index: the view puts the
    // cursor there.
    void invalid(int index);

private:
    void setSaving(bool saving);
    void setNextStepsError(const QString &text);

    QPointer<WeeklyReviewScreenState> m_screen;
    QString m_reviewId;
    std::optional<reviews::WeeklyReview> m_original;
    // A new review's id and creation time, from its first save until one
    // succeeds.
    std::optional<reviews::WeeklyReview> m_pendingNew;
    QDate m_weekOf;
    std::array<QString, reviews::AnswerCount> m_answers;
    // What the sheet opened with.
    QDate m_startWeek;
    std::array<QString, reviews::AnswerCount> m_startAnswers;
    QString m_nextStepsError;
    bool m_saving = false;
};

} // namespace corvane
