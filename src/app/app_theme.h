/*
 * Supplies the colours and fonts that the views bind to. AppTheme owns one ThemeColors and one
 * ThemeFonts by value and hands out pointers to them as constant properties, so a view keeps the
 * same two objects for the theme's whole life. A new look therefore reaches the views through the
 * changed() signal on the colour object, never through a new pointer. Fonts have no such signal,
 * because they are fixed at construction. AppTheme also keeps the state of a colour move: the
 * scheme aimed at, the starting colours and the ones shown.
 */
#pragma once

#include "theme/material_scheme.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

namespace corvane {

// A forward declaration is enough here, since this header only passes and stores a pointer to it.
class AppState;

// The colours the views draw with: a Material 3 tonal-spot scheme made from the
// seed colour, light or dark by the theme mode (system follows the desktop).
// A change of theme moves every colour over 200 ms.
// The colour roles by name, as drawn right now: colors.primary,
// colors.surfaceContainerHigh, ... (one property per role, so the views'
// role names are checked when the QML is linted).
class ThemeColors : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY changed)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY changed)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY changed)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
public:
    using QObject::QObject;
    // Looks the role up by its exact, case-sensitive name. QHash::value() inserts nothing and does
    // not fail on a missing key: a misspelt role gives back a default QColor, whose isValid() is
    // false. The view is converted to a QString because that is the key type of the hash.
    QColor value(QStringView role) const { return m_values.value(role.toString()); }
    // Takes a table of roles rather than one colour, which fits the single signal shared by all
    // the colour properties.
    void set(const QHash<QString, QColor> &values);

    // Each getter repeats its own name as the lookup key, and the compiler does not compare that
    // text with the keys given to set(). A new role needs three things that agree: the Q_PROPERTY,
    // the getter and an entry in the table. Without the entry the getter still compiles but
    // returns an invalid colour.
    QColor primary() const { return value(u"primary"); }
    QColor onPrimary() const { return value(u"onPrimary"); }
    QColor primaryContainer() const { return value(u"primaryContainer"); }
    QColor onPrimaryContainer() const { return value(u"onPrimaryContainer"); }
    QColor secondary() const { return value(u"secondary"); }
    QColor onSecondary() const { return value(u"onSecondary"); }
    QColor secondaryContainer() const { return value(u"secondaryContainer"); }
    QColor onSecondaryContainer() const { return value(u"onSecondaryContainer"); }
    QColor tertiary() const { return value(u"tertiary"); }
    QColor onTertiary() const { return value(u"onTertiary"); }
    QColor tertiaryContainer() const { return value(u"tertiaryContainer"); }
    QColor onTertiaryContainer() const { return value(u"onTertiaryContainer"); }
    QColor error() const { return value(u"error"); }
    QColor onError() const { return value(u"onError"); }
    QColor errorContainer() const { return value(u"errorContainer"); }
    QColor onErrorContainer() const { return value(u"onErrorContainer"); }
    QColor background() const { return value(u"background"); }
    QColor onBackground() const { return value(u"onBackground"); }
    QColor surface() const { return value(u"surface"); }
    QColor onSurface() const { return value(u"onSurface"); }
    QColor surfaceVariant() const { return value(u"surfaceVariant"); }
    QColor onSurfaceVariant() const { return value(u"onSurfaceVariant"); }
    QColor outline() const { return value(u"outline"); }
    QColor outlineVariant() const { return value(u"outlineVariant"); }
    QColor shadow() const { return value(u"shadow"); }
    QColor scrim() const { return value(u"scrim"); }
    QColor inverseSurface() const { return value(u"inverseSurface"); }
    QColor inverseOnSurface() const { return value(u"inverseOnSurface"); }
    QColor inversePrimary() const { return value(u"inversePrimary"); }
    QColor surfaceTint() const { return value(u"surfaceTint"); }
    QColor surfaceDim() const { return value(u"surfaceDim"); }
    QColor surfaceBright() const { return value(u"surfaceBright"); }
    QColor surfaceContainerLowest() const { return value(u"surfaceContainerLowest"); }
    QColor surfaceContainerLow() const { return value(u"surfaceContainerLow"); }
    QColor surfaceContainer() const { return value(u"surfaceContainer"); }
    QColor surfaceContainerHigh() const { return value(u"surfaceContainerHigh"); }
    QColor surfaceContainerHighest() const { return value(u"surfaceContainerHighest"); }

