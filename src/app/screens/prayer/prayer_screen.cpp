/*
 * Runs the prayer screen: it picks the households for a chosen day, keeps the user's special
 * requests on this machine, and follows the church's prayer requests in the store. start() sets
 * the state up in a fixed order: local preferences first, then the people directory's signals,
 * then an asynchronous load of profile, role and church that opens the requests listen. Changes
 * land in plain members such as m_households, m_special and m_requests, and the refresh methods
 * rebuild the list models from them before signalling the view. Methods that wait on the store
 * hold a QPointer to the screen and check it after each wait, since the screen may close
 * meanwhile.
 */
#include "prayer_screen.h"

#include "prayer_print.h"

#include "common/dates.h"
#include "common/text.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "services/firestore_paths.h"
#include "services/people_directory.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace corvane {

using namespace prayer;

namespace {

const QString NoChurchText =
    QStringLiteral("No church selected. Go to Settings → Church to join or create a church.");
const QString UnavailableText = QStringLiteral("Prayer requests are unavailable right now.");

// Rows listed before the rest is only counted. With 6 active requests, 4 are listed and the line
// below them reads "+2 more…".
constexpr int ActiveShown = 4;
constexpr int AnsweredShown = 12;

QString moreText(qsizetype total, int shown)
{
    return total > shown ? QStringLiteral("+%1 more…").arg(total - shown) : QString();
}

} // namespace

// The two plan keys are used as they stand, so the plan is not split by user. The other two pass
// through userKey, and their bare form is read only by adoptLegacy.
const QString PrayerScreenState::PerDayKey = QStringLiteral("prayer_households_per_day_v1");
const QString PrayerScreenState::WeekdaysOnlyKey = QStringLiteral("prayer_weekday_only_v1");
const QString PrayerScreenState::SpecialRequestsKey = QStringLiteral("prayer_special_requests_v1");
const QString PrayerScreenState::TeamLastViewedKey = QStringLiteral("prayer_team_requests_last_viewed_at_v1");

PrayerScreenState::PrayerScreenState(QObject *parent) : QObject(parent) {}
PrayerScreenState::~PrayerScreenState() = default;

// Without an app nothing starts and m_app stays null, which is why the date getters and
// setSelectedIso test it before using the clock.
void PrayerScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

// The order matters: loadSpecialRequests sets m_specialUid, which loadTeamLastViewed needs, and
// the saved plan must be in place before refreshDay first picks households. The directory's
// signals are connected before the church load, so no change is missed while that load waits.
void PrayerScreenState::start(CorvaneApp *app)
{
    m_app = app;
    m_people = app->people();
    m_selected = dates::today(*app->services().clock);
    loadPlanPrefs();
    loadSpecialRequests();
    loadTeamLastViewed();
    connect(m_people, &PeopleDirectory::stateChanged, this, &PrayerScreenState::onPeople);
    connect(m_people, &PeopleDirectory::changed, this, &PrayerScreenState::onPeople);
    refreshDay();
    refreshSpecial();
    loadChurchAndSubscribe(false);
}

void PrayerScreenState::notify(const QString &text) const
{
    if (m_app)
        m_app->notify(text);
}

// Gives none until a church is known, and callers use that as their test for whether requests can
// be reached at all.
std::optional<CollectionRef> PrayerScreenState::requestsRef() const
{
    if (m_churchId.isEmpty())
        return std::nullopt;
    return collection({QStringLiteral("churches"), m_churchId, QStringLiteral("prayer_requests")});
}

// ---- Church, role and people -----------------------------------------------

void PrayerScreenState::refresh()
{
    // A load already under way is left to finish, so repeated presses do not stack up forced
    // reloads.
    if (!m_loading)
        loadChurchAndSubscribe(true);
}

