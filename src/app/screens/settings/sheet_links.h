#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class SettingsScreenState;

// One of the two admin panels that keep a church's spreadsheet link: the
// people sheet (churches/{id}/config/people) or the sermon sheet
// (…/config/sermon_calendar).
class SheetLinkPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen.")
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    // The "Google Sheet link" field.
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The status line; empty when none.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    // Open: expanded and the user is an admin.
    Q_PROPERTY(bool open READ open NOTIFY openChanged)
    Q_PROPERTY(bool canManage READ canManage NOTIFY openChanged)

    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString closedText READ closedText NOTIFY openChanged)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(QString saveLabel READ saveLabel CONSTANT)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)

public:
    enum class Kind { People, Sermon };
    Q_ENUM(Kind)

    SheetLinkPanel(Kind kind, SettingsScreenState *state);

    Kind kind() const { return m_kind; }
    QString link() const { return m_link; }
    void setLink(const QString &text);
    bool busy() const { return m_busy; }
    QString message() const { return m_message; }
    bool expanded() const { return m_expanded; }
    bool canManage() const;
    bool open() const { return m_expanded && canManage(); }

    QString title() const;
    QString closedText() const;
    QString hint() const;
    QString saveLabel() const;
    QString placeholder() const;

    // The header row: admins open and close the panel; for others it does nothing.
    Q_INVOKABLE void toggle();

    // "Save People sheet" / "Save Sermon Calendar sheet".
    QCoro::Task<void> saveSheetConfig();
    Q_INVOKABLE void save();
    // Fills the field from the stored configuration.
    QCoro::Task<void> loadSheetConfigIfAny();
    // "Use official template": opens the template sheet's copy page; for the
    // people sheet, when no template sheet is configured, asks where to save
    // a CSV template instead (templateFileWanted).
    QCoro::Task<void> openTemplate();
    Q_INVOKABLE void useTemplate();
    // The save dialog's answer: writes people::peopleTemplateCsv() there.
    Q_INVOKABLE void saveTemplateTo(const QUrl &file);

signals:
    void templateFileWanted(const QUrl &suggested);
    void linkChanged();
    void busyChanged();
    void messageChanged();
    void openChanged();

private:
    QString documentName() const;
    void setBusy(bool on);
    void setMessage(const QString &text);

    Kind m_kind;
    SettingsScreenState *m_state;
    QString m_link;
    bool m_busy = false;
    QString m_message;
    bool m_expanded = false;
};

} // namespace corvane