signals:
    // The NOTIFY signal of every colour property. One emission makes QML read again each binding
    // that uses any role, so replacing the whole table needs one signal and not one per role.
    void changed();

private:
    // Empty after construction, so until set() has supplied a table every getter returns an
    // invalid colour.
    QHash<QString, QColor> m_values;
};

// The type scale: the Material 3 text styles in Roboto, beside the colour
// roles. Views set a whole style (font: CorvaneApp.theme.fonts.bodyMedium) or,
// where a text differs in one respect, take the style's size and family and
// set that one thing (font.weight: Font.Bold).
//   display   the largest texts
//   headline  dialog titles and large headers (32, 28, 24)
//   title     screen titles (22), card and row titles (16 and 14, medium)
//   body      running text (16, 14, 12)
//   label     buttons, chips, field labels, captions (14, 12, 11, medium)
//   icons     the "Material Icons" font the Icon component draws with (its
//             size is the icon's)
class ThemeFonts : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QFont displayLarge READ displayLarge CONSTANT)
    Q_PROPERTY(QFont displayMedium READ displayMedium CONSTANT)
    Q_PROPERTY(QFont displaySmall READ displaySmall CONSTANT)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge CONSTANT)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium CONSTANT)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(QFont titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(QFont labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(QFont labelSmall READ labelSmall CONSTANT)
    Q_PROPERTY(QFont icons READ icons CONSTANT)
public:
    using QObject::QObject;
    // Static, and so independent of any member: the field initialisers below can call it while the
    // object is still being built, whatever order they stand in.
    static QFont style(int pixelSize, QFont::Weight weight, double letterSpacing);

    // The getters return copies, which are cheap because QFont shares its data until one copy is
    // modified. Changing a returned font leaves the stored style as it was.
    QFont displayLarge() const { return m_displayLarge; }
    QFont displayMedium() const { return m_displayMedium; }
    QFont displaySmall() const { return m_displaySmall; }
    QFont headlineLarge() const { return m_headlineLarge; }
    QFont headlineMedium() const { return m_headlineMedium; }
    QFont headlineSmall() const { return m_headlineSmall; }
    QFont titleLarge() const { return m_titleLarge; }
    QFont titleMedium() const { return m_titleMedium; }
    QFont titleSmall() const { return m_titleSmall; }
    QFont bodyLarge() const { return m_bodyLarge; }
    QFont bodyMedium() const { return m_bodyMedium; }
    QFont bodySmall() const { return m_bodySmall; }
    QFont labelLarge() const { return m_labelLarge; }
    QFont labelMedium() const { return m_labelMedium; }
    QFont labelSmall() const { return m_labelSmall; }
    QFont icons() const { return m_icons; }

private:
    // The styles are built with the object and their properties are CONSTANT, so QML may read a
    // font once and never ask again. Assigning a different font to one of these fields later would
    // not reach existing bindings. Qt also requires a QGuiApplication to exist before a QFont is
    // used.
    QFont m_displayLarge = style(57, QFont::Normal, -0.25);
    QFont m_displayMedium = style(45, QFont::Normal, 0);
    QFont m_displaySmall = style(36, QFont::Normal, 0);
    QFont m_headlineLarge = style(32, QFont::Normal, 0);
    QFont m_headlineMedium = style(28, QFont::Normal, 0);
    QFont m_headlineSmall = style(24, QFont::Normal, 0);
    QFont m_titleLarge = style(22, QFont::Normal, 0);
    // Has the same 16 pixels as bodyLarge and differs in weight (Medium against Normal) and letter
    // spacing (0.15 against 0.5), so choosing a style by its size alone is not enough.
    QFont m_titleMedium = style(16, QFont::Medium, 0.15);
    QFont m_titleSmall = style(14, QFont::Medium, 0.1);
    QFont m_bodyLarge = style(16, QFont::Normal, 0.5);
    QFont m_bodyMedium = style(14, QFont::Normal, 0.25);
    QFont m_bodySmall = style(12, QFont::Normal, 0.4);
    // Built from the same three values as titleSmall (14, Medium, 0.1), so the two are equal
    // today. They are separate fields, and changing one does not carry over to the other.
    QFont m_labelLarge = style(14, QFont::Medium, 0.1);
    QFont m_labelMedium = style(12, QFont::Medium, 0.5);
    QFont m_labelSmall = style(11, QFont::Medium, 0.5);
    // Does not go through style(), because it needs another family and has no size of its own: it
    // keeps Qt's default size until the drawing side sets one. The family is found by name, so if
    // that font is not available Qt substitutes another and the icons do not appear as intended.
    QFont m_icons = QFont(QStringLiteral("Material Icons"));
};

// The object that ties the colours and fonts to the app's state. QML can name the type and read
// its properties but cannot create one; it is constructed in C++ with an AppState.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one theme.")
    // Every role by name: colors.primary, colors.surfaceContainerHigh, ...
    Q_PROPERTY(corvane::ThemeColors *colors READ colors CONSTANT)
    // The text styles: fonts.titleLarge, fonts.bodyMedium, ...
    Q_PROPERTY(corvane::ThemeFonts *fonts READ fonts CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
public:
    // The state is held as a plain pointer, so it has to stay valid for as long as the theme uses
    // it.
    explicit AppTheme(AppState *state, QObject *parent = nullptr);

    // Points into this object: the caller must not delete it or keep it beyond the theme's life.
    // The same goes for fonts().
    ThemeColors *colors() { return &m_colors; }
    ThemeFonts *fonts() { return &m_fonts; }
    bool dark() const { return m_dark; }
    // The scheme the colours are moving to, which during an animation can differ from what color()
    // reports. It is a reference to the member, so a caller that keeps it sees later schemes too;
    // copy it to hold on to one.
    const theme::MaterialScheme &target() const { return m_target; }
    // Colour of a role as it is drawn right now.
    QColor color(const QString &role) const;

    // Skips the 200 ms animation (tests, first frame).
    void finishAnimation();

signals:
    // Belongs to the dark property alone. Code that follows the colours has to listen to changed()
    // on the colour object instead.
    void darkChanged();

protected:
    // Qt calls this only for objects on which this theme was installed as an event filter.
    // Returning true would stop the event from reaching the watched object.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild(bool animate);
    void apply(double t);
    bool systemIsDark() const;

    AppState *m_state;
    // Held by value and constructed without a QObject parent, so the two objects are destroyed
    // with the theme as its members.
    ThemeColors m_colors;
    ThemeFonts m_fonts;
    theme::MaterialScheme m_target;
    // Must stay still while a move runs, which is why it is separate from m_shown. In a linear
    // blend from 0 to 100, the halfway step shows 50 and the three-quarter step 75; had the start
    // been overwritten with 50, that later step would give 87.5. Colours are plain 32-bit numbers
    // here but QColor in ThemeColors, so they are converted on the way.
    QHash<QString, quint32> m_from;  // where the animation started
    QHash<QString, quint32> m_shown; // what is drawn now
    // Advances through the event loop, so without a running loop the colours do not move on by
    // themselves. Declared after the tables and the colour object, it is destroyed before them,
    // and they are still alive while it goes.
    QVariantAnimation m_animation;
    // Until the theme is first worked out, dark reads as false.
    bool m_dark = false;
    bool m_built = false;
};

} // namespace corvane