// Reads the user's profile, then the membership record, then opens the requests listen. Failures
// on the way, including "not signed in" and "no church", are thrown to the single catch at the
// end, which turns them into the error text.
QCoro::Task<void> PrayerScreenState::loadChurchAndSubscribe(bool force)
{
    QPointer<PrayerScreenState> self(this);
    // Each call takes a new number and compares it after every wait. If a second call raises it
    // from 1 to 2 while the first is waiting, the first resumes, sees 1 against 2 and leaves
    // without touching state or the loading flag, which now belong to the second.
    const int generation = ++m_loadGeneration;
    setLoading(true);
    setErrorText({});
    try {
        const PlatformServices &services = m_app->services();
        const std::optional<User> user = services.identity->currentUser();
        if (!user)
            throw Error::state(QStringLiteral("Not signed in."));
        const QString uid = user->uid;
        auto userRead = services.store->get(FirestorePaths::user(uid));
        const DocumentSnapshot userDoc = co_await userRead;
        if (!self || generation != m_loadGeneration)
            co_return;
        const QString churchId = trimmedString(userDoc.data.value(QStringLiteral("churchId"))).value_or(QString());
        // The name falls back in steps: the profile's name, then the account's display name, then
        // its email. A value of blanks counts as missing at each step.
        QString name = trimmedString(userDoc.data.value(QStringLiteral("name"))).value_or(QString());
        if (name.isEmpty())
            name = trimText(user->displayName.value_or(QString()));
        if (name.isEmpty())
            name = trimText(user->email.value_or(QString()));

        // The role comes from the church's membership record only: the
        // user's own profile is the user's to write, so a role copied there
        // decides nothing.
        std::optional<QString> role;
        if (!churchId.isEmpty()) {
            auto memberRead = services.store->get(FirestorePaths::member(churchId, uid));
            const DocumentSnapshot member = co_await memberRead;
            if (!self || generation != m_loadGeneration)
                co_return;
            role = trimmedString(member.data.value(QStringLiteral("role")));
            // A blank role is stored as none, so no later test has to tell the two apart.
            if (role && role->isEmpty())
                role.reset();
        }
        // The unseen count, the "Added by you" lines and the right to manage a row all depend on
        // the uid, so rows built for another uid must be rebuilt even when the listen itself is
        // kept.
        const bool uidChanged = uid != m_uid;
        m_uid = uid;
        m_userName = name;
        m_role = role;
        emit contextChanged();
        if (uidChanged)
            refreshRequestViews();

        if (churchId.isEmpty())
            throw Error::state(NoChurchText);
        // Without force, a live listen on the same church is kept, because reopening it would
        // empty the lists and load them again.
        if (!force && churchId == m_churchId && m_requestsListen.isActive()) {
            setLoading(false);
            co_return;
        }
        // Must be set before openRequestsListen and onPeople, as both read the church from this
        // member.
        m_churchId = churchId;
        emit contextChanged();
        openRequestsListen();
        // A forced reload ("Sync", F5) also retries the people's listen when
        // it failed: the households come from the shared directory.
        if (force)
            m_people->retry();
        // The directory may have reached its state before this church was known. Its signal was
        // then ignored by onPeople, and no further one need follow, so the state is taken up here
        // by hand.
        onPeople();
    } catch (...) {
        if (!self || generation != m_loadGeneration)
            co_return;
        // A newer load has already been ruled out above, so this error cannot overwrite that
        // load's result.
        setErrorText(displayText(std::current_exception()));
        setLoading(false);
    }
}

void PrayerScreenState::onPeople()
{
    // The directory follows the app scope; it serves this screen once it
    // listens to the church the user works in.
    if (m_churchId.isEmpty() || m_people->churchId() != m_churchId)
        return;
    // Only Ready and Error end the loading state. In other states the spinner stays until the
    // directory signals again.
    switch (m_people->state()) {
    case PeopleDirectory::State::Ready: {
        m_households = buildHouseholds(m_people->snapshot()->all);
        if (m_openHousehold) {
            for (const Household &h : std::as_const(m_households)) {
                // The open household is a copy, so it is matched by id and replaced to show edited
                // members. If its id is no longer among the households, the sheet keeps the last
                // copy.
                if (h.householdId == m_openHousehold->householdId) {
                    m_openHousehold = h;
                    m_openMembers.apply(h.members);
                    emit openHouseholdChanged();
                    break;
                }
            }
        }
        refreshDay();
        emit planChanged(); // the forecast counts the households
        setErrorText({});
        setLoading(false);
        break;
    }
    case PeopleDirectory::State::Error:
        setErrorText(m_people->errorText());
        setLoading(false);
        break;
    default:
        break;
    }
}

