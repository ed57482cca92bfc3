#pragma once

#include "platform/identity/identity.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

class CorvaneApp;

// The home dashboard: the sign-in status line, the three sections of area
// cards as the app preferences show them, and the way into every area.
class HomeScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY identityChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY identityChanged)
    // Material Icons ligature of the status line.
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY identityChanged)
    // [{heading, cards: [{title, subtitle, icon, featured, tagline}]}], the
    // sections with at least one visible card, in order.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    Q_PROPERTY(QString prayerSubtitle READ prayerSubtitle NOTIFY subtitlesChanged)
    Q_PROPERTY(QString shepherdingSubtitle READ shepherdingSubtitle NOTIFY subtitlesChanged)
    Q_PROPERTY(QString followUpsSubtitle READ followUpsSubtitle NOTIFY subtitlesChanged)
    Q_PROPERTY(QString sermonSubtitle READ sermonSubtitle NOTIFY subtitlesChanged)
public:
    explicit HomeScreenState(QObject *parent = nullptr);

    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    bool signedIn() const { return m_user.has_value(); }
    QString statusText() const;
    QString statusIcon() const;
    QVariantList sections() const;

    QString prayerSubtitle() const { return m_prayerSubtitle; }
    QString shepherdingSubtitle() const { return m_shepherdingSubtitle; }
    QString followUpsSubtitle() const;
    QString sermonSubtitle() const;

    // A tap on the card with this title: opens its area on top of home.
    Q_INVOKABLE void openCard(const QString &title);
    // The gear button.
    Q_INVOKABLE void openSettings();
    // The page a card opens (relative to the module), and the properties it
    // is given. Areas still to come open a page that names them.
    static QString pageFor(const QString &title);

signals:
    void identityChanged();
    void sectionsChanged();
    void subtitlesChanged();

private:
    CorvaneApp *m_app = nullptr;
    Subscription m_authListen;
    std::optional<User> m_user;

    QString m_prayerSubtitle = QStringLiteral("Loading…");
    QString m_shepherdingSubtitle = QStringLiteral("Loading…");
    int m_overdue = 0;
    int m_dueToday = 0;
    int m_dueIn7Days = 0;
    std::optional<QString> m_nextSermon;
};

} // namespace corvane
