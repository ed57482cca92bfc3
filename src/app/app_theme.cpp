/*
 * Turns the seed colour and theme mode held by AppState into a set of role colours and blends from
 * the old set to the new. rebuild picks the target scheme, the animation feeds its progress to
 * apply, and apply publishes the blended colours through ThemeColors.
 */
#include "app_theme.h"

#include "services/app_state.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace corvane {

namespace {

// Blends each 8-bit channel on its own and rounds to nearest: from 0 to 255 at t = 0.5 gives
// int(127.5 + 0.5) = 128.
quint32 mix(quint32 a, quint32 b, double t)
{
    auto ch = [&](int shift) {
        const int x = int((a >> shift) & 0xff), y = int((b >> shift) & 0xff);
        return quint32(qBound(0, int(x + (y - x) * t + 0.5), 255)) << shift;
    };
    return ch(24) | ch(16) | ch(8) | ch(0);
}

} // namespace

AppTheme::AppTheme(AppState *state, QObject *parent) : QObject(parent), m_state(state)
{
    m_animation.setDuration(200);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { apply(v.toDouble()); });
    connect(m_state, &AppState::changed, this, [this] { rebuild(true); });
    if (qApp)
        qApp->installEventFilter(this);
    // The first scheme is applied at once, so colours are there when the constructor returns.
    rebuild(false);
}

bool AppTheme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees the events of other objects too, hence the test on watched.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp)
        rebuild(true);
    return QObject::eventFilter(watched, event);
}

bool AppTheme::systemIsDark() const
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    // Lightness runs from 0 to 255: a window colour of #202020 has 32 and counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void AppTheme::rebuild(bool animate)
{
    bool dark = false;
    switch (m_state->themeMode()) {
    case AppState::ThemeMode::Light: dark = false; break;
    case AppState::ThemeMode::Dark: dark = true; break;
    case AppState::ThemeMode::System: dark = systemIsDark(); break;
    }
    const theme::MaterialScheme next = theme::tonalSpot(m_state->seedArgb(), dark);
    const bool darkChanged = dark != m_dark || !m_built;
    m_dark = dark;
    // AppState::changed also fires for card switches; stopping here keeps those from starting an
    // animation.
    if (m_built && next.color(u"primary") == m_target.color(u"primary")
        && next.color(u"surface") == m_target.color(u"surface"))
        return; // same scheme: nothing to move
    m_target = next;
    // Starts from the colours now on show, so a change in mid-animation doesn't jump.
    m_from = m_shown;
    if (!m_built)
        for (const QString &role : theme::MaterialScheme::roleNames())
            m_from.insert(role, *next.color(role));
    m_built = true;
    if (darkChanged)
        emit this->darkChanged();
    if (animate) {
        // start() does nothing on a running animation, so it is stopped first.
        m_animation.stop();
        m_animation.start();
    } else {
        apply(1.0);
    }
}

void ThemeColors::set(const QHash<QString, QColor> &values)
{
    if (values == m_values)
        return;
    m_values = values;
    emit changed();
}

QFont ThemeFonts::style(int pixelSize, QFont::Weight weight, double letterSpacing)
{
    QFont f(QStringLiteral("Roboto"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setCapitalization(QFont::MixedCase);
    return f;
}

void AppTheme::apply(double t)
{
    QHash<QString, QColor> shown;
    for (const QString &role : theme::MaterialScheme::roleNames()) {
        const quint32 v = mix(m_from.value(role), *m_target.color(role), t);
        m_shown.insert(role, v);
        shown.insert(role, QColor::fromRgba(v));
    }
    m_colors.set(shown);
}

void AppTheme::finishAnimation()
{
    // Stopping leaves the blend where it was; applying 1.0 lands it on the target.
    m_animation.stop();
    apply(1.0);
}

QColor AppTheme::color(const QString &role) const
{
    return m_colors.value(role);
}

} // namespace corvane
