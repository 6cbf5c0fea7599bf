/*
 * Turns the way a login attempt ended into German text for the Login button. refusedLoginText
 * picks a message from the HTTP status, failedLoginText rethrows the stored exception and picks
 * one by its type, and the two reply texts are fixed strings.
 */
#include "app/LoginOutcome.h"

#include "net/TIdHTTP.h"

namespace app {

QString refusedLoginText(int status, std::optional<std::chrono::seconds> retryAfter)
{
    // 429 gets its own text: a Retry-After of 30 s yields "in 30 s wieder möglich", no header the
    // vaguer text.
    if (status == 429) {
        if (retryAfter)
            return QStringLiteral("zu viele Fehlversuche – in %1 s wieder möglich").arg(retryAfter->count());
        return QStringLiteral("zu viele Fehlversuche – später wieder möglich");
    }
    // Any other 4xx, say 403, gives "abgelehnt (403)"; codes below 400 or above 599 fall to the
    // last line.
    if (status >= 400 && status <= 499)
        return QStringLiteral("abgelehnt (%1)").arg(status);
    if (status >= 500 && status <= 599)
        return QStringLiteral("Serverfehler (%1)").arg(status);
    return QStringLiteral("unerwartete Antwort (%1)").arg(status);
}

QString failedLoginText(std::exception_ptr error, const QString &host, const QString &port)
{
    const QString server = host + QLatin1Char(':') + port;
    // The first handler that matches wins, so the clauses must stay in this order; any type not
    // listed gets the generic text below.
    try {
        std::rethrow_exception(error);
    } catch (const EIdReadTimeout &) {
        return QStringLiteral("Server %1 antwortet nicht").arg(server);
    } catch (const EIdOSSLConnectError &) {
        return QStringLiteral("TLS-Verbindung zu %1 fehlgeschlagen").arg(server);
    } catch (const EIdOSSLCouldNotLoadSSLLibrary &) {
        return QStringLiteral("TLS-Bibliothek nicht ladbar");
    } catch (const EIdConnClosedGracefully &) {
        return QStringLiteral("Verbindung zu %1 abgebrochen").arg(server);
    } catch (const EIdSocketError &) {
        return QStringLiteral("Server %1 nicht erreichbar").arg(server);
    } catch (...) {
    }
    return QStringLiteral("keine Antwort von %1").arg(server);
}

QString emptyLoginReplyText()
{
    return QStringLiteral("leere Antwort des Servers");
}

QString malformedLoginReplyText()
{
    return QStringLiteral("Antwort des Servers ist kein XML");
}

} // namespace app