void PrayerScreenState::setLoading(bool on)
{
    // Returning early on an equal value keeps repeated calls from sending needless change signals.
    if (on == m_loading)
        return;
    m_loading = on;
    emit loadingChanged();
    emit dayChanged(); // the households section shows a spinner while loading
}

void PrayerScreenState::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

// ---- The day ----------------------------------------------------------------

QString PrayerScreenState::selectedIso() const { return m_selected.toString(Qt::ISODate); }

QString PrayerScreenState::dateRowText() const
{
    if (!m_app)
        return {};
    const bool today = m_selected == dates::today(*m_app->services().clock);
    return (today ? QStringLiteral("Today: ") : QStringLiteral("Day: ")) + dates::formatShortDate(m_selected);
}

// The prayer:: prefix is needed here and in the two getters below: the member of the same name
// hides the free function, and an unqualified call would look up the member instead.
QString PrayerScreenState::positionText() const { return prayer::positionText(m_selected, m_plan); }

QString PrayerScreenState::summaryText() const
{
    return prayer::summaryText(householdsLoaded(), m_selected, m_plan, m_day.count());
}

QString PrayerScreenState::emptyDayText() const { return prayer::emptyDayText(householdsLoaded(), m_selected, m_plan); }

bool PrayerScreenState::restDay() const { return isRestDay(m_selected, m_plan.weekdaysOnly); }

// The range runs from 1 January two years back to 31 December two years ahead. With today in 2024,
// that is 2022-01-01 to 2026-12-31.
QString PrayerScreenState::minimumIso() const
{
    if (!m_app)
        return {};
    return QDate(dates::today(*m_app->services().clock).year() - 2, 1, 1).toString(Qt::ISODate);
}

QString PrayerScreenState::maximumIso() const
{
    if (!m_app)
        return {};
    return QDate(dates::today(*m_app->services().clock).year() + 2, 12, 31).toString(Qt::ISODate);
}

// Unreadable text is ignored and the day stays. A readable date outside the range moves to the
// nearest end, so 2030-03-01 entered in 2024 becomes 2026-12-31.
void PrayerScreenState::setSelectedIso(const QString &iso)
{
    QDate date = QDate::fromString(trimText(iso), Qt::ISODate);
    if (!date.isValid() || !m_app)
        return;
    date = std::clamp(date, QDate::fromString(minimumIso(), Qt::ISODate), QDate::fromString(maximumIso(), Qt::ISODate));
    if (date == m_selected)
        return;
    m_selected = date;
    refreshDay();
}

// householdsForDay returns positions in m_households, worked out from its size, the date and the
// plan. This must therefore run again whenever one of those changes, as the callers do.
void PrayerScreenState::refreshDay()
{
    QList<Household> day;
    for (int i : householdsForDay(int(m_households.size()), m_selected, m_plan))
        day.append(m_households.at(i));
    m_day.apply(std::move(day));
    emit dayChanged();
}

void PrayerScreenState::openHousehold(int row)
{
    if (row < 0 || row >= m_day.count())
        return;
    // Copies the household, so the open sheet does not depend on the day's rows, which change with
    // the date and the plan.
    m_openHousehold = m_day.rows().at(row);
    m_openMembers.apply(m_openHousehold->members);
    emit openHouseholdChanged();
}

// ---- The plan ---------------------------------------------------------------

QString PrayerScreenState::planValueText() const
{
    // A stored count of 0 means the number per day is chosen automatically.
    return m_plan.householdsPerDay <= 0 ? QStringLiteral("Auto") : QString::number(m_plan.householdsPerDay);
}

void PrayerScreenState::loadPlanPrefs()
{
    const Preferences *prefs = m_app->services().prefs;
    m_plan.householdsPerDay = clampPerDay(prefs->getInt(PerDayKey));
    m_plan.weekdaysOnly = prefs->getBool(WeekdaysOnlyKey).value_or(false);
    emit planChanged();
}

void PrayerScreenState::savePlanPrefs()
{
    // A failed save is not reported: the screen keeps the values while open.
    Preferences *prefs = m_app->services().prefs;
    prefs->setInt(PerDayKey, m_plan.householdsPerDay);
    prefs->setBool(WeekdaysOnlyKey, m_plan.weekdaysOnly);
}

