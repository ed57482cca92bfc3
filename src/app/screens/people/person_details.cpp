/*
 * Backs the sheet that shows one person: a property map comes in, is cleaned into key and value
 * pairs, and goes out as ordered rows for QML. setPerson() fills the pair list, orderedEntries()
 * sorts it, and the tap and copy handlers call that same function again, so a row number means the
 * same entry in the model and in the handlers. Taps go through a launch coroutine that builds a
 * URL and hands it to the platform launcher, with the clipboard as fallback. Those actions use the
 * app pointer, so start() or componentComplete() must have supplied it first.
 */
#include "screens/people/person_details.h"

#include "common/text.h"
#include "corvane_app.h"
#include "records/people_rules.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace corvane {

namespace {

// The order here is the display order, and matching is exact: "Email" takes the first place, while
// "email" is sorted among the other columns.
const QStringList &fixedKeys()
{
    static const QStringList keys{QStringLiteral("Email"),        QStringLiteral("Phone"), QStringLiteral("Address"),
                                  QStringLiteral("City"),         QStringLiteral("PostalCode"),
                                  QStringLiteral("MemberStatus"), QStringLiteral("Notes")};
    return keys;
}

bool isAddressKey(const QString &key)
{
    return key == u"Address" || key == u"City" || key == u"PostalCode";
}

} // namespace

// ---- PersonEntryModel ------------------------------------------------------

QHash<int, QByteArray> PersonEntryModel::roleNames() const
{
    return {{KeyRole, "key"}, {ValueRole, "value"}, {UnderlinedRole, "underlined"}};
}

QVariant PersonEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Entry &e = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return e.key;
    case ValueRole:
        return e.value;
    case UnderlinedRole:
        return e.underlined;
    default:
        return {};
    }
}

// Gives applyRows the key as a row's identity and whole-entry equality as the test for a change.
// Only the value and the underline can differ between rows with the same key, hence the two roles.
// setPerson() passes no key twice.
void PersonEntryModel::apply(QList<Entry> rows)
{
    applyRows(
        m_rows, std::move(rows), [](const Entry &e) -> const QString & { return e.key; }, std::equal_to<Entry>(),
        {ValueRole, UnderlinedRole});
}

// ---- PersonDetailsState ----------------------------------------------------

PersonDetailsState::PersonDetailsState(QObject *parent) : QObject(parent), m_entries(this) {}

// QML sets the initial properties before this runs, so the property setters must work without the
// app pointer.
void PersonDetailsState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void PersonDetailsState::setPerson(const QVariantMap &person)
{
    m_person = person;
    m_details.clear();
    for (const QVariant &f : person.value(QStringLiteral("fields")).toList()) {
        const QVariantMap entry = f.toMap();
        const QString key = trimText(entry.value(QStringLiteral("key")).toString());
        const QString value = trimText(entry.value(QStringLiteral("value")).toString());
        // An entry with a blank key or value gets no row, so a later blank value does not erase an
        // earlier one under the same key.
        if (key.isEmpty() || value.isEmpty())
            continue;
        // A repeated key keeps its first position and takes the last value: City=Oslo, then
        // City=Bergen, leaves one City entry reading Bergen.
        auto it = std::find_if(m_details.begin(), m_details.end(), [&](const auto &kv) { return kv.first == key; });
        if (it != m_details.end())
            it->second = value;
        else
            m_details.append({key, value});
    }
    // A map without this key leaves the current label standing, since the label can also be set
    // through its own property.
    if (person.contains(QStringLiteral("householdLabel")))
        m_householdLabel = person.value(QStringLiteral("householdLabel")).toString();
    QList<PersonEntryModel::Entry> entries;
    for (const auto &[key, value] : orderedEntries()) {
        const QString lower = key.toLower();
        entries.append({key, value, lower.contains(u"email") || lower.contains(u"phone") || isAddressKey(key)});
    }
    m_entries.apply(std::move(entries));
    emit personChanged();
}

void PersonDetailsState::setHouseholdLabel(const QString &label)
{
    if (label == m_householdLabel)
        return;
    m_householdLabel = label;
    emit personChanged();
}

QString PersonDetailsState::name() const { return m_person.value(QStringLiteral("name")).toString(); }
bool PersonDetailsState::isChild() const { return m_person.value(QStringLiteral("isChild")).toBool(); }
QString PersonDetailsState::personId() const { return m_person.value(QStringLiteral("personId")).toString(); }
QString PersonDetailsState::householdId() const { return m_person.value(QStringLiteral("householdId")).toString(); }

// The dash is for display only: copyPersonId() copies personId() itself, which may be empty.
QString PersonDetailsState::personIdText() const
{
    return personId().isEmpty() ? QStringLiteral("—") : personId();
}

QString PersonDetailsState::householdIdText() const
{
    return householdId().isEmpty() ? QStringLiteral("—") : householdId();
}

QList<QPair<QString, QString>> PersonDetailsState::orderedEntries() const
{
    QList<QPair<QString, QString>> out;
    for (const QString &key : fixedKeys()) {
        for (const auto &kv : m_details) {
            if (kv.first == key)
                out.append(kv);
        }
    }
    QList<QPair<QString, QString>> others;
    for (const auto &kv : m_details) {
        if (!fixedKeys().contains(kv.first))
            others.append(kv);
    }
    // Ignores case, and being stable keeps keys that differ only in case in their stored order.
    // Stored keys Zone, City, age, Email come out as Email, City, age, Zone.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto &a, const auto &b) { return a.first.toLower() < b.first.toLower(); });
    out.append(others);
    return out;
}

