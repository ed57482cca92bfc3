/*
 * Loads the appearance and card choices from the local preferences during construction, then lays
 * the signed-in user's settings document over them when the uid changes. A setter updates memory,
 * emits its signal and starts a local save; for theme, seed and cards that save in turn arms a
 * timer, whose timeout writes the document. The write coroutines count themselves in
 * m_writesRunning, and flush uses that count and the timer to tell when nothing is left.
 */
#include "app_state.h"

#include "common/text.h"
#include "services/firestore_paths.h"

#include <QCoro/QCoroSignal>

#include <nlohmann/json.hpp>

namespace corvane {

namespace {
// Saved choices are found under these names, so renaming one would bring that choice back to its
// default on this machine.
const QString CardVisibilityKey = QStringLiteral("card_visibility");
const QString ThemeModeKey = QStringLiteral("theme_mode");
const QString SeedColorKey = QStringLiteral("seed_color");
const QString FollowUpRemindersKey = QStringLiteral("followup_reminders_v1");
} // namespace

const QStringList &AppState::defaultCardTitles()
{
    static const QStringList titles{"Prayer", "Follow Ups", "Sermon Calendar", "People", "Shepherding Log",
                                    "Weekly Review"};
    return titles;
}

QHash<int, QByteArray> CardVisibilityListModel::roleNames() const { return {{TitleRole, "title"}, {ShownRole, "shown"}}; }

QVariant CardVisibilityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const auto &[title, shown] = m_rows.at(index.row());
    switch (role) {
    case TitleRole:
        return title;
    case ShownRole:
        return shown;
    default:
        return {};
    }
}

void CardVisibilityListModel::apply(const std::vector<std::pair<QString, bool>> &cards)
{
    using Row = std::pair<QString, bool>;
    // The title is the row's identity, so shown is all that can differ in a kept row.
    applyRows(
        m_rows, QList<Row>(cards.cbegin(), cards.cend()), [](const Row &r) { return r.first; },
        [](const Row &a, const Row &b) { return a == b; }, {ShownRole});
}

AppState::AppState(const PlatformServices &services, QObject *parent)
    : QObject(parent), m_services(services), m_saveTimer(services.clock)
{
    for (const QString &t : defaultCardTitles())
        m_cards.emplace_back(t, true);
    // First of all listeners: the rows are current for everyone told.
    m_cardsModel.apply(m_cards);
    connect(this, &AppState::changed, this, [this] { m_cardsModel.apply(m_cards); });

    m_saveTimer.setInterval(600);
    connect(&m_saveTimer, &ClockTimer::timeout, this, [this] { saveToFirestore(); });

    // Runs to its end here, as it awaits nothing, so the saved choices are in place before the
    // auth listener can start a load. It comes after the connect above so that its changed signal
    // refreshes the card rows.
    loadFromPrefs();

    m_authListen = m_services.identity->onAuthStateChanged(this, [this](const std::optional<User> &user) {
        std::optional<QString> uid = user ? std::optional<QString>(user->uid) : std::nullopt;
        // Repeated reports for the same user stop here. Signing out stores no uid, so signing in
        // again, even as the same user, loads again.
        if (uid == m_lastUid)
            return;
        m_lastUid = uid;
        if (uid)
            loadFromFirestore(*uid);
    });
}

QString AppState::themeModeText(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::Light: return QStringLiteral("light");
    case ThemeMode::Dark: return QStringLiteral("dark");
    case ThemeMode::System: break;
    }
    return QStringLiteral("system");
}

// Takes exactly the words themeModeText writes; for other text the callers keep the mode they
// have.
std::optional<AppState::ThemeMode> AppState::themeModeFromText(const QString &text)
{
    if (text == QLatin1String("light"))
        return ThemeMode::Light;
    if (text == QLatin1String("dark"))
        return ThemeMode::Dark;
    if (text == QLatin1String("system"))
        return ThemeMode::System;
    return std::nullopt;
}

bool AppState::isCardVisible(const QString &title) const
{
    for (const auto &[t, shown] : m_cards)
        if (t == title)
            return shown;
    return true;
}

// Changes a known title in place and appends a new one, so loading or switching a card never moves
// the existing rows.
void AppState::putCard(const QString &title, bool shown)
{
    for (auto &[t, s] : m_cards) {
        if (t == title) {
            s = shown;
            return;
        }
    }
    m_cards.emplace_back(title, shown);
}

void AppState::setThemeMode(ThemeMode mode)
{
    if (mode == m_themeMode)
        return;
    m_themeMode = mode;
    emit changed();
    saveToPrefs();
}

void AppState::setSeedArgb(quint32 argb)
{
    if (argb == m_seed)
        return;
    m_seed = argb;
    emit changed();
    saveToPrefs();
}

void AppState::setCardVisible(const QString &title, bool shown)
{
    // A title not in the map passes this test even when shown is true, so it is added and saved
    // although isCardVisible answers as before.
    for (const auto &[t, s] : m_cards)
        if (t == title && s == shown)
            return;
    putCard(title, shown);
    emit changed();
    saveToPrefs();
}

void AppState::setFollowUpReminders(bool on)
{
    if (on == m_followUpReminders)
        return;
    m_followUpReminders = on;
    emit followUpRemindersChanged();
    saveRemindersToPrefs();
}

QCoro::Task<void> AppState::saveRemindersToPrefs()
{
    QPointer<AppState> self(this);
    ++m_writesRunning;
    try {
        auto save = m_services.prefs->setBool(FollowUpRemindersKey, m_followUpReminders);
        co_await save;
    } catch (...) {
        // A failed local save keeps the choice for this session only.
    }
    // Also reached after a failed save: a count left raised would keep flush waiting.
    if (self)
        writeDone();
}

