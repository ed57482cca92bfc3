/*
 * Builds document and collection references under churches/{churchId} and users/{uid}. The
 * builders are static and need no store; an instance just carries a store pointer for its holder.
 */
#pragma once

#include "records/church_session.h"
#include "platform/store/document_store.h"

namespace corvane {

// Where the records live.
class StorePaths {
public:
    explicit StorePaths(DocumentStore *store) : m_store(store) {}
    DocumentStore *store() const { return m_store; }

    static DocumentRef churchRoot(const QString &churchId) { return doc({"churches", churchId}); }
    // The church's person records. Fails (a state check) without a church.
    static CollectionRef people(const AppScope &scope);

    static DocumentRef user(const QString &uid) { return doc({"users", uid}); }
    // Four segments make a document of its own below the user's, so a merge into users/{uid}
    // leaves the settings alone.
    static DocumentRef userSettings(const QString &uid) { return doc({"users", uid, "settings", "app"}); }
    static DocumentRef member(const QString &churchId, const QString &uid)
    {
        return doc({"churches", churchId, "members", uid});
    }
    static CollectionRef members(const QString &churchId) { return collection({"churches", churchId, "members"}); }
    // Invitations (team server): one per address, keyed by it in lower case.
    static CollectionRef invites(const QString &churchId) { return collection({"churches", churchId, "invites"}); }
    // emailKey enters the path as given: the caller lower-cases the address first, or one address
    // could get two invitations.
    static DocumentRef invite(const QString &churchId, const QString &emailKey)
    {
        return doc({"churches", churchId, "invites", emailKey});
    }
    static DocumentRef peopleConfig(const QString &churchId) { return doc({"churches", churchId, "config", "people"}); }
    static DocumentRef sermonConfig(const QString &churchId)
    {
        return doc({"churches", churchId, "config", "sermon_calendar"});
    }

private:
    // Borrowed, not owned: nothing here deletes it.
    DocumentStore *m_store;
};

} // namespace corvane
