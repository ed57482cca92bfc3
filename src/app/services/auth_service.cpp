/*
 * Passes sign-in and sign-out on to the Identity object and awaits them, so failures reach the
 * awaiting caller.
 */
#include "services/auth_service.h"

namespace corvane {

QCoro::Task<User> AuthService::signInWithEmailPassword(QString email, QString password)
{
    auto task = m_identity->signIn(std::move(email), std::move(password));
    co_return co_await task;
}

QCoro::Task<void> AuthService::signOut()
{
    auto task = m_identity->signOut();
    co_await task;
}

} // namespace corvane
