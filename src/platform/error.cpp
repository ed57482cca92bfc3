/*
 * Builds the app's failures through three factories and turns any caught exception into text for a
 * screen.
 */
#include "platform/error.h"

namespace corvane {

Error::Error(Kind kind, QString code, QString message)
    : m_kind(kind), m_code(std::move(code)), m_message(std::move(message))
{
    // Stored because what() hands out a pointer into it, which stays valid as long as the Error is
    // unchanged.
    m_what = displayText().toStdString();
}

Error Error::state(const QString &message) { return Error(Kind::State, {}, message); }
Error Error::exception(const QString &message) { return Error(Kind::Exception, {}, message); }
Error Error::service(const QString &code, const QString &text) { return Error(Kind::Service, code, text); }

QString Error::displayText() const
{
    switch (m_kind) {
    case Kind::State:
        return QStringLiteral("Bad state: ") + m_message;
    case Kind::Exception:
        return QStringLiteral("Exception: ") + m_message;
    case Kind::Service:
        break;
    }
    return m_message;
}

QString displayText(std::exception_ptr failure)
{
    // Rethrowing a null exception_ptr is undefined, so no failure gives an empty text.
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        // Error derives from std::exception, so its handler has to come first to be reached.
        return e.displayText();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

} // namespace corvane