// The one way the buttons change the plan. It limits the count first, so callers may step past the
// ends: decreasing from 0 passes -1 and ends at 0 again, and increasing at MaxPerDay stays there.
void PrayerScreenState::setPlan(Plan plan)
{
    plan.householdsPerDay = std::clamp(plan.householdsPerDay, 0, MaxPerDay);
    m_plan = plan;
    emit planChanged();
    refreshDay();
    // Without an app there are no preferences to write to, and the plan then changes in memory
    // only.
    if (m_app)
        savePlanPrefs();
}

void PrayerScreenState::togglePlan()
{
    m_planOpen = !m_planOpen;
    emit planChanged();
}

void PrayerScreenState::decreasePerDay() { setPlan({m_plan.householdsPerDay - 1, m_plan.weekdaysOnly}); }
void PrayerScreenState::increasePerDay() { setPlan({m_plan.householdsPerDay + 1, m_plan.weekdaysOnly}); }
void PrayerScreenState::resetPerDay() { setPlan({0, m_plan.weekdaysOnly}); }
void PrayerScreenState::setWeekdaysOnly(bool on) { setPlan({m_plan.householdsPerDay, on}); }

// ---- Per-user preferences ----------------------------------------------------

// A value stored before values were kept per user goes, once, to the first
// user who opens Prayer: it moves under that user's key.
std::optional<QString> PrayerScreenState::adoptLegacy(const QString &key)
{
    Preferences *prefs = m_app->services().prefs;
    const QString own = userKey(key, m_specialUid);
    if (std::optional<QString> value = prefs->getString(own))
        return value;
    std::optional<QString> legacy = prefs->getString(key);
    if (!legacy)
        return std::nullopt;
    // Written under the new key before the old one is removed, so a stop between the two steps
    // leaves the value in two places rather than in none.
    prefs->setString(own, *legacy);
    prefs->remove(key);
    return legacy;
}

// Also fixes m_specialUid, the user under whose keys this screen reads and writes. Signed out, it
// is empty, the list starts empty and saveSpecialRequests writes nothing.
void PrayerScreenState::loadSpecialRequests()
{
    const std::optional<User> user = m_app->services().identity->currentUser();
    m_specialUid = user ? user->uid : QString();
    m_special.clear();
    if (m_specialUid.isEmpty())
        return;
    const std::optional<QString> stored = adoptLegacy(SpecialRequestsKey);
    if (!stored)
        return;
    try {
        // The current time is handed in for entries whose createdAt cannot be read, which places
        // them among the newest. If parsing throws, the assignment does not happen and m_special
        // stays empty.
        m_special = parseSpecialRequests(*stored, m_app->services().clock->nowMicros());
    } catch (...) {
        // Unreadable: the list starts empty, and the text is kept aside so
        // that the next save does not lose it.
        Preferences *prefs = m_app->services().prefs;
        QString backup = userKey(SpecialRequestsKey, m_specialUid) + QStringLiteral(".unreadable");
        // Looks for a key that is free or already holds this same text: first ".unreadable", then
        // ".unreadable.2", ".unreadable.3" and so on. Opening the screen again with the same bad
        // text reuses its key, while a different text never overwrites an earlier one.
        for (int n = 2; prefs->getString(backup) && *prefs->getString(backup) != *stored; ++n)
            backup = userKey(SpecialRequestsKey, m_specialUid) + QStringLiteral(".unreadable.%1").arg(n);
        prefs->setString(backup, *stored);
        qWarning().noquote() << "Prayer: the stored special requests could not be read ("
                                 + displayText(std::current_exception()) + "); their text is kept under \"" + backup
                                 + "\".";
    }
}

void PrayerScreenState::saveSpecialRequests()
{
    // A failed write is not reported: the list in memory keeps the change.
    if (!m_specialUid.isEmpty())
        m_app->services().prefs->setString(userKey(SpecialRequestsKey, m_specialUid), specialRequestsToJson(m_special));
}

void PrayerScreenState::loadTeamLastViewed()
{
    // With no stored time, or one that cannot be read, the team requests count as never viewed, so
    // the badge counts every open one by others.
    const std::optional<QString> stored = m_specialUid.isEmpty() ? std::nullopt : adoptLegacy(TeamLastViewedKey);
    m_teamLastViewed = stored ? parseLocalIso(*stored) : std::nullopt;
}

// ---- Special requests -----------------------------------------------------------

