/*
 * Lays text out from top to bottom on PDF pages, with font sizes, margins and positions all in
 * points. Title, headings and lines go through one wrapping routine, write(), which advances a
 * shared vertical position and starts a page when the next line would not fit. A page's footer is
 * drawn as the page is left, so finish() has to run to draw the last one and to find out whether
 * the file was written. Around that, helpers choose the paper and the target folder, and run a
 * writing job on a pool thread, turning its failure into text.
 */
#include "common/pdf_document.h"

#include "platform/error.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

namespace corvane::pdf {

namespace {

// Points at 72 dots per inch: the painter's unit.
constexpr int Resolution = 72;
constexpr qreal Margin = 42; // about 15 mm
// Taken off the printable height, so body text stops 24 points above the bottom margin and
// footer() has that strip to itself.
constexpr qreal FooterRoom = 24;

QFont font(qreal points, bool bold = false)
{
    QFont f(QStringLiteral("Roboto"));
    f.setPointSizeF(points);
    f.setBold(bold);
    // No ligatures: a reader searching or copying "Springfield" finds it.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

const QColor Ink(0x1d, 0x1b, 0x20);
const QColor Muted(0x49, 0x45, 0x4f);

} // namespace

Paper defaultPaper()
{
    // Only the US system selects Letter; the UK imperial one gets A4.
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem ? Paper::Letter : Paper::A4;
}

Paper paperNamed(const QString &name)
{
    if (name.compare(QLatin1String("letter"), Qt::CaseInsensitive) == 0)
        return Paper::Letter;
    if (name.compare(QLatin1String("a4"), Qt::CaseInsensitive) == 0)
        return Paper::A4;
    return defaultPaper();
}

Document::Document(const QString &path, Paper paper, const QString &title) : m_path(path), m_title(title)
{
    m_writer = std::make_unique<QPdfWriter>(path);
    m_writer->setResolution(Resolution);
    m_writer->setTitle(title);
    m_writer->setCreator(QStringLiteral("Corvane"));
    // The layout is set before the painter begins, so that the first page already has this size
    // and these margins.
    m_writer->setPageLayout(QPageLayout(QPageSize(paper == Paper::Letter ? QPageSize::Letter : QPageSize::A4),
                                        QPageLayout::Portrait, QMarginsF(Margin, Margin, Margin, Margin),
                                        QPageLayout::Point));
    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(m_writer.get()))
        throw Error::exception(QStringLiteral("Could not write \u201C%1\u201D.").arg(QFileInfo(path).fileName()));
    // Drawing starts at the corner inside the margins. Letter, 612 by 792 points, leaves 612 - 84
    // = 528 across and 792 - 84 - 24 = 684 down for the body.
    const QRectF page = m_writer->pageLayout().paintRect(QPageLayout::Point);
    m_width = page.width();
    m_height = page.height() - FooterRoom;
    write(title, font(18, true), Ink, 0);
    m_y += 4;
}

Document::~Document()
{
    // A document dropped before finish(), as when drawing throws, ends its painter here while the
    // writer still exists. Its last page gets no footer, and no failure is reported.
    if (!m_finished && m_painter && m_painter->isActive())
        m_painter->end();
}

// Measured against the writer, so the height matches what is drawn at its resolution and not the
// screen's.
qreal Document::lineHeight(const QFont &f) const { return QFontMetricsF(f, m_writer.get()).lineSpacing(); }

void Document::footer()
{
    m_painter->setFont(font(8));
    m_painter->setPen(Muted);
    const QRectF foot(0, m_height + 8, m_width, FooterRoom - 8);
    m_painter->drawText(foot, Qt::AlignLeft | Qt::AlignBottom, m_title);
    m_painter->drawText(foot, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Page %1").arg(m_pages));
}

void Document::newPage()
{
    // The footer belongs to the page being left and prints m_pages, so it comes before the page
    // change and the count.
    footer();
    m_writer->newPage();
    ++m_pages;
    m_y = 0;
}

void Document::write(const QString &text, const QFont &f, const QColor &color, qreal indent)
{
    // Wrapped at word boundaries to the width left after the indent.
    QTextLayout layout(text, f, m_writer.get());
    QTextOption option;
    // A word wider than the line is broken inside itself and does not run off the page.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine l = layout.createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(m_width - indent);
        l.setPosition(QPointF(0, y));
        y += l.height();
    }
    layout.endLayout();
    m_painter->setPen(color);
    // Line by line, so a long entry may continue on the next page.
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine l = layout.lineAt(i);
        if (m_y + l.height() > m_height)
            newPage();
        // newPage() draws a footer, which leaves the muted color in the pen.
        m_painter->setPen(color);
        // draw() adds the line's own position in the layout, so that is subtracted. A line at y 24
        // that opens a new page (m_y 0) is drawn at offset -24 and lands at the top.
        l.draw(m_painter.get(), QPointF(indent, m_y - l.y()));
        m_y += l.height();
    }
}

void Document::subtitle(const QString &text)
{
    write(text, font(10), Muted, 0);
    m_y += 10;
}

void Document::heading(const QString &text, int keepLines)
{
    const QFont f = font(13, true);
    if (m_y > 0)
        m_y += 10;
    // Asks for one heading line plus keepLines lines in the size line() uses. At a page's top the
    // gap above is left out, and a page started here drops it too.
    if (m_y + lineHeight(f) + keepLines * lineHeight(font(10)) > m_height)
        newPage();
    write(text, f, Ink, 0);
    m_y += 2;
}

void Document::strong(const QString &text) { write(text, font(10.5, true), Ink, 0); }

void Document::line(const QString &text, bool muted, qreal indent)
{
    write(text, font(10), muted ? Muted : Ink, indent);
}

void Document::space(qreal points)
{
    // Never breaks the page itself: when this passes the bottom, the next write() does, and the
    // gap ends there.
    m_y += points;
}

void Document::finish()
{
    if (m_finished)
        return;
    // A second call does nothing, even after a failure, and nothing may be drawn once the painter
    // has ended.
    footer();
    m_finished = true;
    const bool ended = m_painter->end();
    // Destroyed after the painter that draws on it, and before the check below, so that the file
    // is closed when its size is read.
    m_writer.reset();
    if (!ended || !QFileInfo(m_path).isFile() || QFileInfo(m_path).size() == 0)
        throw Error::exception(QStringLiteral("Could not write \u201C%1\u201D.").arg(QFileInfo(m_path).fileName()));
}

namespace {

struct Written {
    int pages = 0;
    std::exception_ptr failure;
};

// A plain function, not a coroutine: GCC 12 mishandles coroutine parameters
// captured by lambdas.
QFuture<Written> startWriting(std::function<int()> write)
{
    return QtConcurrent::run([write = std::move(write)] {
        Written out;
        try {
            out.pages = write();
        } catch (...) {
            // Carried as a value, so the future finishes normally and the waiting side decides
            // what to do with the failure.
            out.failure = std::current_exception();
        }
        return out;
    });
}

} // namespace

QCoro::Task<QString> writeInBackground(std::function<int()> write, QString done, QString path)
{
    auto writing = startWriting(std::move(write));
    const Written out = co_await writing;
    if (out.failure)
        co_return displayText(out.failure);
    // Both values go into one arg() call, so a file name that contains "%1" is left as it stands.
    co_return done.arg(out.pages == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(out.pages),
                       QFileInfo(path).fileName());
}

QUrl documentsFile(const QString &fileName)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(QDir(folder).filePath(fileName));
}

} // namespace corvane::pdf
