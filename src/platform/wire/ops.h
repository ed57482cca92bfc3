#pragma once

// The names of the team server's operations, shared by the server and its
// clients (the op of a request {id, op, args}).
namespace corvane::wire::ops {

// Documents.
inline constexpr auto StoreGet = "store.get";
inline constexpr auto StoreQuery = "store.query";
inline constexpr auto StoreCommit = "store.commit";
inline constexpr auto StoreListenDoc = "store.listenDoc";
inline constexpr auto StoreListenQuery = "store.listenQuery";
inline constexpr auto StoreUnlisten = "store.unlisten";

// A replica kept on the client (see src/server/sync_ops.h for the arguments
// and answers).
//  - SyncPush: a batch of writes with an id the client chose, applied at
//    most once;
//  - SyncPull: what the caller may read that changed after a sequence number;
//  - SyncSnapshot: one page of everything the caller may read;
//  - SyncListen: a listen whose deliveries say only "there is more to pull".
inline constexpr auto SyncPush = "sync.push";
inline constexpr auto SyncPull = "sync.pull";
inline constexpr auto SyncSnapshot = "sync.snapshot";
inline constexpr auto SyncListen = "sync.listen";

// Churches.
inline constexpr auto ChurchJoin = "church.join";
inline constexpr auto ChurchInvite = "church.invite";

// Accounts.
inline constexpr auto AuthSignIn = "auth.signIn";
inline constexpr auto AuthSignUp = "auth.signUp";
inline constexpr auto AuthResume = "auth.resume";
inline constexpr auto AuthSignOut = "auth.signOut";
inline constexpr auto AuthUpdateDisplayName = "auth.updateDisplayName";
inline constexpr auto AuthSendPasswordReset = "auth.sendPasswordReset";
inline constexpr auto AuthConfirmPasswordReset = "auth.confirmPasswordReset";

} // namespace corvane::wire::ops
