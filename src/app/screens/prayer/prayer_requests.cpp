/*
 * Holds the rules for prayer requests: reading and writing their stored form, who may see and
 * manage them, how they are sorted, and what counts towards the unseen badge. Times are
 * microseconds since the epoch, and readDate() brings the different stored forms to that one unit.
 * Person requests travel as store documents through fromDoc() and toNewDoc(), special requests as
 * JSON text. Reading is lenient with single fields, which fall back to defaults, but JSON that is
 * not an array is an error.
 */
#include "screens/prayer/prayer_requests.h"

#include "common/text.h"
#include "platform/error.h"
#include "platform/store/value.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvane::prayer {

namespace {

QString textField(const QVariantMap &data, const QString &key)
{
    // A field that yields no text reads as "", so an incomplete document still loads.
    return trimmedString(data.value(key)).value_or(QString());
}

// QDateTime counts milliseconds, so the result is a multiple of 1000.
Micros microsOf(const QDateTime &dt) { return dt.toMSecsSinceEpoch() * 1000; }

} // namespace

// ---- Times ------------------------------------------------------------------

std::optional<Micros> parseLocalIso(const QString &text)
{
    // Accepts a date alone or with a time, where seconds, a fraction of up to nine digits and a
    // zone are optional.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch m = re.match(trimText(text));
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Parts that are absent convert to 0, so a date alone means midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits; "2024-02-30" matches it and is rejected here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The fraction is cut or padded to six digits: "5" becomes 500000 microseconds, and
    // "123456789" becomes 123456 without rounding.
    QString fraction = m.captured(7).left(6);
    fraction = fraction.leftJustified(6, u'0');
    const qint64 subMicros = fraction.toLongLong();
    const QString zone = m.captured(8);
    QDateTime dt;
    if (zone.isEmpty()) {
        // Text without a zone is local time, which is also what localIsoText() writes.
        dt = QDateTime(date, time);
    } else if (zone == u"Z") {
        dt = QDateTime(date, time, Qt::UTC);
    } else {
        const int sign = zone.startsWith(u'-') ? -1 : 1;
        // With the colon removed, both spellings read alike: "+05:30" gives "0530" and 19800
        // seconds. In "-08" the minutes are missing and count as 0, giving -28800.
        const QString digits = QString(zone.mid(1)).remove(u':');
        const int offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        dt = QDateTime(date, time, QTimeZone(sign * offset));
    }
    if (!dt.isValid())
        return std::nullopt;
    // The fraction is added last because QDateTime would lose everything finer than a millisecond.
    return microsOf(dt) + subMicros;
}

QString localIsoText(Micros at)
{
    // Rounds down for negative times too, so that `rest` stays within 0 to 999: -1 gives ms = -1
    // and rest = 999.
    const qint64 ms = at >= 0 ? at / 1000 : -((-at + 999) / 1000);
    const qint64 rest = at - ms * 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The three extra digits follow the milliseconds directly: 234 ms and a rest of 567 are
    // written ".234567". A rest of 0 leaves the short form.
    if (rest != 0)
        text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text;
}

// Tries a store timestamp, then a QDateTime, then ISO text. Blank or unreadable text and other
// kinds give no value, and callers choose their own fallback.
std::optional<Micros> readDate(const QVariant &value)
{
    if (const auto ts = value::timestamp(value))
        return ts->micros;
    if (value.metaType().id() == QMetaType::QDateTime && value.toDateTime().isValid())
        return microsOf(value.toDateTime());
    if (value::kindOf(value) == value::Kind::String) {
        const QString text = trimText(value.toString());
        if (!text.isEmpty())
            return parseLocalIso(text);
    }
    return std::nullopt;
}

// ---- Person prayer requests -------------------------------------------------

Visibility visibilityFromString(const QVariant &stored)
{
    const QString text = value::kindOf(stored) == value::Kind::String ? trimLower(stored.toString()) : QString();
    // Case and outer spaces are ignored. Anything other than "private", a missing value included,
    // counts as Team.
    return text == u"private" ? Visibility::Private : Visibility::Team;
}

QString visibilityText(Visibility v) { return v == Visibility::Private ? QStringLiteral("private") : QStringLiteral("team"); }

