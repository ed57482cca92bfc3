/*
 * Supplies the log entry side of a shared record list: row texts, the editor's two extra fields,
 * the details map and the CSV rows. The base classes hand records over as PersonNote, and the
 * overrides cast them to LogEntry without a check, so only log entries may reach this list and
 * editor. In the editor, loading sets both the current and the starting values, edits change the
 * current ones, and composing copies those into the record.
 */
#include "screens/shepherding_log/shepherding_log_screen.h"

#include "common/dates.h"
#include "common/text.h"
#include "corvane_app.h"

namespace corvane {

using shepherding::LogEntry;

namespace {

// A row shows three lines at most: a longer note is cut here before it is
// laid out.
constexpr qsizetype SubtitleNoteChars = 600;

} // namespace

// ---- LogEntryListModel -----------------------------------------------------

QHash<int, QByteArray> LogEntryListModel::kindRoleNames() const { return {{PrivateRole, "isPrivate"}}; }

QString LogEntryListModel::dateLineOf(const LogEntry &e)
{
    QString line = dates::formatYmd(e.day());
    // A kind of nothing but spaces counts as none, so no bullet is left hanging after the date.
    if (!trimView(e.kind).isEmpty())
        line += QStringLiteral(" • ") + e.kind;
    return line;
}

QString LogEntryListModel::subtitleOf(const LogEntry &e)
{
    // Only the row's note is shortened; csvRows() exports it whole.
    return dateLineOf(e) + QLatin1Char('\n') + e.note.left(SubtitleNoteChars);
}

QString LogEntryListModel::subtitle(const PersonNote &r) const { return subtitleOf(static_cast<const LogEntry &>(r)); }

QVariant LogEntryListModel::kindData(const PersonNote &r, int role) const
{
    if (role == PrivateRole)
        return static_cast<const LogEntry &>(r).isPrivate;
    return {};
}

// ---- LogEditorState --------------------------------------------------------

LogEditorState::LogEditorState(QObject *parent)
    : RecordEditorState({QStringLiteral("log entry"), QStringLiteral("Save"), QStringLiteral("Please enter a note."),
                         QStringLiteral("Date: "), 1825, 1825, picker::LinkRule::IdOnly},
                        parent)
{
    // ownChanged() compares both fields, so a change in either must also announce dirtyChanged.
    connect(this, &LogEditorState::kindChanged, this, &RecordEditorState::dirtyChanged);
    connect(this, &LogEditorState::privateChanged, this, &RecordEditorState::dirtyChanged);
}

void LogEditorState::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit kindChanged();
}

void LogEditorState::setPrivate(bool isPrivate)
{
    if (isPrivate == m_private)
        return;
    m_private = isPrivate;
    emit privateChanged();
}

void LogEditorState::loadOwn(const PersonNote *r)
{
    // A null record gives a blank kind and a cleared private flag.
    const auto *e = static_cast<const LogEntry *>(r);
    setKind(e ? e->kind : QString());
    setPrivate(e && e->isPrivate);
    // Taken after the setters, so ownChanged() is false until the user edits; changing Coffee to
    // Call and back makes it false again.
    m_startKind = m_kind;
    m_startPrivate = m_private;
}

void LogEditorState::composeOwn(PersonNote &r) const
{
    auto &e = static_cast<LogEntry &>(r);
    // Trimmed only in the record; the editor's field keeps what was typed.
    e.kind = trimText(m_kind);
    e.isPrivate = m_private;
}

// ---- ShepherdingLogScreenState ---------------------------------------------

ShepherdingLogScreenState::ShepherdingLogScreenState(QObject *parent)
    : RecordListScreen([](CorvaneApp *app) { return app->logEntries(); },
                       {QStringLiteral("Shepherding Log"), QStringLiteral("log entry"), QStringLiteral("log entries")},
                       &m_items, &m_editor, parent),
      m_items(this), m_editor(this)
{
}

QVariantMap ShepherdingLogScreenState::detailsOf(const PersonNote &r) const
{
    const auto &e = static_cast<const LogEntry &>(r);
    // The date line comes from the list model's helper, so rows and details word it alike.
    return {{QStringLiteral("isPrivate"), e.isPrivate}, {QStringLiteral("dateLine"), LogEntryListModel::dateLineOf(e)}};
}

QList<QStringList> ShepherdingLogScreenState::csvRows(const QList<RecordPtr> &records) const
{
    // The seven headings and the values appended below share one order, so a new column has to go
    // in at the same place in both.
    QList<QStringList> rows{{QStringLiteral("Date"), QStringLiteral("Name"), QStringLiteral("Type"),
                             QStringLiteral("Note"), QStringLiteral("Private"), QStringLiteral("Created"),
                             QStringLiteral("Updated")}};
    for (const RecordPtr &r : records) {
        const auto &e = static_cast<const LogEntry &>(*r);
        rows.append({dates::formatYmd(e.day()), e.name, e.kind, e.note,
                     e.isPrivate ? QStringLiteral("Yes") : QStringLiteral("No"),
                     dates::formatShort(dates::fromMicros(e.createdAt)),
                     dates::formatShort(dates::fromMicros(e.updatedAt))});
    }
    return rows;
}

} // namespace corvane
