/*
 * Turns pasted links and stored fields into a spreadsheet id and a tab number, and builds web
 * addresses from such a pair. Pasted text runs through readGoogleSheet, which stops at the first
 * problem it meets; parseGoogleSheet drops that reason. Stored maps run through
 * SheetConfig::fromDoc, which leaves a field of the wrong kind empty instead of failing. Addresses
 * start from baseUrl, and those with a real id pass through sheetPath, the one place that encodes
 * it.
 */
#include "sheets/sheet_config.h"

#include "common/text.h"
#include "platform/config.h"
#include "platform/store/value.h"

#include <QRegularExpression>
#include <QUrl>

namespace corvane::sheets {

namespace {

// The spreadsheet's address. Its id goes in percent-encoded: a stored id is
// outside input and must not reach another path, query or host.
QString sheetPath(const DeploymentConfig &config, const QString &sheetId)
{
    // A slash in the id becomes %2F, so "a/b" stays one path segment; the encoded bytes are plain
    // ASCII, so fromLatin1 loses nothing.
    return baseUrl(config) + QStringLiteral("/spreadsheets/d/") + QString::fromLatin1(QUrl::toPercentEncoding(sheetId));
}

} // namespace

SheetLinkReading readGoogleSheet(const QString &text)
{
    const QString t = trimText(text);
    if (t.isEmpty())
        return {std::nullopt, SheetLinkProblem::NoTab};

    static const QRegularExpression idPattern(QStringLiteral("/spreadsheets/d/([a-zA-Z0-9_-]+)"));
    // Group 2 is the tab. No sign is matched, so "?gid=-5" finds nothing, although readGid takes a
    // stored "-5".
    static const QRegularExpression gidPattern(QStringLiteral("([?&]gid=)([0-9]+)"));
    // A bare spreadsheet id followed by its tab, with nothing else around.
    static const QRegularExpression bareId(QStringLiteral("^([a-zA-Z0-9_-]+)[?&]"));

    const QRegularExpressionMatch gidMatch = gidPattern.match(t);
    // The tab is checked before the id, so a published address without a gid is reported as NoTab,
    // not PublishedLink.
    if (!gidMatch.hasMatch())
        return {std::nullopt, SheetLinkProblem::NoTab};
    bool ok = false;
    const qint64 gid = gidMatch.captured(2).toLongLong(&ok);
    if (!ok)
        return {std::nullopt, SheetLinkProblem::NoTab}; // past 2^63 − 1

    const QRegularExpressionMatch idMatch = idPattern.match(t);
    QString sheetId;
    if (idMatch.hasMatch()) {
        sheetId = idMatch.captured(1);
        // "Publish to the web" addresses read /spreadsheets/d/e/<key>/pubhtml:
        // "e" is no spreadsheet, and the key has no CSV export by tab. (A sheet
        // whose id is "e" keeps its own edit link: /d/e/edit.)
        static const QRegularExpression publishedKey(QStringLiteral("^/[^/?#]+/pub"));
        // For "/spreadsheets/d/e/KEY/pubhtml?gid=0" the id reads as "e" and the rest,
        // "/KEY/pubhtml?gid=0", matches; after "/d/e" a rest of "/edit?gid=0" has no second
        // segment, so "e" is kept.
        if (sheetId == u"e" && publishedKey.match(t.mid(idMatch.capturedEnd(1))).hasMatch())
            return {std::nullopt, SheetLinkProblem::PublishedLink};
    } else if (const QRegularExpressionMatch bare = bareId.match(t); bare.hasMatch()) {
        sheetId = bare.captured(1);
    }
    if (sheetId.isEmpty())
        return {std::nullopt, SheetLinkProblem::NoSpreadsheetId};
    return {SheetLink{sheetId, gid}, SheetLinkProblem::None};
}

std::optional<SheetLink> parseGoogleSheet(const QString &text)
{
    return readGoogleSheet(text).link;
}

std::optional<qint64> readGid(const QVariant &stored)
{
    switch (value::kindOf(stored)) {
    case value::Kind::Number:
        // QVariant would round a double, so 12.6 would quietly name tab 13; doubles are refused,
        // even whole ones.
        if (stored.typeId() == QMetaType::Double)
            return std::nullopt;
        return stored.toLongLong();
    case value::Kind::String: {
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        const QString t = trimText(stored.toString());
        if (!integer.match(t).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        return ok ? std::optional<qint64>(v) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

SheetConfig SheetConfig::fromDoc(const QVariantMap &data)
{
    SheetConfig c;
    const QVariant url = data.value(QStringLiteral("url"));
    // The kind is checked first because toString() would also turn a stored number into text: 42
    // would read as "42".
    if (value::kindOf(url) == value::Kind::String)
        c.url = trimText(url.toString());
    const QVariant sheetId = data.value(QStringLiteral("sheetId"));
    if (value::kindOf(sheetId) == value::Kind::String)
        c.sheetId = trimText(sheetId.toString());
    c.gid = readGid(data.value(QStringLiteral("gid")));
    return c;
}

QString baseUrl(const DeploymentConfig &config)
{
    QString base = config.sheetsBaseUrl;
    // A slash left over would double up with the one that opens each path.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QString csvExportUrl(const DeploymentConfig &config, const QString &sheetId, qint64 gid)
{
    return sheetPath(config, sheetId) + QStringLiteral("/export?format=csv&gid=") + QString::number(gid);
}

QString editUrl(const DeploymentConfig &config, const QString &sheetId, const QString &gid)
{
    return sheetPath(config, sheetId) + QStringLiteral("/edit?gid=") + gid;
}

QString editUrl(const DeploymentConfig &config, const QString &sheetId, qint64 gid)
{
    return editUrl(config, sheetId, QString::number(gid));
}

QString peopleTemplateCopyUrl(const DeploymentConfig &config)
{
    return sheetPath(config, config.peopleTemplateSheetId) + QStringLiteral("/copy");
}

QString sermonTemplateCopyUrl(const DeploymentConfig &config)
{
    return sheetPath(config, config.sermonTemplateSheetId) + QStringLiteral("/copy");
}

QString exampleLink(const DeploymentConfig &config)
{
    // Written out here because sheetPath would encode the angle brackets, giving %3Cid%3E.
    return baseUrl(config) + QStringLiteral("/spreadsheets/d/<id>/edit?gid=<tab>");
}

} // namespace corvane::sheets