QList<SpecialRequest> PrayerScreenState::activeSpecial() const
{
    QList<SpecialRequest> out;
    for (const SpecialRequest &r : m_special)
        if (!r.answered)
            out.append(r);
    sortNewestFirst(out);
    return out;
}

QList<SpecialRequest> PrayerScreenState::answeredSpecial() const
{
    QList<SpecialRequest> out;
    for (const SpecialRequest &r : m_special)
        if (r.answered)
            out.append(r);
    sortNewestFirst(out);
    return out;
}

// Gives each row a key that is unique even when ids repeat: the id, "#", and how many entries with
// that id came before. Ids 5, 5, 7 become "5#0", "5#1" and "7#0".
QList<SpecialRequestModel::Row> PrayerScreenState::keyedSpecial(bool answered) const
{
    QHash<QString, int> seen;
    QList<SpecialRequestModel::Row> out;
    for (const SpecialRequest &r : m_special) {
        // Counted before the answered filter, over the whole list, because specialIndexOf counts
        // the same way. Numbering only the listed rows would make a key point at the wrong entry
        // when one of two equal ids is answered.
        const QString key = r.id + u'#' + QString::number(seen[r.id]++);
        if (r.answered == answered)
            out.append({key, r});
    }
    // Stable, so rows with equal times keep the order they have in m_special.
    std::stable_sort(out.begin(), out.end(), [](const SpecialRequestModel::Row &a, const SpecialRequestModel::Row &b) {
        return a.request.createdAt > b.request.createdAt;
    });
    return out;
}

// The reverse of keyedSpecial: "5#1" gives the second entry with id 5. A key is good only for the
// list's current order and contents; -1 means no such entry.
qsizetype PrayerScreenState::specialIndexOf(const QString &key) const
{
    // The last "#" is the separator, so an id may contain one itself. A key with no number after
    // it is taken whole as an id and finds its first entry.
    const qsizetype hash = key.lastIndexOf(u'#');
    bool ok = hash >= 0;
    const int nth = ok ? key.sliced(hash + 1).toInt(&ok) : 0;
    const QString id = ok ? key.left(hash) : key;
    int seen = 0;
    // The count goes up only on a matching id, since the right side of && is not evaluated
    // otherwise.
    for (qsizetype i = 0; i < m_special.size(); ++i)
        if (m_special.at(i).id == id && seen++ == nth)
            return i;
    return -1;
}

void PrayerScreenState::refreshSpecial()
{
    // Keys are made for the full list before it is cut, so a row's key does not depend on how many
    // rows are shown.
    m_activeModel.apply(keyedSpecial(false).mid(0, ActiveShown));
    m_answeredModel.apply(keyedSpecial(true).mid(0, AnsweredShown));
    emit specialChanged();
}

QString PrayerScreenState::activeMoreText() const { return moreText(activeSpecial().size(), ActiveShown); }
QString PrayerScreenState::answeredMoreText() const { return moreText(answeredSpecial().size(), AnsweredShown); }
QString PrayerScreenState::answeredPersonMoreText() const { return moreText(m_answeredPersonTotal, AnsweredShown); }

// Adds the user's own answered requests to the answered person requests they may see, counting
// those beyond the listed rows too.
int PrayerScreenState::answeredTotal() const { return int(answeredSpecial().size()) + m_answeredPersonTotal; }

QString PrayerScreenState::answeredClosedText() const
{
    return answeredTotal() > 0 ? QStringLiteral("Tap to view answered requests.")
                               : QStringLiteral("No answered requests yet.");
}

// An empty editKey adds a request; otherwise the entry with that key gets the new text. Returns
// false only for blank text, with the error set for the form.
bool PrayerScreenState::saveSpecialRequest(const QString &editKey, const QString &text)
{
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty()) {
        m_specialRequestError = QStringLiteral("Please enter a request.");
        emit specialRequestErrorChanged();
        return false;
    }
    if (editKey.isEmpty()) {
        // One clock reading serves as both id and creation time, so the two agree. Prepending
        // keeps the list newest first.
        const Micros now = m_app->services().clock->nowMicros();
        m_special.prepend({QString::number(now), trimmed, now, false});
    } else {
        // Only the request pressed: another with the same id keeps its text.
        const qsizetype at = specialIndexOf(editKey);
        // The entry went away while it was being edited. There is nothing to save, and the caller
        // gets true because the text itself was valid.
        if (at < 0)
            return true;
        m_special[at].text = trimmed;
        sortNewestFirst(m_special);
    }
    saveSpecialRequests();
    refreshSpecial();
    return true;
}

