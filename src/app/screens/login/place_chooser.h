#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace corvane {

class CorvaneApp;

// Under the sign-in card: where the church's records live, and the panel that
// changes it — "This computer" or a team server's address, which must answer
// before it is kept. Moving signs out of the old place; the choice is kept on
// this machine.
class PlaceChooserState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The panel is open (the sign-in form is hidden meanwhile).
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    // The panel's choice: a team server (true) or this computer.
    Q_PROPERTY(bool serverChosen READ serverChosen WRITE setServerChosen NOTIFY serverChosenChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
public:
    explicit PlaceChooserState(QObject *parent = nullptr);

    // For hosts without QML (tests).
    void start(CorvaneApp *app) { m_app = app; }
    void classBegin() override {}
    void componentComplete() override;

    bool isOpen() const { return m_open; }
    bool serverChosen() const { return m_serverChosen; }
    void setServerChosen(bool on);
    QString address() const { return m_address; }
    void setAddress(const QString &text);
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }

    // "Change": opens the panel on the current place.
    Q_INVOKABLE void openChooser();
    // "Cancel": closes it, nothing changed.
    Q_INVOKABLE void cancel();
    // "Use": checks a team server first, then moves there.
    Q_INVOKABLE void apply();
    QCoro::Task<void> applyChoice();

signals:
    void openChanged();
    void serverChosenChanged();
    void addressChanged();
    void busyChanged();
    void errorTextChanged();

private:
    void setOpen(bool open);
    void setBusy(bool busy);
    void setError(const QString &text);

    CorvaneApp *m_app = nullptr;
    bool m_open = false;
    bool m_serverChosen = false;
    QString m_address;
    bool m_busy = false;
    QString m_errorText;
};

} // namespace corvane
