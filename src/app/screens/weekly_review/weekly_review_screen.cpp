/*
 * Shows the signed-in user's weekly reviews and edits one at a time. The screen listens to the
 * stored collection, and each snapshot replaces the rows and settles the body state; saving and
 * deleting only write to the store, and the rows change when the listener delivers. The editor
 * copies a review, or a blank one, into its own fields in reset(), compares them with starting
 * values to tell whether anything changed, and saves through the screen's upsert(). Writes are
 * coroutines, so code after a wait must allow for the screen or the editor having been destroyed.
 */
#include "weekly_review_screen.h"

#include "common/dates.h"
#include "common/text.h"
#include "corvane_app.h"
#include "platform/error.h"

namespace corvane {

using namespace reviews;

namespace {

const QString Dash = QStringLiteral("—");

// users/{uid}/weekly_reviews: the reviews of one user.
CollectionRef reviewsOf(const QString &uid) { return collection({QStringLiteral("users"), uid, QStringLiteral("weekly_reviews")}); }

QString weekTitle(const WeeklyReview &r) { return QStringLiteral("Week of ") + dates::formatYmd(r.weekDay()); }

QString dayOf(qint64 micros) { return dates::formatYmd(dates::fromMicros(micros).date()); }

} // namespace

// ---- WeeklyReviewListModel ---------------------------------------------------

QHash<int, QByteArray> WeeklyReviewListModel::roleNames() const
{
    return {{ReviewIdRole, "reviewId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

QVariant WeeklyReviewListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const WeeklyReview &r = m_reviews.at(index.row());
    switch (role) {
    case ReviewIdRole:
        return r.docId;
    case TitleRole:
        return weekTitle(r);
    case SubtitleRole:
        return rowSubtitle(r);
    default:
        return {};
    }
}

void WeeklyReviewListModel::apply(QList<WeeklyReview> next)
{
    // docId identifies a row, not the id field inside the review, so two documents carrying the
    // same id stay two rows.
    applyRows(
        m_reviews, std::move(next), [](const WeeklyReview &r) { return r.docId; },
        [](const WeeklyReview &a, const WeeklyReview &b) { return a == b; }, {TitleRole, SubtitleRole});
}

// The pointer leads into m_reviews and is good only until the next apply(); copy the review to
// keep it longer.
const WeeklyReview *WeeklyReviewListModel::find(const QString &docId) const
{
    for (const WeeklyReview &r : m_reviews) {
        if (r.docId == docId)
            return &r;
    }
    return nullptr;
}

// ---- WeeklyReviewScreenState -----------------------------------------------

WeeklyReviewScreenState::WeeklyReviewScreenState(QObject *parent) : QObject(parent) {}
WeeklyReviewScreenState::~WeeklyReviewScreenState() = default;

void WeeklyReviewScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void WeeklyReviewScreenState::start(CorvaneApp *app)
{
    m_app = app;
    const std::optional<User> user = app->services().identity->currentUser();
    if (!user) {
        setBody(BodyState::SignedOut);
        return;
    }
    // Set before listening, so a result delivered during the listen() call is not overwritten by
    // Loading.
    setBody(BodyState::Loading);
    m_listen = app->services().store->listen(
        Query(reviewsOf(user->uid)).orderBy(QStringLiteral("weekOf"), true), this,
        [this](const QuerySnapshot &snap) {
            const qint64 now = m_app->services().clock->nowMicros();
            // One row per document, whatever id fields they carry.
            QList<WeeklyReview> next;
            next.reserve(qsizetype(snap.docs.size()));
            for (const DocumentSnapshot &doc : snap.docs)
                next.append(WeeklyReview::fromDoc(doc.id(), doc.data, now));
            m_reviews.apply(std::move(next));
            setBody(m_reviews.count() == 0 ? BodyState::Empty : BodyState::List);
        },
        [this](const Error &e) {
            m_reviews.apply({});
            setBody(BodyState::Error, QStringLiteral("Error loading weekly reviews: ") + e.displayText());
        });
}

void WeeklyReviewScreenState::setBody(BodyState state, const QString &error)
{
    // Both are compared, so a second error with another text is still announced.
    if (state == m_bodyState && error == m_error)
        return;
    m_bodyState = state;
    m_error = error;
    emit bodyChanged();
}

QString WeeklyReviewScreenState::bodyText() const
{
    switch (m_bodyState) {
    case BodyState::SignedOut:
        return QStringLiteral("Sign in to use Weekly Review.");
    case BodyState::Error:
        return m_error;
    default:
        return {};
    }
}

QVariantMap WeeklyReviewScreenState::details(const QString &reviewId) const
{
    const WeeklyReview *r = m_reviews.find(reviewId);
    if (!r)
        return {};
    QVariantList sectionList;
    for (const Section &s : reviews::sections()) {
        QVariantList items;
        // A section covers a run of indexes shared by questions() and answers: first 2 with count
        // 3 takes 2, 3 and 4.
        for (int i = s.first; i < s.first + s.count; ++i) {
            const QString answer = trimText(r->answers[i]);
            items.append(QVariantMap{{QStringLiteral("question"), QString::fromUtf8(questions()[i].question)},
                                     {QStringLiteral("answer"), answer.isEmpty() ? Dash : answer}});
        }
        sectionList.append(QVariantMap{{QStringLiteral("title"), QString::fromUtf8(s.title)},
                                       {QStringLiteral("items"), items}});
    }
    return {{QStringLiteral("id"), r->docId},
            {QStringLiteral("title"), weekTitle(*r)},
            {QStringLiteral("sections"), sectionList},
            {QStringLiteral("created"), QStringLiteral("Created: ") + dayOf(r->createdAt)},
            {QStringLiteral("updated"), QStringLiteral("Updated: ") + dayOf(r->updatedAt)}};
}

QCoro::Task<void> WeeklyReviewScreenState::upsert(WeeklyReview review)
{
    // Asked at the time of the write, as the sign-in may have changed since start(). The throw
    // reaches the caller when it awaits the task.
    const std::optional<User> user = m_app->services().identity->currentUser();
    if (!user)
        throw Error::state(QStringLiteral("Not signed in"));
    auto write = m_app->services().store->setMerge(reviewsOf(user->uid).doc(review.docId), review.toFirestore());
    co_await write;
}

QCoro::Task<void> WeeklyReviewScreenState::remove(QString docId)
{
    const std::optional<User> user = m_app->services().identity->currentUser();
    if (!user)
        throw Error::state(QStringLiteral("Not signed in"));
    auto write = m_app->services().store->remove(reviewsOf(user->uid).doc(docId));
    co_await write;
}

void WeeklyReviewScreenState::deleteReview(const QString &reviewId)
{
    if (!m_app)
        return;
    // self and id are parameters, not captures: a coroutine keeps its parameters in its own frame,
    // while captures would go with the lambda object at the end of this statement.
    [](QPointer<WeeklyReviewScreenState> self, QString id) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // Told also when the screen closed meanwhile.
        FlowNotice failed(self->m_app);
        // Nobody awaits this task, so an exception has to become a notice here or it would be
        // lost. On success the rows are left alone; the listener brings the shorter list.
        try {
            auto run = self->remove(id);
            co_await run;
        } catch (...) {
            failed.set(QStringLiteral("Could not delete: ") + displayText(std::current_exception()));
        }
    }(this, reviewId);
}

// ---- WeeklyReviewEditorState -----------------------------------------------

WeeklyReviewEditorState::WeeklyReviewEditorState(QObject *parent) : QObject(parent) {}

void WeeklyReviewEditorState::setScreen(WeeklyReviewScreenState *screen)
{
    if (screen == m_screen)
        return;
    // Set before reset(), which looks the review up through m_screen. The screen and the id can
    // arrive in either order, as each setter runs reset() again.
    m_screen = screen;
    emit screenChanged();
    reset();
}

void WeeklyReviewEditorState::setReviewId(const QString &id)
{
    if (id == m_reviewId)
        return;
    m_reviewId = id;
    reset();
}

void WeeklyReviewEditorState::reset()
{
    m_original.reset();
    // A pending id belongs to one new review; if it were kept, the next new review could be
    // written over the one before.
    m_pendingNew.reset();
    if (m_screen && !m_reviewId.isEmpty()) {
        // Copied, because a later snapshot replaces the list's rows. An id that is not found
        // leaves m_original empty, and the form starts as a new review.
        if (const WeeklyReview *r = m_screen->reviews()->find(m_reviewId))
            m_original = *r;
    }
    if (m_original) {
        // Brought to the start of the week, the form pickWeek() also stores, so picking the same
        // week again is no change.
        m_weekOf = dates::startOfWeek(m_original->weekDay());
        m_answers = m_original->answers;
    } else {
        // The screen knows the app once it is complete; the sheet may come first.
        const CorvaneApp *app = m_screen && m_screen->app() ? m_screen->app() : CorvaneApp::from(this);
        m_weekOf = app ? dates::startOfWeek(dates::today(*app->services().clock)) : QDate();
        m_answers = {};
    }
    m_saving = false;
    // The starting point for dirty(), taken after both branches. All fields are set before the
    // first signal, so a handler that reads several of them sees one consistent review.
    m_startWeek = m_weekOf;
    m_startAnswers = m_answers;
    m_nextStepsError.clear();
    emit reviewChanged();
    emit weekChanged();
    emit savingChanged();
    emit answersChanged();
    emit nextStepsErrorChanged();
    emit dirtyChanged();
}

bool WeeklyReviewEditorState::dirty() const { return m_weekOf != m_startWeek || m_answers != m_startAnswers; }

int WeeklyReviewEditorState::nextStepsIndex() const { return NextSteps; }

void WeeklyReviewEditorState::setNextStepsError(const QString &text)
{
    if (text == m_nextStepsError)
        return;
    m_nextStepsError = text;
    emit nextStepsErrorChanged();
}

QString WeeklyReviewEditorState::title() const
{
    return editing() ? QStringLiteral("Edit weekly review") : QStringLiteral("New weekly review");
}

QString WeeklyReviewEditorState::weekText() const { return QStringLiteral("Week: ") + dates::formatYmd(m_weekOf); }

QString WeeklyReviewEditorState::weekIso() const { return dates::formatYmd(m_weekOf); }

QString WeeklyReviewEditorState::saveText() const
{
    if (m_saving)
        return QStringLiteral("Saving…");
    return editing() ? QStringLiteral("Update") : QStringLiteral("Save");
}

QVariantList WeeklyReviewEditorState::sections() const
{
    QVariantList out;
    for (const Section &s : reviews::sections()) {
        QVariantList qs;
        // index counts across all sections, as answer() and setAnswer() expect; it does not
        // restart in each section.
        for (int i = s.first; i < s.first + s.count; ++i)
            qs.append(QVariantMap{{QStringLiteral("index"), i},
                                  {QStringLiteral("question"), QString::fromUtf8(questions()[i].editorQuestion)},
                                  {QStringLiteral("guidance"), QString::fromUtf8(questions()[i].guidance)}});
        out.append(QVariantMap{{QStringLiteral("title"), QString::fromUtf8(s.title)}, {QStringLiteral("questions"), qs}});
    }
    return out;
}

QString WeeklyReviewEditorState::answer(int index) const
{
    return index >= 0 && index < AnswerCount ? m_answers[index] : QString();
}

void WeeklyReviewEditorState::setAnswer(int index, const QString &text)
{
    if (index < 0 || index >= AnswerCount || m_answers[index] == text)
        return;
    m_answers[index] = text;
    // An edit to this answer takes the error away; the lines are counted again only in
    // saveReview().
    if (index == NextSteps)
        setNextStepsError(QString());
    emit dirtyChanged();
}

void WeeklyReviewEditorState::pickWeek(const QString &isoDay)
{
    const QDate day = dates::parseYmd(isoDay);
    if (!day.isValid() || m_saving)
        return;
    // Two days of one week reduce to the same date, so moving within a week is no change.
    const QDate monday = dates::startOfWeek(day);
    if (monday == m_weekOf)
        return;
    m_weekOf = monday;
    emit weekChanged();
    emit dirtyChanged();
}

void WeeklyReviewEditorState::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

// The task is started and its result dropped; the outcome shows in saved(), invalid() or a notice.
void WeeklyReviewEditorState::save() { saveReview(); }

QCoro::Task<bool> WeeklyReviewEditorState::saveReview()
{
    // m_saving turns away a second save while the first write is still running.
    if (m_saving || !m_screen || !m_screen->app())
        co_return false;
    QPointer<WeeklyReviewEditorState> self(this);
    CorvaneApp *app = m_screen->app();
    if (splitLines(m_answers[NextSteps]).size() > MaxNextSteps) {
        setNextStepsError(QStringLiteral("Keep Next right steps to 1–3 lines."));
        emit invalid(NextSteps);
        co_return false;
    }
    setSaving(true);

    const PlatformServices &services = app->services();
    // One reading serves the id, the creation and the update time; on a retry only updatedAt moves
    // on.
    const qint64 now = services.clock->nowMicros();
    // A new review takes its id and creation time at its first save and
    // keeps them for a retry after a failed one, so a write that landed
    // unseen is written over, not doubled.
    if (!m_original && !m_pendingNew) {
        WeeklyReview fresh;
        fresh.id = newReviewId(now);
        fresh.docId = fresh.id;
        fresh.createdAt = now;
        m_pendingNew = fresh;
    }
    // An edit goes to the document it was read from, with the id, creation
    // time and week it holds (to the microsecond) unless another week was
    // picked.
    WeeklyReview review = m_original ? *m_original : *m_pendingNew;
    // Weeks are compared by their start, not by the raw time: a stored weekOf in midweek stays as
    // it is while the same week is chosen.
    if (!m_original || dates::startOfWeek(m_original->weekDay()) != m_weekOf)
        review.weekOf = dates::startOfDayMicros(m_weekOf);
    // Trimmed in the copy only, so the form keeps the typed text if the write fails.
    for (int i = 0; i < AnswerCount; ++i)
        review.answers[i] = trimText(m_answers[i]);
    review.updatedAt = now;
    // Noted before the wait, since reset() can replace m_original while the write runs.
    const bool editing = m_original.has_value();

    QPointer<WeeklyReviewScreenState> screen = m_screen;
    QString failure;
    try {
        auto write = screen->upsert(review);
        co_await write;
    } catch (...) {
        failure = displayText(std::current_exception());
    }
    // With the editor gone no member may be touched; the result still goes to whoever awaits the
    // task.
    if (!self)
        co_return failure.isEmpty();
    if (!failure.isEmpty()) {
        // Nothing typed is lost: the sheet stays open with its text.
        setSaving(false);
        if (screen)
            app->notify((editing ? QStringLiteral("Could not update weekly review: ")
                                 : QStringLiteral("Could not save weekly review: "))
                        + failure);
        co_return false;
    }
    // m_saving stays true after a success until reset() clears it, so a further save() does
    // nothing in the meantime.
    m_pendingNew.reset();
    emit saved();
    co_return true;
}

} // namespace corvane