void PrayerScreenState::clearSpecialRequestError()
{
    if (m_specialRequestError.isEmpty())
        return;
    m_specialRequestError.clear();
    emit specialRequestErrorChanged();
}

QString PrayerScreenState::specialRequestText(const QString &key) const
{
    const qsizetype at = specialIndexOf(key);
    return at < 0 ? QString() : m_special.at(at).text;
}

// Works by plain id rather than by row key, so entries that share an id change together. The same
// holds for marking active and for removing.
void PrayerScreenState::markSpecialAnswered(const QString &id)
{
    for (SpecialRequest &r : m_special)
        if (r.id == id)
            r = r.copyWith(true);
    saveSpecialRequests();
    refreshSpecial();
}

void PrayerScreenState::markSpecialActive(const QString &id)
{
    for (SpecialRequest &r : m_special)
        if (r.id == id)
            r = r.copyWith(false);
    saveSpecialRequests();
    refreshSpecial();
}

void PrayerScreenState::removeSpecialRequest(const QString &id)
{
    m_special.removeIf([&](const SpecialRequest &r) { return r.id == id; });
    saveSpecialRequests();
    refreshSpecial();
}

void PrayerScreenState::toggleAnswered()
{
    m_answeredOpen = !m_answeredOpen;
    emit specialChanged();
}

// ---- Person prayer requests -------------------------------------------------

void PrayerScreenState::openRequestsListen()
{
    m_requestsListen.cancel();
    m_requests.clear();
    m_badgeFacts.clear();
    const std::optional<CollectionRef> ref = requestsRef();
    m_requestsState = ref ? RequestsState::Loading : RequestsState::NoChurch;
    refreshRequestViews();
    emit requestsChanged();
    if (!ref)
        return;
    m_requestsListen = m_app->services().store->listen(
        Query(*ref), this, [this](const QuerySnapshot &snap) { onRequests(snap); },
        [this](const Error &) {
            // The old rows are dropped rather than shown as current. Leaving the Ready state also
            // makes the next delivery rebuild from the full set in onRequests.
            m_requests.clear();
            m_badgeFacts.clear();
            m_requestsState = RequestsState::Error;
            refreshRequestViews();
            emit requestsChanged();
        });
}

// Keeps m_requests and m_badgeFacts in step, with the same ids in both, because
// refreshRequestViews looks up the facts by the request's id.
void PrayerScreenState::onRequests(const QuerySnapshot &snapshot)
{
    // A delivery lists what changed since the last one: only that is read.
    if (snapshot.changes.empty() || m_requestsState != RequestsState::Ready) {
        m_requests.clear();
        m_badgeFacts.clear();
        for (const DocumentSnapshot &doc : snapshot.docs) {
            m_requests.insert(doc.id(), PersonPrayerRequest::fromDoc(doc));
            m_badgeFacts.insert(doc.id(), BadgeFacts::fromData(doc.data));
        }
    } else {
        for (const DocumentChange &c : snapshot.changes) {
            const QString id = c.doc.id();
            if (c.type == DocumentChange::Type::Removed) {
                m_requests.remove(id);
                m_badgeFacts.remove(id);
            } else {
                m_requests.insert(id, PersonPrayerRequest::fromDoc(c.doc));
                m_badgeFacts.insert(id, BadgeFacts::fromData(c.doc.data));
            }
        }
    }
    m_requestsState = RequestsState::Ready;
    refreshRequestViews();
    emit requestsChanged();
}