QString visibilityLabel(Visibility v)
{
    return v == Visibility::Private ? QStringLiteral("Private") : QStringLiteral("Shared with team");
}

QString visibilityIcon(Visibility v) { return v == Visibility::Private ? QStringLiteral("lock") : QStringLiteral("groups"); }

PersonPrayerRequest PersonPrayerRequest::fromDoc(const DocumentSnapshot &doc)
{
    const QVariantMap &d = doc.data;
    PersonPrayerRequest r;
    // The id comes from the document itself, not from its fields.
    r.id = doc.id();
    r.personId = textField(d, QStringLiteral("personId"));
    r.householdId = textField(d, QStringLiteral("householdId"));
    r.personName = textField(d, QStringLiteral("personName"));
    r.text = textField(d, QStringLiteral("text"));
    r.visibility = visibilityFromString(d.value(QStringLiteral("visibility")));
    r.createdByUid = textField(d, QStringLiteral("createdByUid"));
    r.createdByName = textField(d, QStringLiteral("createdByName"));
    const QVariant answered = d.value(QStringLiteral("answered"));
    // Only a real boolean true counts; the text "true" or the number 1 leaves the request open.
    r.answered = value::kindOf(answered) == value::Kind::Bool && answered.toBool();
    r.createdAt = readDate(d.value(QStringLiteral("createdAt")));
    r.answeredAt = readDate(d.value(QStringLiteral("answeredAt")));
    return r;
}

QVariantMap PersonPrayerRequest::toNewDoc() const
{
    // A new request starts unanswered whatever the struct holds, and its creation time is left to
    // the server, so the device's clock does not affect the order.
    return {
        {QStringLiteral("personId"), personId},
        {QStringLiteral("householdId"), householdId},
        {QStringLiteral("personName"), personName},
        {QStringLiteral("text"), text},
        {QStringLiteral("visibility"), visibilityText(visibility)},
        {QStringLiteral("createdByUid"), createdByUid},
        {QStringLiteral("createdByName"), createdByName},
        {QStringLiteral("answered"), false},
        {QStringLiteral("createdAt"), serverTimestamp()},
        {QStringLiteral("answeredAt"), QVariant()},
        {QStringLiteral("answerNote"), QVariant()},
    };
}

bool canViewTeamPrayerRequests(const QString &role)
{
    const QString r = trimLower(role);
    return r == u"admin" || r == u"pastor";
}

bool canSeeRequest(const PersonPrayerRequest &r, const Viewer &viewer)
{
    // Team requests depend on the role alone: an author without team access does not see their own
    // here.
    if (r.visibility == Visibility::Team)
        return viewer.canViewTeam;
    // The empty test matters because a request without a stored author also has an empty uid, and
    // the two would match.
    return !viewer.uid.isEmpty() && r.createdByUid == viewer.uid;
}

bool canManageRequest(const PersonPrayerRequest &r, const Viewer &viewer)
{
    // Team access covers team requests and the viewer's own private ones, but not the private
    // requests of others.
    if (viewer.canViewTeam)
        return canSeeRequest(r, viewer);
    return !viewer.uid.isEmpty() && r.createdByUid == viewer.uid;
}

QString addedByLine(const PersonPrayerRequest &r, const QString &uid)
{
    // A private request is visible only to its author, so naming the author would add nothing.
    if (r.visibility != Visibility::Team || r.createdByName.isEmpty())
        return {};
    if (!uid.isEmpty() && r.createdByUid == uid)
        return QStringLiteral("Added by you");
    return QStringLiteral("Added by ") + r.createdByName;
}

void sortNewestCreated(QList<PersonPrayerRequest> &requests)
{
    std::stable_sort(requests.begin(), requests.end(), [](const PersonPrayerRequest &a, const PersonPrayerRequest &b) {
        // A request without a date counts as 0 and sorts after dated ones since 1970; equal dates
        // keep their order.
        return a.createdAt.value_or(0) > b.createdAt.value_or(0);
    });
}

