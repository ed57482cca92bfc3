#include "server/access_rules.h"

#include "access_matrix.h"

#include <QTest>

using namespace corvane;
using namespace corvane::server;
namespace am = corvane::accessmatrix;

namespace {

const QVariant Now = am::at(1'800'000'000);

QVariant resolved(const QVariant &v)
{
    if (value::kindOf(v) == value::Kind::ServerTimestamp)
        return Now;
    if (value::kindOf(v) == value::Kind::Map) {
        QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            it.value() = resolved(it.value());
        return m;
    }
    return value::normalize(v);
}

// What the store makes of one write: the document after it.
std::optional<QVariantMap> applied(am::Op op, const std::optional<QVariantMap> &before, const QVariantMap &fields)
{
    if (op == am::Op::Delete)
        return std::nullopt;
    QVariantMap after = (op == am::Op::Merge || op == am::Op::Update) ? before.value_or(QVariantMap()) : QVariantMap();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (value::kindOf(it.value()) == value::Kind::DeleteField)
            after.remove(it.key());
        else
            after.insert(it.key(), resolved(it.value()));
    }
    return after;
}

// What a row is answered when the rules run on their own: "" when allowed,
// else the code the server answers with, and why.
struct Decision {
    QString code;
    QString reason;
};

Decision decide(const am::Case &row, const QMap<QString, QVariantMap> &fixture)
{
    const std::optional<am::Person> who = am::person(row.who);
    Caller caller(who->uid, who->email);
    caller.inviteCode = row.code;
    caller.nowMicros = value::timestamp(Now)->micros;
    const DocLookup docs = [&](const QString &path) -> std::optional<QVariantMap> {
        const auto it = fixture.constFind(path);
        return it == fixture.cend() ? std::nullopt : std::optional<QVariantMap>(*it);
    };
    const ListLookup lists = [&](const QString &collection) {
        QList<std::pair<QString, QVariantMap>> out;
        for (auto it = fixture.cbegin(); it != fixture.cend(); ++it)
            if (it.key().section(u'/', 0, -2) == collection)
                out.append({it.key().section(u'/', -1), *it});
        return out;
    };
    auto refused = [](const QString &code, const QString &reason) {
        return reason.isEmpty() ? Decision{} : Decision{code, reason};
    };

    QList<PendingWrite> batch;
    QList<std::pair<QString, QString>> conflicts; // path, code
    QMap<QString, QVariantMap> state = fixture;   // as the batch goes on
    for (const am::Step &step : row.steps) {
        const auto it = state.constFind(step.path);
        const std::optional<QVariantMap> before =
            it == state.cend() ? std::nullopt : std::optional<QVariantMap>(*it);
        switch (step.op) {
        case am::Op::Get:
            return refused("permission-denied", checkRead(caller, step.path, before, docs));
        case am::Op::Query:
            return refused("permission-denied", checkQuery(caller, step.path, docs));
        default: {
            // A write that cannot be done as asked is left out and answered
            // after the checks, as the server does.
            if ((step.op == am::Op::Update && !before) || (step.op == am::Op::Create && before)) {
                conflicts.append({step.path, step.op == am::Op::Update ? "not-found" : "already-exists"});
                continue;
            }
            const std::optional<QVariantMap> after = applied(step.op, before, step.fields);
            // One write per document, from before the batch to after it.
            auto same = std::find_if(batch.begin(), batch.end(), [&](const PendingWrite &w) { return w.path == step.path; });
            if (same != batch.end())
                same->after = after;
            else
                batch.append({step.path, before, after});
            if (after)
                state.insert(step.path, *after);
            else
                state.remove(step.path);
        }
        }
    }
    if (!conflicts.isEmpty()) {
        for (const auto &[path, code] : conflicts)
            if (const QString why = checkConflict(caller, path, docs(path), docs); !why.isEmpty())
                return {"permission-denied", why};
        return {conflicts.first().second, "conflict"};
    }
    const QString why = checkWrites(caller, batch, docs, lists);
    if (why.isEmpty())
        return {};
    const QString code = invitationRefusal(caller, batch, docs);
    return {code.isEmpty() ? QStringLiteral("permission-denied") : code, why};
}

} // namespace

