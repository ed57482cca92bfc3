/*
 * Derives a full set of theme colours from one accent colour. A single constant table ties each
 * role's name to its struct member, a source palette and a tone for light and for dark.
 * tonalSpot() walks that table to fill a scheme, while color() and roleNames() use lookups built
 * from it on first use. A new role therefore needs both a member in the struct and a row in the
 * table.
 */
#include "app/theme/material_scheme.h"

#include "app/theme/hct.h"
#include "app/theme/tonal_palette.h"

#include <QHash>

#include <array>
#include <cmath>
#include <iterator>

namespace corvane::theme {

namespace {

// The values index the palettes array in tonalSpot(), so both must keep the same order.
enum class Source { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };

struct Role
{
    const char *name;
    // A pointer to member lets one loop write every role, and lets color() read one chosen at run
    // time.
    quint32 MaterialScheme::*field;
    Source source;
    int lightTone;
    int darkTone;
};

// The text and the member pointer come from the same token, so a role's name cannot differ from
// its member's.
#define CORVANE_ROLE(name, source, light, dark) {#name, &MaterialScheme::name, Source::source, light, dark}

// Which palette and which tone each role takes, in light and in dark.
constexpr Role kRoles[] = {
    CORVANE_ROLE(primary, Primary, 40, 80),
    CORVANE_ROLE(onPrimary, Primary, 100, 20),
    CORVANE_ROLE(primaryContainer, Primary, 90, 30),
    CORVANE_ROLE(onPrimaryContainer, Primary, 30, 90),
    CORVANE_ROLE(secondary, Secondary, 40, 80),
    CORVANE_ROLE(onSecondary, Secondary, 100, 20),
    CORVANE_ROLE(secondaryContainer, Secondary, 90, 30),
    CORVANE_ROLE(onSecondaryContainer, Secondary, 30, 90),
    CORVANE_ROLE(tertiary, Tertiary, 40, 80),
    CORVANE_ROLE(onTertiary, Tertiary, 100, 20),
    CORVANE_ROLE(tertiaryContainer, Tertiary, 90, 30),
    CORVANE_ROLE(onTertiaryContainer, Tertiary, 30, 90),
    CORVANE_ROLE(error, Error, 40, 80),
    CORVANE_ROLE(onError, Error, 100, 20),
    CORVANE_ROLE(errorContainer, Error, 90, 30),
    CORVANE_ROLE(onErrorContainer, Error, 30, 90),
    CORVANE_ROLE(background, Neutral, 98, 6),
    CORVANE_ROLE(onBackground, Neutral, 10, 90),
    CORVANE_ROLE(surface, Neutral, 98, 6),
    CORVANE_ROLE(onSurface, Neutral, 10, 90),
    CORVANE_ROLE(surfaceVariant, NeutralVariant, 90, 30),
    CORVANE_ROLE(onSurfaceVariant, NeutralVariant, 30, 80),
    CORVANE_ROLE(outline, NeutralVariant, 50, 60),
    CORVANE_ROLE(outlineVariant, NeutralVariant, 80, 30),
    CORVANE_ROLE(shadow, Neutral, 0, 0),
    CORVANE_ROLE(scrim, Neutral, 0, 0),
    CORVANE_ROLE(inverseSurface, Neutral, 20, 90),
    CORVANE_ROLE(inverseOnSurface, Neutral, 95, 20),
    CORVANE_ROLE(inversePrimary, Primary, 80, 40),
    CORVANE_ROLE(surfaceTint, Primary, 40, 80),
    CORVANE_ROLE(surfaceDim, Neutral, 87, 6),
    CORVANE_ROLE(surfaceBright, Neutral, 98, 24),
    CORVANE_ROLE(surfaceContainerLowest, Neutral, 100, 4),
    CORVANE_ROLE(surfaceContainerLow, Neutral, 96, 10),
    CORVANE_ROLE(surfaceContainer, Neutral, 94, 12),
    CORVANE_ROLE(surfaceContainerHigh, Neutral, 92, 17),
    CORVANE_ROLE(surfaceContainerHighest, Neutral, 90, 22),
};

#undef CORVANE_ROLE

// Compares sizes, here 37 rows × 4 bytes = 148, so it relies on every member being a quint32.
static_assert(std::size(kRoles) * sizeof(quint32) == sizeof(MaterialScheme),
              "every MaterialScheme member needs an entry in kRoles");

const QHash<QString, quint32 MaterialScheme::*> &fieldsByName()
{
    // Built on the first call and kept; C++ makes this initialisation run once even when threads
    // race for it.
    static const QHash<QString, quint32 MaterialScheme::*> fields = [] {
        QHash<QString, quint32 MaterialScheme::*> h;
        for (const Role &r : kRoles)
            h.insert(QString::fromLatin1(r.name), r.field);
        return h;
    }();
    return fields;
}

} // namespace

std::optional<quint32> MaterialScheme::color(QStringView role) const
{
    const auto &fields = fieldsByName();
    // The match is exact and case-sensitive: "onPrimary" is found, "onprimary" is not.
    const auto it = fields.constFind(role.toString());
    if (it == fields.constEnd())
        return std::nullopt;
    return this->*(it.value());
}

const QStringList &MaterialScheme::roleNames()
{
    static const QStringList names = [] {
        QStringList l;
        // Follows the table's row order, so rows must stay in the order of the struct's members.
        for (const Role &r : kRoles)
            l << QString::fromLatin1(r.name);
        return l;
    }();
    return names;
}

MaterialScheme tonalSpot(quint32 seedArgb, bool dark)
{
    const double hue = Hct::fromArgb(seedArgb).hue();
    // Wraps past the full circle: hue 330 gives 390, then 30.
    const double tertiaryHue = std::fmod(hue + 60.0, 360.0);
    // Indexed by Source.
    const std::array<TonalPalette, 6> palettes = {
        TonalPalette(hue, 36.0), TonalPalette(hue, 16.0), TonalPalette(tertiaryHue, 24.0),
        TonalPalette(hue, 6.0),  TonalPalette(hue, 8.0),  TonalPalette(25.0, 84.0),
    };

    MaterialScheme scheme;
    // For example, onPrimary in dark takes palettes[0] at tone 20, and in light at tone 100.
    for (const Role &r : kRoles)
        scheme.*(r.field) = palettes[size_t(r.source)].tone(dark ? r.darkTone : r.lightTone);
    return scheme;
}

} // namespace corvane::theme
