#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace corvane {

struct DeploymentConfig;

// The church's two spreadsheets: which spreadsheet and which tab to read, as
// kept in churches/{churchId}/config/people and …/config/sermon_calendar, and
// the spreadsheet service's addresses built from them.
namespace sheets {

// A spreadsheet id and a tab id taken from a pasted link.
struct SheetLink {
    QString sheetId;
    qint64 gid = 0;
    friend bool operator==(const SheetLink &, const SheetLink &) = default;
};

// Why a pasted text gives no usable link.
enum class SheetLinkProblem {
    None,
    NoTab,           // empty, no "?gid=" / "&gid=", or a tab past 2^63 − 1
    NoSpreadsheetId, // a tab but nothing that names a spreadsheet
    PublishedLink,   // a "Publish to the web" address (/spreadsheets/d/e/…), which has no export
};

struct SheetLinkReading {
    std::optional<SheetLink> link;
    SheetLinkProblem problem = SheetLinkProblem::None;
};

// Turns a pasted sheet link into its spreadsheet id and tab id. The id is the
// run of [A-Za-z0-9_-] after the first "/spreadsheets/d/"; without that part,
// a bare id is accepted when the text is one such run followed by the tab
// ("1AbC?gid=0"). The tab is the digits after the first "?gid=" or "&gid=" (a
// "#gid=" does not count), as a signed 64-bit integer.
SheetLinkReading readGoogleSheet(const QString &text);
// The link, or none when readGoogleSheet finds a problem.
std::optional<SheetLink> parseGoogleSheet(const QString &text);

// A stored sheet configuration as the readers (people import, sermon feed)
// take it: `sheetId` when it is text, trimmed; `gid` when it is an integer or
// text that holds one after trimming; `url` when it is text, trimmed. Fields of
// another kind read as absent.
struct SheetConfig {
    QString url;
    QString sheetId;
    std::optional<qint64> gid;

    static SheetConfig fromDoc(const QVariantMap &data);
    // A reader can fetch it: a spreadsheet id and a tab.
    bool usable() const { return !sheetId.isEmpty() && gid.has_value(); }
};

// `gid` as stored: an integer, or text holding a decimal integer (an optional
// sign, then digits) after trimming. None for anything else.
std::optional<qint64> readGid(const QVariant &stored);

// The document host's base address from the deployment ("https://docs.google.com"),
// without a trailing "/".
QString baseUrl(const DeploymentConfig &config);

// {base}/spreadsheets/d/{sheetId}/export?format=csv&gid={gid}: a plain GET returns the tab as CSV.
// Here and below the spreadsheet id goes in percent-encoded.
QString csvExportUrl(const DeploymentConfig &config, const QString &sheetId, qint64 gid);
// {base}/spreadsheets/d/{sheetId}/edit?gid={gid}, for a configuration kept without a link;
// the gid is written out as given.
QString editUrl(const DeploymentConfig &config, const QString &sheetId, const QString &gid);
QString editUrl(const DeploymentConfig &config, const QString &sheetId, qint64 gid);
// {base}/spreadsheets/d/{templateId}/copy: the template an admin copies to start a sheet.
QString peopleTemplateCopyUrl(const DeploymentConfig &config);
QString sermonTemplateCopyUrl(const DeploymentConfig &config);
// The example shown in an empty link field: {base}/spreadsheets/d/<id>/edit?gid=<tab>.
QString exampleLink(const DeploymentConfig &config);

} // namespace sheets
} // namespace corvane