class AccessRulesTest : public QObject {
    Q_OBJECT

private slots:
    void matrix_data()
    {
        QTest::addColumn<int>("row");
        const QList<am::Case> rows = am::cases();
        for (int i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(rows.at(i).who + QStringLiteral(": ") + rows.at(i).name)) << i;
    }

    // Each row: who does what, and whether the rules let them.
    void matrix()
    {
        QFETCH(int, row);
        const am::Case c = am::cases().at(row);
        const Decision d = decide(c, am::fixture());
        if (c.allowed) {
            QVERIFY2(d.code.isEmpty(), qPrintable(QStringLiteral("refused: ") + d.reason));
        } else {
            QVERIFY2(!d.code.isEmpty(), "allowed");
            QCOMPARE(d.code, c.refusal);
        }
    }

    // The table is one the server can run as well: its people exist, reads
    // and queries stand alone, and only rows that are refused update a
    // document that is not there or create one that is.
    void matrixIsWellFormed()
    {
        const QMap<QString, QVariantMap> fixture = am::fixture();
        QSet<QString> names;
        for (const am::Case &c : am::cases()) {
            QVERIFY2(!names.contains(c.who + c.name), qPrintable(c.name));
            names.insert(c.who + c.name);
            QVERIFY2(am::person(c.who), qPrintable(c.who));
            QVERIFY(!c.steps.isEmpty());
            for (const am::Step &s : c.steps) {
                if (s.op == am::Op::Get || s.op == am::Op::Query)
                    QVERIFY2(c.steps.size() == 1, qPrintable(c.name));
                if (s.op == am::Op::Update)
                    QVERIFY2(fixture.contains(s.path) || !c.allowed, qPrintable(c.name));
                if (s.op == am::Op::Create)
                    QVERIFY2(!fixture.contains(s.path) || !c.allowed, qPrintable(c.name));
            }
        }
    }

    // A write that is allowed on its own is refused when a refused write
    // shares its batch: a batch is decided as a whole.
    void batchIsDecidedWhole()
    {
        const QMap<QString, QVariantMap> fixture = am::fixture();
        const QString G = QStringLiteral("churches/grace");
        const am::Case ok{"", "member", {am::merge("users/uMember/followups/f9", {{"title", "x"}})}, true};
        am::Case mixed = ok;
        mixed.steps.append(am::merge(G + "/members/uMember", {{"isAdmin", true}}));
        QVERIFY(decide(ok, fixture).code.isEmpty());
        const QString reason = decide(mixed, fixture).reason;
        QVERIFY(reason.startsWith(G + "/members/uMember"));
    }

    // Access to a church's records turns on its membership records and
    // invitations only; a change to those re-runs that church's listens.
    void dependencies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("dependency");
        QTest::addColumn<QString>("church");
        QTest::newRow("member") << "churches/grace/members/u1" << true << "grace";
        QTest::newRow("invite") << "churches/grace/invites/a@b.c" << true << "grace";
        QTest::newRow("person") << "churches/grace/people/p1" << false << "grace";
        QTest::newRow("prayer") << "churches/grace/prayer_requests/r1" << false << "grace";
        QTest::newRow("church") << "churches/grace" << false << "grace";
        QTest::newRow("profile") << "users/u1" << false << "";
        QTest::newRow("nested members") << "users/u1/members/x" << false << "";
        QTest::newRow("empty segment") << "churches//members/x" << false << "";
    }

    void dependencies()
    {
        QFETCH(QString, path);
        QFETCH(bool, dependency);
        QFETCH(QString, church);
        QCOMPARE(isAccessDependency(path), dependency);
        QCOMPARE(churchOf(path), church);
    }
};

QTEST_GUILESS_MAIN(AccessRulesTest)
#include "tst_access_rules.moc"
