#pragma once

#include "theme/material_scheme.h"

#include <QObject>
#include <QQmlPropertyMap>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class AppState;

// The colours the views draw with: a Material 3 tonal-spot scheme made from the
// seed colour, light or dark by the theme mode (system follows the desktop).
// A change of theme moves every colour over 200 ms.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one theme.")
    // Every role by name: colors.primary, colors.surfaceContainerHigh, ...
    Q_PROPERTY(QQmlPropertyMap *colors READ colors CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
public:
    explicit AppTheme(AppState *state, QObject *parent = nullptr);

    QQmlPropertyMap *colors() { return &m_colors; }
    bool dark() const { return m_dark; }
    const theme::MaterialScheme &target() const { return m_target; }
    // Colour of a role as it is drawn right now.
    QColor color(const QString &role) const;

    // Skips the 200 ms animation (tests, first frame).
    void finishAnimation();

signals:
    void darkChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild(bool animate);
    void apply(double t);
    bool systemIsDark() const;

    AppState *m_state;
    QQmlPropertyMap m_colors;
    theme::MaterialScheme m_target;
    QHash<QString, quint32> m_from;  // where the animation started
    QHash<QString, quint32> m_shown; // what is drawn now
    QVariantAnimation m_animation;
    bool m_dark = false;
    bool m_built = false;
};

} // namespace corvane