// The parts follow this fixed order, not the sheet's, and an absent one leaves no stray comma:
// City "Oslo" and Address "1 Main St" give "1 Main St, Oslo".
QString PersonDetailsState::addressLine() const
{
    QStringList parts;
    for (const QString &key : {QStringLiteral("Address"), QStringLiteral("City"), QStringLiteral("PostalCode")}) {
        for (const auto &kv : m_details) {
            if (kv.first == key && !kv.second.isEmpty())
                parts.append(kv.second);
        }
    }
    return parts.join(QStringLiteral(", "));
}

void PersonDetailsState::tapEntry(int index)
{
    const auto entries = orderedEntries();
    if (index < 0 || index >= entries.size())
        return;
    const QString key = trimLower(entries.at(index).first);
    const QString value = entries.at(index).second;
    // The first match wins, so a key containing both "email" and "phone" opens mail.
    if (key.contains(u"email")) {
        launchEmail(value);
    } else if (key.contains(u"phone")) {
        launchPhone(value);
    } else if (key == u"address" || key == u"city" || key == u"postalcode") {
        const QString line = addressLine();
        // addressLine() matches its keys by exact case, while the test above ignores case. For a
        // lone "city" key the line is empty, and the entry's own value is searched instead.
        launchMaps(trimText(line).isEmpty() ? value : line);
    }
}

void PersonDetailsState::copyEntry(int index)
{
    const auto entries = orderedEntries();
    if (index >= 0 && index < entries.size())
        copyToClipboard(entries.at(index).second);
}

void PersonDetailsState::copyPersonId() { copyToClipboard(personId()); }
void PersonDetailsState::copyHouseholdId() { copyToClipboard(householdId()); }

// The text is taken by value because the coroutine can outlive the caller's string. The object may
// be destroyed during the wait, so m_app is read afterwards only if the guard still holds.
QCoro::Task<void> PersonDetailsState::copyToClipboard(QString text)
{
    QPointer<PersonDetailsState> self(this);
    try {
        auto set = m_app->services().clipboard->setText(text);
        co_await set;
        if (self)
            m_app->notify(QStringLiteral("Copied to clipboard"), 900);
    } catch (...) {
        // The clipboard has nothing to report.
    }
}

QCoro::Task<void> PersonDetailsState::openOrCopy(QUrl url, QString copyText, QString message)
{
    QPointer<PersonDetailsState> self(this);
    // A local copy lets the later steps reach the app without going through this object.
    CorvaneApp *app = m_app;
    try {
        auto can = app->services().launcher->canLaunch(url);
        const bool canOpen = co_await can;
        if (!self)
            co_return;
        if (canOpen) {
            bool opened = false;
            // A launch that throws counts as not opened and goes on to the clipboard. An exception
            // from canLaunch() instead reaches the outer handler, and nothing is copied.
            try {
                auto open = app->services().launcher->launch(url);
                opened = co_await open;
            } catch (...) {
                opened = false;
            }
            // A desktop that has no handler for the address says so only
            // when the launch fails: then the clipboard stands in, as when
            // it could not be opened at all.
            if (opened || !self)
                co_return;
        }
        auto set = app->services().clipboard->setText(copyText);
        co_await set;
        if (self)
            app->notify(message);
    } catch (...) {
        // Nothing to show beyond the fallback's own message.
    }
}

QCoro::Task<void> PersonDetailsState::launchEmail(QString value)
{
    const QString email = trimText(value);
    if (email.isEmpty())
        co_return;
    static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    if (!shape.match(email).hasMatch()) {
        QPointer<PersonDetailsState> self(this);
        CorvaneApp *app = m_app;
        auto set = app->services().clipboard->setText(email);
        co_await set;
        if (self)
            app->notify(QStringLiteral("Email copied."));
        co_return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(email);
    auto run = openOrCopy(url, email, QStringLiteral("Email app not available. Email copied."));
    co_await run;
}

QCoro::Task<void> PersonDetailsState::launchPhone(QString value)
{
    static const QRegularExpression notDialled(QStringLiteral("[^0-9+]"));
    QString number = value;
    // Keeps digits and plus signs: "(555) 010-0199" dials 5550100199, and "n/a" leaves nothing, so
    // the tap does nothing. The fallback copies the value as written.
    number.remove(notDialled);
    if (number.isEmpty())
        co_return;
    QUrl url;
    url.setScheme(QStringLiteral("tel"));
    url.setPath(number);
    auto run = openOrCopy(url, value, QStringLiteral("Calling not available on this device. Number copied."));
    co_await run;
}

QUrl PersonDetailsState::mapsUrl(const QString &baseUrl, const QString &address)
{
    QString base = baseUrl;
    // Without this, a base ending in a slash would give a double slash before the path.
    while (base.endsWith(u'/'))
        base.chop(1);
    // Encoding keeps the address inside one query parameter: "&" becomes %26 and "1 Main St, Oslo"
    // becomes 1%20Main%20St%2C%20Oslo. The listed characters stay as they are.
    const QByteArray query = address.toUtf8().toPercentEncoding("!~*'()");
    return QUrl::fromEncoded(base.toUtf8() + "/maps/search/?api=1&query=" + query, QUrl::StrictMode);
}

QCoro::Task<void> PersonDetailsState::launchMaps(QString address)
{
    const QUrl url = mapsUrl(m_app->services().config->mapSearchBaseUrl, address);
    auto run = openOrCopy(url, address, QStringLiteral("Maps not available on this device. Address copied."));
    co_await run;
}

} // namespace corvane
