#pragma once

#include "platform/store/document_store.h"

#include <QObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace corvane::test {

// The behaviour every DocumentStore implementation keeps. A test program
// hands in how to make a fresh, empty store and runs this suite with
// QTest::qExec; the embedded store runs it, and so does any other store.
class StoreContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<DocumentStore>(const QString &folder)>;
    // Where each case writes: a document path whose subtree is empty and all
    // the case's own (e.g. users/<uid>/contract/<n>, for a store that lets a
    // user write their own tree only). None: the store's top level.
    using Root = std::function<QStringList()>;
    explicit StoreContract(Factory factory, Root root = {}) : m_factory(std::move(factory)), m_root(std::move(root)) {}

private slots:
    void init();
    void cleanup();

    void missingDocumentHasNoData();
    void valuesRoundTripWithTheirKinds();
    void setReplacesTheWholeDocument();
    void setWithMergeMergesDeeply();
    void updateChangesNamedFieldsOfExistingDocumentsOnly();
    void createRefusesAnExistingDocument();
    void removeDeletesAndToleratesMissing();
    void addGeneratesTwentyCharacterIds();
    void serverTimestampBecomesTheCommitTime();
    void invalidWritesAreRefused_data();
    void invalidWritesAreRefused();
    void idsUpToTheLimitAreKeptAndLongerOnesRefusedClearly();
    void queriesBeyondTheLimitsAreRefused();
    void queriesFilterAndOrder_data();
    void queriesFilterAndOrder();
    void mixedKindsOrderByKindThenValue();
    void batchIsAllOrNothing();
    void batchOpsSeeEarlierOpsOfTheSameBatch();
    void batchOfMoreThan500IsRefused();
    void documentListenDeliversCurrentThenChanges();
    void queryListenRedeliversOnlyWhenTheResultChanges();
    void listenStopsWhenCancelledOrContextDies();
    void burstOfCommitsIsDeliveredCoalesced();
    void queryListenCarriesTheChanges();
    void changesAreSinceThePreviousDelivery();
    void listenOnAnInvalidPathReportsAnError();

private:
    Factory m_factory;
    Root m_root;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DocumentStore> m_store;
};

} // namespace corvane::test
