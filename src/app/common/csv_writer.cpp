/*
 * Turns rows of text into CSV bytes and saves them. document() passes each cell through field()
 * and joins the results, while writeFile() stores any bytes it is given.
 */
#include "common/csv_writer.h"

#include "platform/error.h"

#include <QFileInfo>
#include <QSaveFile>

namespace corvane::csv {

QString field(const QString &text)
{
    QString out = text;
    if (!out.isEmpty()) {
        const QChar c = out.at(0);
        const bool formula = c == u'=' || c == u'+' || c == u'@' || c == u'\t' || c == u'\r'
                             || (c == u'-' && out.size() > 1 && !out.at(1).isDigit() && out.at(1) != u' ');
        if (formula)
            out.prepend(u'\'');
    }
    // Comes after the apostrophe step so that the apostrophe lands inside the quotes. Inner quotes
    // are doubled before the outer pair is added, or that pair would be doubled as well.
    if (out.contains(u',') || out.contains(u'"') || out.contains(u'\n') || out.contains(u'\r')) {
        out.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        out = u'"' + out + u'"';
    }
    return out;
}

QByteArray document(const QList<QStringList> &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += u',';
            text += field(row.at(i));
        }
        text += QStringLiteral("\r\n");
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), which a short
    // write never reaches.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw Error::exception(QStringLiteral("Could not write \u201C%1\u201D: %2.")
                                   .arg(QFileInfo(path).fileName(), out.errorString()));
}

} // namespace corvane::csv