// Rebuilds everything derived from the requests: the badge count, the answered card and the team
// sheet. Call it after a change to the requests, the uid or the last viewed time.
void PrayerScreenState::refreshRequestViews()
{
    int unseen = 0;
    for (auto it = m_badgeFacts.cbegin(); it != m_badgeFacts.cend(); ++it)
        if (countsAsUnseen(*it, m_uid, m_teamLastViewed))
            ++unseen;
    m_unseen = m_churchId.isEmpty() ? 0 : unseen;

    // Only the first rows of the answered card are listed: those are sorted,
    // the rest only counted.
    const Viewer who = viewer();
    // Pointers avoid copying each request just to sort it. They stay valid because m_requests is
    // not changed before the rows are copied out.
    std::vector<const PersonPrayerRequest *> answered;
    std::vector<const PersonPrayerRequest *> team;
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        if (it->answered && canSeeRequest(*it, who))
            answered.push_back(&*it);
        // Tests the raw visibility as the badge does, so a request with none stored is left out
        // here although fromDoc reads it as a team request.
        if (who.canViewTeam && !it->answered && m_badgeFacts.value(it.key()).teamExact)
            team.push_back(&*it);
    }
    // Sorts by the answered time, else the created time, else 0, which comes last.
    const auto answeredKey = [](const PersonPrayerRequest *r) { return r->answeredAt.value_or(r->createdAt.value_or(0)); };
    const auto shown = answered.begin() + std::min<std::ptrdiff_t>(AnsweredShown, std::ssize(answered));
    // Puts only the first 12 in order. Of 30 answered requests, 12 are sorted and listed, and the
    // other 18 appear as "+18 more…". The id settles equal times, so rows do not swap places
    // between refreshes.
    std::partial_sort(answered.begin(), shown, answered.end(), [&](const auto *a, const auto *b) {
        return answeredKey(a) != answeredKey(b) ? answeredKey(a) > answeredKey(b) : a->id < b->id;
    });
    std::sort(team.begin(), team.end(), [](const auto *a, const auto *b) {
        const Micros ka = a->createdAt.value_or(0), kb = b->createdAt.value_or(0);
        return ka != kb ? ka > kb : a->id < b->id;
    });
    m_answeredPersonTotal = int(answered.size());
    const auto rows = [&](auto begin, auto end) {
        QList<PersonRequestRow> out;
        for (auto it = begin; it != end; ++it)
            out.append({**it, addedByLine(**it, m_uid), canManageRequest(**it, who)});
        return out;
    };
    m_answeredPersonModel.apply(rows(answered.begin(), shown));
    m_teamModel.apply(rows(team.begin(), team.end()));
    emit teamChanged();
    // The answered card's total and texts include the person requests, so the special section must
    // update as well.
    emit specialChanged();
}

// Permission is checked first, so a user without it does not learn whether requests are loading,
// failed or empty. With no church the state reads as Loading.
PrayerScreenState::TeamState PrayerScreenState::teamState() const
{
    if (!canViewTeam())
        return TeamState::NotAllowed;
    switch (m_requestsState) {
    case RequestsState::Error:
        return TeamState::Error;
    case RequestsState::Ready:
        return m_teamModel.count() == 0 ? TeamState::Empty : TeamState::List;
    default:
        return TeamState::Loading;
    }
}

QString PrayerScreenState::teamText() const
{
    switch (teamState()) {
    case TeamState::NotAllowed:
        return QStringLiteral("Only pastors and approved leaders can view shared team requests.");
    case TeamState::Error:
        return QStringLiteral("Could not load team requests right now.");
    case TeamState::Empty:
        return QStringLiteral("No active team requests right now.");
    // While loading, and when there are rows, there is no message.
    default:
        return {};
    }
}

// The sheet is asked for only after the view time is stored and the rows are rebuilt, so it opens
// with the badge already cleared. Passing this as context drops the callback if the screen is gone
// by then.
void PrayerScreenState::pressTeam()
{
    QCoro::connect(markTeamRequestsViewed(), this, [this] {
        if (m_churchId.isEmpty()) {
            notify(QStringLiteral("Team requests are unavailable right now."));
            return;
        }
        emit teamSheetRequested();
    });
}

