#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <optional>

// How a login attempt ended, in the words the "Login" button's tooltip and
// accessible description give: a refused login shows no message box, so the
// button is where the user can read why nothing happened.
namespace app {

// A reply with a status outside 200 to 299; retryAfter from its "Retry-After".
QString refusedLoginText(int status, std::optional<std::chrono::seconds> retryAfter);

// An attempt that got no reply from host:port.
QString failedLoginText(std::exception_ptr error, const QString &host, const QString &port);

// A 2xx reply with an empty body, or one that is not well-formed XML.
QString emptyLoginReplyText();
QString malformedLoginReplyText();

} // namespace app