void sortNewestAnswered(QList<PersonPrayerRequest> &requests)
{
    // An answered request without an answer time falls back to its creation time, then to 0.
    const auto key = [](const PersonPrayerRequest &r) { return r.answeredAt.value_or(r.createdAt.value_or(0)); };
    std::stable_sort(requests.begin(), requests.end(),
                     [&](const PersonPrayerRequest &a, const PersonPrayerRequest &b) { return key(a) > key(b); });
}

BadgeFacts BadgeFacts::fromData(const QVariantMap &data)
{
    BadgeFacts f;
    const QVariant visibility = data.value(QStringLiteral("visibility"));
    // Stricter than visibilityFromString(): "Team" or a missing value does not count for the
    // badge, although the request itself is read as Team.
    f.teamExact = value::kindOf(visibility) == value::Kind::String && visibility.toString() == u"team";
    const QVariant answered = data.value(QStringLiteral("answered"));
    f.answered = value::kindOf(answered) == value::Kind::Bool && answered.toBool();
    const QVariant by = data.value(QStringLiteral("createdByUid"));
    f.createdByUid = value::kindOf(by) == value::Kind::String ? by.toString() : QString();
    f.createdAt = readDate(data.value(QStringLiteral("createdAt")));
    return f;
}

bool countsAsUnseen(const BadgeFacts &f, const QString &uid, std::optional<Micros> lastViewed)
{
    if (!f.teamExact || f.answered || f.createdByUid == uid)
        return false;
    // Someone who has never looked has all qualifying requests unseen, even those without a date.
    if (!lastViewed)
        return true;
    // The comparison is strict, so a request created exactly at the last view is already seen, as
    // is one without a date.
    return f.createdAt && *f.createdAt > *lastViewed;
}

QString badgeText(int unseen)
{
    if (unseen <= 0)
        return {};
    // 9 shows as "9", while 10 and above show as "9+".
    return unseen >= 10 ? QStringLiteral("9+") : QString::number(unseen);
}

// ---- Special requests ----------------------------------------------------------

SpecialRequest SpecialRequest::copyWith(bool isAnswered) const
{
    SpecialRequest r = *this;
    r.answered = isAnswered;
    return r;
}

QString specialRequestsToJson(const QList<SpecialRequest> &requests)
{
    // The ordered type keeps the fields as inserted; plain nlohmann::json would sort them by name.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SpecialRequest &r : requests) {
        nlohmann::ordered_json o;
        o["id"] = r.id.toStdString();
        o["text"] = r.text.toStdString();
        o["createdAt"] = localIsoText(r.createdAt).toStdString();
        o["answered"] = r.answered;
        array.push_back(std::move(o));
    }
    return QString::fromStdString(array.dump());
}

namespace {

// A member "turned into text": strings as they are, numbers in decimal, other
// values as JSON; missing or null as "".
QString memberText(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // An id stored as the number 17 becomes "17", so it can be used like a text id.
    return QString::fromStdString(it->dump());
}

} // namespace

QList<SpecialRequest> parseSpecialRequests(const QString &json, Micros loadedAt)
{
    // Blank text means nothing has been saved, not damaged data, so it does not throw.
    if (trimView(json).isEmpty())
        return {};
    // With exceptions switched off, bad JSON comes back as a discarded value, so callers meet just
    // the Error thrown below.
    const nlohmann::json parsed = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        throw Error::exception(QStringLiteral("Invalid requests data"));
    QList<SpecialRequest> out;
    for (const nlohmann::json &element : parsed) {
        // One damaged entry is skipped and does not cost the user the rest of the list.
        if (!element.is_object())
            continue;
        SpecialRequest r;
        r.id = memberText(element, "id");
        r.text = memberText(element, "text");
        // A missing or unreadable date becomes the load time, which places the request among the
        // newest.
        r.createdAt = parseLocalIso(memberText(element, "createdAt")).value_or(loadedAt);
        const auto answered = element.find("answered");
        r.answered = answered != element.end() && answered->is_boolean() && answered->get<bool>();
        out.append(std::move(r));
    }
    sortNewestFirst(out);
    return out;
}

void sortNewestFirst(QList<SpecialRequest> &requests)
{
    std::stable_sort(requests.begin(), requests.end(),
                     [](const SpecialRequest &a, const SpecialRequest &b) { return a.createdAt > b.createdAt; });
}

} // namespace corvane::prayer