QCoro::Task<void> PrayerScreenState::markTeamRequestsViewed()
{
    QPointer<PrayerScreenState> self(this);
    Micros viewed = m_app->services().clock->nowMicros();
    // Taken before the wait, along with the preferences, so the time can be stored for this user
    // even if the screen closes during the query.
    const QString uid = m_specialUid;
    Preferences *prefs = m_app->services().prefs;
    if (const std::optional<CollectionRef> ref = requestsRef()) {
        // A request stamped ahead of this clock (another machine's) must not
        // stay unseen: the view reaches up to the newest shared request.
        try {
            auto read = m_app->services().store->query(Query(*ref).where(QStringLiteral("visibility"), QStringLiteral("team")));
            const QuerySnapshot snap = co_await read;
            for (const DocumentSnapshot &doc : snap.docs) {
                const BadgeFacts f = BadgeFacts::fromData(doc.data);
                // With the clock at 1000 and an open request stamped 1500, the view time becomes
                // 1500, and that request no longer counts as created after it. Answered requests
                // are passed over, as they never count as unseen.
                if (!f.answered && f.createdAt && *f.createdAt > viewed)
                    viewed = *f.createdAt;
            }
        } catch (...) {
            // Not read: the time stays now.
        }
    }
    // Stored before the check on self, so closing the screen does not lose the view. localIsoText
    // keeps microseconds; cutting them off could put the time just before the newest request and
    // make it unseen again after a restart.
    if (!uid.isEmpty())
        prefs->setString(userKey(TeamLastViewedKey, uid), localIsoText(viewed));
    if (!self)
        co_return;
    m_teamLastViewed = viewed;
    refreshRequestViews();
}

// An empty result means there is nothing to ask, and the user has been told why. An unknown id
// gives an empty record, so the question falls back to "this person".
QString PrayerScreenState::deleteAnsweredPrompt(const QString &requestId) const
{
    if (!requestsRef()) {
        notify(UnavailableText);
        return {};
    }
    const QString name = m_requests.value(requestId).personName;
    return QStringLiteral("Delete this answered request for ") + (name.isEmpty() ? QStringLiteral("this person") : name)
           + u'?';
}

void PrayerScreenState::deleteAnsweredPersonRequest(const QString &requestId) { deleteAnswered(requestId); }

// The id is taken by value because the coroutine outlives the call that started it, and a
// reference could dangle after the wait.
QCoro::Task<void> PrayerScreenState::deleteAnswered(QString requestId)
{
    QPointer<PrayerScreenState> self(this);
    const std::optional<CollectionRef> ref = requestsRef();
    if (!ref) {
        notify(UnavailableText);
        co_return;
    }
    // Only what this user may manage is offered; anything else is refused.
    const auto it = m_requests.constFind(requestId);
    if (it == m_requests.cend() || !canManageRequest(*it, viewer()))
        co_return;
    try {
        // The row is not taken out here; it leaves the lists when the listen reports the document
        // as removed.
        auto remove = m_app->services().store->remove(ref->doc(requestId));
        co_await remove;
        if (self)
            notify(QStringLiteral("Answered prayer request deleted."));
    } catch (...) {
        if (self)
            notify(QStringLiteral("Could not delete answered prayer request right now."));
    }
}

// Does nothing without an app or when the address is not a local file.
void PrayerScreenState::printMonth(const QUrl &file, const QString &paper)
{
    const QString path = file.toLocalFile();
    if (!m_app || path.isEmpty())
        return;
    // The job runs in the background, so it gets its own copies of the households, plan and dates.
    // Captured by value, they stay fixed if the user changes the day or the plan meanwhile.
    const QList<prayer::Household> households = m_households;
    const prayer::Plan plan = m_plan;
    const QDate month = m_selected.isValid() ? m_selected : dates::today(*m_app->services().clock);
    const QDate today = dates::today(*m_app->services().clock);
    const pdf::Paper sheet = pdf::paperNamed(paper);
    pdf::writeInBackground(
        m_app,
        [=] { return prayer::printPrayerMonth(path, sheet, households, plan, month, today); },
        QStringLiteral("Saved the prayer plan for ") + dates::formatMonthYear(month) + QStringLiteral(" (%1) as %2."),
        path);
}

QUrl PrayerScreenState::suggestedPdfFile() const
{
    if (!m_app)
        return {};
    const QDate month = m_selected.isValid() ? m_selected : dates::today(*m_app->services().clock);
    // The month is written as year and month, so names sort by date: a day in May 2024 gives
    // prayer-plan-2024-05.pdf.
    return pdf::documentsFile(QStringLiteral("prayer-plan-%1.pdf").arg(month.toString(QStringLiteral("yyyy-MM"))));
}

QString PrayerScreenState::defaultPaper() const
{
    return pdf::defaultPaper() == pdf::Paper::Letter ? QStringLiteral("Letter") : QStringLiteral("A4");
}

} // namespace corvane
