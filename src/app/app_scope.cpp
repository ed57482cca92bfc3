/*
 * Swaps the whole scope at once, so a church is never kept from an earlier user.
 */
#include "app_scope.h"

namespace corvane {

void ScopeNotifier::setUser(const QString &uid)
{
    // A scope with a church fails this test, so setting the same user drops the church.
    if (m_scope && m_scope->uid == uid && !m_scope->churchId)
        return;
    m_scope = AppScope{uid, std::nullopt};
    emit changed();
}

void ScopeNotifier::setChurch(const QString &uid, const QString &churchId)
{
    if (m_scope && m_scope->uid == uid && m_scope->churchId == churchId)
        return;
    m_scope = AppScope{uid, churchId};
    emit changed();
}

void ScopeNotifier::clear()
{
    if (!m_scope)
        return;
    m_scope.reset();
    emit changed();
}

} // namespace corvane
