#pragma once

#include "common/row_list_model.h"
#include "platform/clock_timer.h"
#include "platform/registry/platform.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// The home-card choices as rows, in the map's order: the settings switches.
class CardVisibilityListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by AppState.")
public:
    enum Role { TitleRole = Qt::UserRole + 1, ShownRole };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }
    // Rows keyed by title: a switched card is a dataChanged of its row.
    void apply(const std::vector<std::pair<QString, bool>> &cards);

private:
    QList<std::pair<QString, bool>> m_rows;
};

// The user's appearance and dashboard choices. Kept in the preference store on
// this machine and, while someone is signed in, in users/{uid}/settings/app so
// they follow the user to another machine.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one AppState.")
    Q_PROPERTY(ThemeMode themeMode READ themeMode WRITE setThemeMode NOTIFY changed)
    Q_PROPERTY(QColor seedColor READ seedColor WRITE setSeedColor NOTIFY changed)
    // The card visibility map, in map order.
    Q_PROPERTY(corvane::CardVisibilityListModel *cards READ cards CONSTANT)
    // The daily desktop reminder of follow-ups that are due (on unless turned
    // off). A choice for this computer: kept in its preference store only.
    Q_PROPERTY(bool followUpReminders READ followUpReminders WRITE setFollowUpReminders NOTIFY followUpRemindersChanged)
public:
    enum class ThemeMode { System, Light, Dark };
    Q_ENUM(ThemeMode)

    static constexpr quint32 DefaultSeed = 0xFF3F51B5; // indigo 500
    static const QStringList &defaultCardTitles();

    explicit AppState(const PlatformServices &services, QObject *parent = nullptr);

    ThemeMode themeMode() const { return m_themeMode; }
    QColor seedColor() const { return QColor::fromRgba(m_seed); }
    quint32 seedArgb() const { return m_seed; }
    const std::vector<std::pair<QString, bool>> &cardVisibility() const { return m_cards; }
    CardVisibilityListModel *cards() { return &m_cardsModel; }
    // A title missing from the map counts as shown.
    Q_INVOKABLE bool isCardVisible(const QString &title) const;

    Q_INVOKABLE void setThemeMode(ThemeMode mode);
    void setSeedColor(const QColor &color) { setSeedArgb(color.rgba()); }
    Q_INVOKABLE void setSeedArgb(quint32 argb);
    Q_INVOKABLE void setCardVisible(const QString &title, bool shown);
    bool followUpReminders() const { return m_followUpReminders; }
    Q_INVOKABLE void setFollowUpReminders(bool on);

    // Finishes the writes still under way: the local save and, when one is
    // due, the save to the user's settings document (done now rather than
    // after the usual delay). The shell awaits it before the program exits.
    QCoro::Task<void> flush();
    bool hasPendingWrites() const { return m_writesRunning > 0 || m_saveTimer.isActive(); }

    static QString themeModeText(ThemeMode mode);
    static std::optional<ThemeMode> themeModeFromText(const QString &text);

signals:
    void changed();
    void followUpRemindersChanged();
    // The last running write has finished.
    void writesSettled();

private:
    QCoro::Task<void> loadFromPrefs();
    QCoro::Task<void> loadFromFirestore(QString uid);
    QCoro::Task<void> saveToPrefs();
    QCoro::Task<void> saveRemindersToPrefs();
    void scheduleSaveToFirestore();
    QCoro::Task<void> saveToFirestore();
    void putCard(const QString &title, bool shown);
    void writeDone();
    QString cardVisibilityJson() const;

    PlatformServices m_services;
    ThemeMode m_themeMode = ThemeMode::System;
    quint32 m_seed = DefaultSeed;
    std::vector<std::pair<QString, bool>> m_cards;
    bool m_followUpReminders = true;
    CardVisibilityListModel m_cardsModel;
    std::optional<QString> m_lastUid;
    ClockTimer m_saveTimer; // the delayed save, in the app's time
    int m_writesRunning = 0;
    Subscription m_authListen;
};

} // namespace corvane
