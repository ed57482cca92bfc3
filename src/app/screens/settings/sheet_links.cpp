/*
 * Keeps one church's Google Sheet link for the settings screen, for either the people sheet or the
 * sermon calendar sheet; the two share all code and part ways only where m_kind is tested. The
 * link text lives in m_link: loading fills it from the church's config document, and saving parses
 * it and merges the result back into that same document. Load, save and template opening are
 * coroutines that the panel may not outlive, so each holds a QPointer to the panel and tests it
 * after the wait. Save and load report through the panel's own message, the template actions
 * through the screen's notice.
 */
#include "screens/settings/sheet_links.h"

#include "common/text.h"
#include "screens/settings/church_membership.h"
#include "corvane_app.h"
#include "records/store_paths.h"
#include "sheets/sheet_config.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/settings_screen.h"

#include "records/people_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace corvane {


// The state becomes the QObject parent and so deletes the panel. Its church() object must exist
// before this runs, because the body connects to it.
SheetLinkPanel::SheetLinkPanel(Kind kind, SettingsScreenState *state) : QObject(state), m_kind(kind), m_state(state)
{
    // canManage, open and closedText are worked out from the role on each read, so a role change
    // has to announce them or QML keeps showing the old answers. m_expanded is left alone: a panel
    // left expanded closes when the admin role goes and opens again if it returns.
    connect(state->church(), &ChurchMembership::roleChanged, this, &SheetLinkPanel::openChanged);
}

bool SheetLinkPanel::canManage() const { return m_state->church()->isChurchAdmin(); }

QString SheetLinkPanel::title() const
{
    return m_kind == Kind::People ? QStringLiteral("People sheet (admin)") : QStringLiteral("Sermon calendar sheet (admin)");
}

QString SheetLinkPanel::closedText() const
{
    if (m_kind == Kind::People)
        return canManage() ? QStringLiteral("Tap to manage the church people sheet.")
                           : QStringLiteral("Only admins can manage the church people sheet.");
    return canManage() ? QStringLiteral("Tap to manage the sermon calendar sheet.")
                       : QStringLiteral("Only admins can manage the sermon calendar sheet.");
}

QString SheetLinkPanel::hint() const
{
    return m_kind == Kind::People
               ? QStringLiteral("Must include gid=... for the correct tab")
               : QStringLiteral("Must include gid=... for the Sermon Calendar tab (single tab for all years).");
}

QString SheetLinkPanel::saveLabel() const
{
    return m_kind == Kind::People ? QStringLiteral("Save People sheet") : QStringLiteral("Save Sermon Calendar sheet");
}

QString SheetLinkPanel::placeholder() const
{
    // The example is built from the deployment configuration, which is reached through the app;
    // while the state has no app the placeholder is empty.
    return m_state->app() ? sheets::exampleLink(*m_state->services().config) : QString();
}

// Last part of the path churches/{id}/config/{name}. Save and load both use it, so changing either
// word would cut the panel off from links already stored.
QString SheetLinkPanel::documentName() const
{
    return m_kind == Kind::People ? QStringLiteral("people") : QStringLiteral("sermon_calendar");
}

void SheetLinkPanel::setLink(const QString &text)
{
    // Equal text sends no signal, which keeps a field bound both ways to link from echoing its own
    // change back.
    if (text == m_link)
        return;
    m_link = text;
    emit linkChanged();
}

void SheetLinkPanel::setBusy(bool on)
{
    if (on == m_busy)
        return;
    m_busy = on;
    emit busyChanged();
}

void SheetLinkPanel::setMessage(const QString &text)
{
    if (text == m_message)
        return;
    m_message = text;
    emit messageChanged();
}

void SheetLinkPanel::toggle()
{
    if (!canManage())
        return;
    m_expanded = !m_expanded;
    emit openChanged();
}

// ----- save --------------------------------------------------------------

void SheetLinkPanel::save() { saveSheetConfig(); }

