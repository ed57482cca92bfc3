/*
 * Lays out the people directory as a PDF: a heading for each household, its members with their
 * contact lines, then one address for the household. The groups arrive ready-made and are printed
 * in the order given. Their member pointers are followed here, so the rows behind them must stay
 * alive until the call returns.
 */
#include "screens/people/directory_print.h"

#include "common/dates.h"

namespace corvane::people {

namespace {

// The order of the keys decides, not that of the fields: with "Cell" stored before "Phone", asking
// for Phone, Mobile, Cell still gives the phone. No match gives an empty string.
QString fieldOf(const PersonRow &p, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        for (const auto &[k, v] : p.fields)
            if (k.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
                return v.trimmed();
    return {};
}

} // namespace

int printDirectory(const QString &path, pdf::Paper paper, const QString &churchName,
                   const QList<HouseholdGroup> &households, const QDate &madeOn)
{
    pdf::Document doc(path, paper,
                      churchName.isEmpty() ? QStringLiteral("People directory")
                                           : QStringLiteral("People directory • ") + churchName);
    int people = 0;
    for (const HouseholdGroup &g : households)
        people += int(g.members.size());
    doc.subtitle(QStringLiteral("%1 households • %2 people • made %3")
                     .arg(households.size())
                     .arg(people)
                     .arg(dates::formatYmd(madeOn)));
    if (households.isEmpty()) {
        doc.line(QStringLiteral("No people yet. Import the people list on the People screen first."), true);
        doc.finish();
        return doc.pageCount();
    }
    for (const HouseholdGroup &g : households) {
        doc.heading(g.displayName, int(std::min<qsizetype>(g.members.size(), 3)));
        QString address;
        for (const PersonRow *m : g.members) {
            doc.strong(m->isChild ? m->name + QStringLiteral(" (child)") : m->name);
            QStringList contact;
            if (const QString phone = fieldOf(*m, {"Phone", "Mobile", "Cell"}); !phone.isEmpty())
                contact.append(phone);
            if (const QString mail = fieldOf(*m, {"Email", "E-mail"}); !mail.isEmpty())
                contact.append(mail);
            if (!contact.isEmpty())
                doc.line(contact.join(QStringLiteral("  •  ")), false, 12);
            // The first member with at least one address part speaks for the household; later
            // members are then not asked.
            if (address.isEmpty()) {
                QStringList parts;
                // Empty parts are dropped before joining, so a street and a postal code without a
                // city give "12 Elm St, 90210" with no doubled comma.
                for (const QString &part : {fieldOf(*m, {"Address"}), fieldOf(*m, {"City"}),
                                            fieldOf(*m, {"PostalCode", "Postal Code", "Zip"})})
                    if (!part.isEmpty())
                        parts.append(part);
                address = parts.join(QStringLiteral(", "));
            }
        }
        if (!address.isEmpty())
            doc.line(address, true, 12);
    }
    doc.finish();
    return doc.pageCount();
}

} // namespace corvane::people