QString AppState::cardVisibilityJson() const
{
    // ordered_json keeps insertion order; a plain json object would sort the titles, and added
    // cards could come back in another order.
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (const auto &[title, shown] : m_cards)
        obj[title.toStdString()] = shown;
    return QString::fromStdString(obj.dump());
}

QCoro::Task<void> AppState::loadFromPrefs()
{
    Preferences *prefs = m_services.prefs;
    if (auto text = prefs->getString(CardVisibilityKey); text && !text->isEmpty()) {
        try {
            const auto json = nlohmann::ordered_json::parse(text->toStdString());
            if (json.is_object())
                for (auto it = json.begin(); it != json.end(); ++it)
                    if (it.value().is_boolean())
                        putCard(QString::fromStdString(it.key()), it.value().get<bool>());
        } catch (const std::exception &) {
            // A damaged value is skipped; the other keys still load.
        }
    }
    if (auto text = prefs->getString(ThemeModeKey))
        if (auto mode = themeModeFromText(*text))
            m_themeMode = *mode;
    // The low 32 bits are the ARGB value, so a negative number is read too: -1 becomes 0xFFFFFFFF.
    if (auto seed = prefs->getInt(SeedColorKey))
        m_seed = quint32(*seed & 0xFFFFFFFF);
    if (auto on = prefs->getBool(FollowUpRemindersKey))
        m_followUpReminders = *on;
    emit changed();
    emit followUpRemindersChanged();
    co_return;
}

// uid is taken by value because the coroutine can outlive the listener's local variable it was
// called with.
QCoro::Task<void> AppState::loadFromFirestore(QString uid)
{
    QPointer<AppState> self(this);
    try {
        auto task = m_services.store->get(FirestorePaths::userSettings(uid));
        const DocumentSnapshot snap = co_await task;
        // With no document or an empty one, the local choices stand and this load writes nothing
        // back.
        if (!self || !snap.exists || snap.data.isEmpty())
            co_return;
        const QVariant cards = snap.data.value("cardVisibility");
        if (value::kindOf(cards) == value::Kind::Map) {
            const QVariantMap map = cards.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (value::kindOf(it.value()) == value::Kind::Bool)
                    putCard(it.key(), it.value().toBool());
        }
        const QVariant mode = snap.data.value("themeMode");
        if (value::kindOf(mode) == value::Kind::String)
            if (auto m = themeModeFromText(trimLower(mode.toString())))
                m_themeMode = *m;
        const QVariant seed = snap.data.value("seedColor");
        if (seed.metaType().id() == QMetaType::LongLong || seed.metaType().id() == QMetaType::Int)
            m_seed = quint32(seed.toLongLong() & 0xFFFFFFFF);
        emit changed();
        // Keeps the loaded values for the next start. This save also arms the timer, so the merged
        // choices go back to the document.
        auto save = saveToPrefs();
        co_await save;
    } catch (...) {
        // Background load: never reported.
    }
}

QCoro::Task<void> AppState::saveToPrefs()
{
    QPointer<AppState> self(this);
    // All three values are taken before the first await, so one save never mixes two states; a
    // setter called meanwhile starts its own save.
    const QString cards = cardVisibilityJson();
    const QString mode = themeModeText(m_themeMode);
    // Widened from unsigned, so the default 0xFF3F51B5 is stored as 4282339765 and not as a
    // negative number.
    const qint64 seed = qint64(m_seed);
    ++m_writesRunning;
    try {
        auto a = m_services.prefs->setString(CardVisibilityKey, cards);
        co_await a;
        if (!self)
            co_return;
        auto b = m_services.prefs->setString(ThemeModeKey, mode);
        co_await b;
        if (!self)
            co_return;
        auto c = m_services.prefs->setInt(SeedColorKey, seed);
        co_await c;
    } catch (...) {
        // A failed local save keeps the choice for this session only.
    }
    if (!self)
        co_return;
    // Must come before writeDone: with the timer already armed, a flush woken by writesSettled
    // still sees pending work and does the remote save. The other way round it could finish
    // without it.
    scheduleSaveToFirestore();
    writeDone();
}

void AppState::writeDone()
{
    if (--m_writesRunning == 0)
        emit writesSettled();
}

QCoro::Task<void> AppState::flush()
{
    QPointer<AppState> self(this);
    // Loops because finishing one write can make another due: a local save that ends arms the
    // timer, and the next pass then saves the document.
    while (self && hasPendingWrites()) {
        if (m_saveTimer.isActive()) {
            m_saveTimer.stop();
            auto save = saveToFirestore();
            co_await save;
        } else {
            // The timer is idle here, so a write must be running and its writesSettled is still to
            // come.
            co_await qCoro(this, &AppState::writesSettled);
        }
    }
}

void AppState::scheduleSaveToFirestore()
{
    if (!m_lastUid)
        return;
    m_saveTimer.start();
}

QCoro::Task<void> AppState::saveToFirestore()
{
    // Checked again, since the user may have signed out after the timer was armed.
    if (!m_lastUid)
        co_return;
    QVariantMap cards;
    for (const auto &[title, shown] : m_cards)
        cards.insert(title, shown);
    const QVariantMap data{{"cardVisibility", cards},
                           {"themeMode", themeModeText(m_themeMode)},
                           {"seedColor", qint64(m_seed)},
                           {"updatedAt", serverTimestamp()}};
    QPointer<AppState> self(this);
    ++m_writesRunning;
    try {
        auto task = m_services.store->setMerge(FirestorePaths::userSettings(*m_lastUid), data);
        co_await task;
    } catch (...) {
        // The local copy still holds the choice; the next change saves again.
    }
    if (self)
        writeDone();
}

} // namespace corvane