// The checks run in the order user, church, link, and the first that fails leaves its message and
// ends the save. Busy is not yet set at that point, so those exits have nothing to undo.
QCoro::Task<void> SheetLinkPanel::saveSheetConfig()
{
    const std::optional<User> user = m_state->currentUser();
    if (!user) {
        setMessage(QStringLiteral("Please sign in first."));
        co_return;
    }
    const QString churchId = m_state->activeChurchId();
    if (churchId.isEmpty()) {
        setMessage(QStringLiteral("No church selected. Join or create a church first."));
        co_return;
    }
    const sheets::SheetLinkReading reading = sheets::readGoogleSheet(m_link);
    const std::optional<sheets::SheetLink> parsed = reading.link;
    if (!parsed) {
        // Starts with a space because it is appended to the sentence naming the problem.
        const QString pasteThis = QStringLiteral(" Open the tab in Google Sheets and paste the address from the "
                                                 "browser's address bar, like %1")
                                      .arg(sheets::exampleLink(*m_state->services().config));
        switch (reading.problem) {
        case sheets::SheetLinkProblem::PublishedLink:
            setMessage(QStringLiteral("That is a published (/d/e/…) link, which cannot be read.") + pasteThis);
            break;
        case sheets::SheetLinkProblem::NoSpreadsheetId:
            setMessage(QStringLiteral("That link does not name a spreadsheet.") + pasteThis);
            break;
        // Each remaining problem gets the wording about gid, which differs by sheet because the
        // sermon calendar needs one particular tab.
        default:
            setMessage(m_kind == Kind::People
                           ? QStringLiteral("Paste a valid Google Sheet link that includes a gid=... parameter.")
                           : QStringLiteral(
                               "Paste a valid Google Sheet link that includes gid=... for the Sermon Calendar tab."));
        }
        co_return;
    }

    // Set only after the last early exit, so each path from here on either reaches setBusy(false)
    // at the end or finds the panel gone. Clearing the message removes the result of an earlier
    // attempt.
    setBusy(true);
    setMessage(QString());

    QPointer<SheetLinkPanel> self(this);
    DocumentStore *store = m_state->services().store;
    const Kind kind = m_kind;
    try {
        // A merge writes the five named fields and keeps whatever else the document holds. The
        // link is stored as typed, less outer blanks, beside the sheetId and gid parsed from it;
        // loading prefers the url and falls back on the two ids.
        auto write = store->setMerge(doc({"churches", churchId, "config", documentName()}),
                                     {{"url", trimText(m_link)},
                                      {"sheetId", parsed->sheetId},
                                      {"gid", parsed->gid},
                                      {"updatedAt", serverTimestamp()},
                                      {"updatedBy", user->uid}});
        co_await write;
        // The screen may have closed during the write. The write stands, but no member may be
        // touched any more.
        if (!self)
            co_return;
        setMessage(kind == Kind::People ? QStringLiteral("Saved People sheet for church: %1 (gid: %2).")
                                              .arg(churchId, QString::number(parsed->gid))
                                        : QStringLiteral("Saved Sermon Calendar sheet for church: %1.").arg(churchId));
    } catch (...) {
        // The exception can arrive after the panel is gone, so the message goes through self.
        if (self)
            self->setMessage(displayText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

// ----- load --------------------------------------------------------------

QCoro::Task<void> SheetLinkPanel::loadSheetConfigIfAny()
{
    const QString churchId = m_state->activeChurchId();
    if (churchId.isEmpty())
        co_return;

    QPointer<SheetLinkPanel> self(this);
    // Copied rather than referenced, because it is used again after the wait, when the services
    // need not be reachable through this panel.
    const DeploymentConfig config = *m_state->services().config;
    DocumentStore *store = m_state->services().store;
    try {
        auto read = store->get(doc({"churches", churchId, "config", documentName()}));
        const DocumentSnapshot snap = co_await read;
        if (!self)
            co_return;
        const QVariantMap &data = snap.data;
        // A url or sheetId of another kind than text fails the load (ignored).
        const QString url = settings::textField(data, QStringLiteral("url")).value_or(QString());
        const QString sheetId = settings::textField(data, QStringLiteral("sheetId")).value_or(QString());
        const QVariant storedGid = data.value(QStringLiteral("gid"));

        // The stored url wins. Without one, the link is rebuilt from the ids: a sheetId with a gid
        // stored as the text "12" gives an edit link for tab 12. With neither, field and message
        // stay as they are.
        if (m_kind == Kind::People) {
            QString link = url;
            if (link.isEmpty() && !sheetId.isEmpty() && !value::isNull(storedGid)) {
                // The stored gid written out as stored.
                const value::Kind k = value::kindOf(storedGid);
                // Only a number or a text can be written into a link; a gid of another kind ends
                // the load without a message.
                if (k != value::Kind::Number && k != value::Kind::String)
                    co_return;
                link = sheets::editUrl(config, sheetId, storedGid.toString());
            }
            if (!link.isEmpty()) {
                setLink(link);
                setMessage(QStringLiteral("Loaded existing People sheet config."));
            }
        } else {
            bool filled = false;
            if (!url.isEmpty()) {
                setLink(url);
                filled = true;
            }
            const std::optional<qint64> gid = sheets::readGid(storedGid);
            // Tests the field, not the stored url, so ids fill it only when it is blank: text
            // already typed survives when no url is stored. A url made of blanks alone was just
            // put in the field, counts as blank here and is replaced by the rebuilt link.
            if (trimText(m_link).isEmpty() && !sheetId.isEmpty() && gid) {
                setLink(sheets::editUrl(config, sheetId, *gid));
                filled = true;
            }
            // Claims a load only if one of the two steps above set the link.
            if (filled)
                setMessage(QStringLiteral("Loaded existing Sermon Calendar sheet config."));
        }
    } catch (...) {
        // Not shown: the field stays as it was.
    }
}

// ----- templates ---------------------------------------------------------

void SheetLinkPanel::useTemplate()
{
    const DeploymentConfig &config = *m_state->services().config;
    // A template id of blanks alone counts as not configured. Only the people sheet has a CSV to
    // offer instead; the sermon sheet goes straight to openTemplate().
    if (m_kind == Kind::People && config.peopleTemplateSheetId.trimmed().isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The suggested folder has to exist, so a missing documents folder gives way to the home
        // folder.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
        emit templateFileWanted(QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("people-template.csv"))));
        return;
    }
    openTemplate();
}

void SheetLinkPanel::saveTemplateTo(const QUrl &file)
{
    const QString path = file.toLocalFile();
    // toLocalFile() is empty for an address that is not a local file, and then nothing is written.
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and puts it in place on commit(). If a step fails, a
    // file already at that path keeps its old content.
    QSaveFile out(path);
    const QByteArray csv = people::peopleTemplateCsv();
    // The order matters: each step runs only if the one before it succeeded, and a short write
    // counts as a failure, so a cut-off template is not committed.
    if (out.open(QIODevice::WriteOnly) && out.write(csv) == csv.size() && out.commit())
        m_state->notify(QStringLiteral("Saved the people template as %1.").arg(QFileInfo(path).fileName()));
    else
        m_state->notify(QStringLiteral("Could not save the template: %1.").arg(out.errorString()));
}

QCoro::Task<void> SheetLinkPanel::openTemplate()
{
    const DeploymentConfig &config = *m_state->services().config;
    const QUrl url(m_kind == Kind::People ? sheets::peopleTemplateCopyUrl(config) : sheets::sermonTemplateCopyUrl(config));
    QPointer<SheetLinkPanel> self(this);
    UrlLauncher *launcher = m_state->services().launcher;
    bool opened = false;
    try {
        auto launch = launcher->launch(url);
        opened = co_await launch;
    } catch (...) {
        // A launcher that throws is treated like one that answers false, so both lead to the same
        // notice.
        opened = false;
    }
    // Success needs no notice, and with the panel gone there is no m_state to send one through.
    if (!opened && self)
        self->m_state->notify(QStringLiteral("Could not open template link."));
}

} // namespace corvane
