#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <utility>

// The base of the app's list models: rows kept in a QList, a `count`
// property, and apply(), which turns the list into a new one in place. Rows
// that stay keep their delegates (and with them the scroll position and
// whatever a delegate holds open); only rows that came, went, moved or
// changed are reported, never a reset.
//
// It is declared outside the corvane namespace on purpose: the models derive
// from it by its plain name (`public RowListModel`), and Qt's type
// registration finds a base class only by the name as written. Declared
// here, every model's QML type has this base, so the QML tools see its
// `count` and that it is a list model. corvane::RowListModel names it too.
class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
    virtual int count() const = 0;

signals:
    void countChanged();

protected:
    // Makes `rows` equal to `next`, both in display order. keyOf(row) names a
    // row across lists; same(a, b) tells whether a kept row needs no redraw
    // (dataChanged with `changedRoles` otherwise).
    template<typename Row, typename KeyOf, typename Same>
    void applyRows(QList<Row> &rows, QList<Row> next, KeyOf keyOf, Same same, const QList<int> &changedRoles);
};

template<typename Row, typename KeyOf, typename Same>
void RowListModel::applyRows(QList<Row> &rows, QList<Row> next, KeyOf keyOf, Same same, const QList<int> &changedRoles)
{
    const qsizetype before = rows.size();
    QSet<std::decay_t<decltype(keyOf(next.first()))>> nextKeys;
    nextKeys.reserve(next.size());
    for (const Row &r : std::as_const(next))
        nextKeys.insert(keyOf(r));

    // Rows that went, in runs from the end.
    for (qsizetype end = rows.size(); end > 0;) {
        if (nextKeys.contains(keyOf(rows.at(end - 1)))) {
            --end;
            continue;
        }
        qsizetype first = end - 1;
        while (first > 0 && !nextKeys.contains(keyOf(rows.at(first - 1))))
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        rows.remove(first, end - first);
        endRemoveRows();
        end = first;
    }

    // Every row left is in `next`: walk both in order.
    decltype(nextKeys) waiting;
    waiting.reserve(rows.size());
    for (const Row &r : std::as_const(rows))
        waiting.insert(keyOf(r));
    auto keep = [&](qsizetype row) {
        waiting.remove(keyOf(rows.at(row)));
        if (same(rows.at(row), next.at(row)))
            return;
        rows[row] = std::move(next[row]);
        const QModelIndex i = index(int(row));
        emit dataChanged(i, i, changedRoles);
    };
    for (qsizetype row = 0; row < next.size();) {
        const auto key = keyOf(next.at(row));
        if (row < rows.size() && keyOf(rows.at(row)) == key) {
            keep(row++);
        } else if (waiting.contains(key)) {
            // Further down (its place changed): bring it up.
            qsizetype at = row + 1;
            while (keyOf(rows.at(at)) != key)
                ++at;
            beginMoveRows({}, int(at), int(at), {}, int(row));
            rows.move(at, row);
            endMoveRows();
            keep(row++);
        } else {
            // New rows, in one run (every old row from here on is waiting).
            qsizetype last = row;
            while (last + 1 < next.size() && !waiting.contains(keyOf(next.at(last + 1))))
                ++last;
            beginInsertRows({}, int(row), int(last));
            for (qsizetype i = row; i <= last; ++i)
                rows.insert(i, std::move(next[i]));
            endInsertRows();
            row = last + 1;
        }
    }
    if (before != rows.size())
        emit countChanged();
}

namespace corvane {
using ::RowListModel;
} // namespace corvane
