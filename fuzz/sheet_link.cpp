// Sheet links as admins paste them, and the stored tab id, from any text.
//
// Checks, beyond the sanitizers: a link that is taken has a non-blank
// spreadsheet id and a tab id of 0 or more; the edit link made from a taken
// link with a plain id reads back as the same link; readGid agrees with the
// decimal text it was given.
#include "fuzz_check.h"
#include "platform/config.h"
#include "sheets/sheet_config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane;
using fuzz::check;

namespace {

bool plainId(const QString &id)
{
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            return false;
    }
    return !id.isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<sheets::SheetLink> link = sheets::parseGoogleSheet(text)) {
        check(!link->sheetId.isEmpty(), "sheet id");
        check(link->gid >= 0, "tab id");
        if (plainId(link->sheetId)) {
            const DeploymentConfig config;
            const QString edit = sheets::editUrl(config, link->sheetId, link->gid);
            check(sheets::parseGoogleSheet(edit) == link, "edit link reads back");
        }
    }

    const std::optional<qint64> gid = sheets::readGid(QVariant(text));
    if (gid) {
        bool ok = false;
        const qint64 plain = text.trimmed().toLongLong(&ok);
        if (ok)
            check(plain == *gid, "gid agrees with its text");
    }
    (void)sheets::SheetConfig::fromDoc({{QStringLiteral("sheetId"), text}, {QStringLiteral("gid"), text},
                                        {QStringLiteral("url"), text}});
    return 0;
}
