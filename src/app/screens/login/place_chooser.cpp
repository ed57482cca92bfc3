/*
 * Lets the user pick between this computer and a team server as the place of the records, then
 * carries out the move. openChooser fills the form from the current place, and apply starts a
 * coroutine that parses the address, checks a new server and moves. While it runs, m_busy blocks a
 * second apply and cancel; a failure leaves the form open with the error shown.
 */
#include "screens/login/place_chooser.h"

#include "common/text.h"
#include "platform/error.h"
#include "corvane_app.h"
#include "platform/registry/store_location.h"
#include "services/records_place.h"

#include <QPointer>

namespace corvane {

PlaceChooserState::PlaceChooserState(QObject *parent) : QObject(parent) {}

void PlaceChooserState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void PlaceChooserState::setOpen(bool open)
{
    if (m_open == open)
        return;
    m_open = open;
    emit openChanged();
}

void PlaceChooserState::setServerChosen(bool on)
{
    if (m_serverChosen == on)
        return;
    m_serverChosen = on;
    emit serverChosenChanged();
    setError({});
}

void PlaceChooserState::setAddress(const QString &text)
{
    if (m_address == text)
        return;
    m_address = text;
    emit addressChanged();
}

void PlaceChooserState::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void PlaceChooserState::setError(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

void PlaceChooserState::openChooser()
{
    if (!m_app || !m_app->place()->canMove())
        return;
    // Filled afresh at each opening, so edits left behind by cancel do not come back.
    setServerChosen(m_app->place()->isTeamServer());
    setAddress(m_app->place()->serverAddress());
    setError({});
    setOpen(true);
}

void PlaceChooserState::cancel()
{
    if (m_busy)
        return;
    setError({});
    setOpen(false);
}

void PlaceChooserState::apply()
{
    if (!m_busy)
        applyChoice();
}

QCoro::Task<void> PlaceChooserState::applyChoice()
{
    // Asked again because the answer may have changed since the form was opened.
    if (!m_app || !m_app->place()->canMove())
        co_return;
    StoreLocation *location = m_app->place()->location();
    QPointer<PlaceChooserState> self(this);
    CorvaneApp *app = m_app;
    setError({});
    setBusy(true);
    try {
        QUrl target;
        // Left empty when this computer is chosen; an empty target stands for local records from
        // here on.
        if (m_serverChosen) {
            target = StoreLocation::parseServerAddress(m_address);
            setAddress(target.toString());
            // Only a different server is checked, before anything moves, so a failed check leaves
            // the records where they are.
            if (target != location->serverUrl()) {
                auto check = location->checkServer(target);
                co_await check;
                if (!self)
                    co_return;
            }
        }
        // Compared before the move, while serverUrl still tells the old place. Applying an
        // unchanged choice closes the form without a notice.
        const bool moved = target != location->serverUrl();
        auto move = location->moveTo(target);
        co_await move;
        if (!self)
            co_return;
        setBusy(false);
        setOpen(false);
        if (moved)
            app->notify(target.isEmpty()
                            ? QStringLiteral("Records are now kept on this computer.")
                            : QStringLiteral("Records are now kept on the team server %1.")
                                  .arg(StoreLocation::displayName(target)));
    } catch (...) {
        // The choice and the address stay as entered, so the user can correct them and apply
        // again.
        if (self) {
            self->setBusy(false);
            self->setError(displayText(std::current_exception()));
        }
    }
}

} // namespace corvane
