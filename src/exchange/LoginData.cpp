/*
 * Builds login URLs from the stored server address and credentials. credentialsQuery joins the
 * contract's credential parameters in contract order, each value converted by credential, and
 * loginUrl puts that query behind the login path.
 */
#include "exchange/LoginData.h"

#include "exchange/ContractText.h"

#include <stdexcept>

QString LoginData::requestUrl(std::string_view path, const QString &query) const
{
    return QStringLiteral("https://") + IPWebServer + QLatin1Char(':') + PortWebServer + QLatin1Char(' ')
           + exchange::contractText(path) + QLatin1Char('?') + query;
}

QString LoginData::credential(const contract::Parameter &parameter) const
{
    QString value;
    switch (parameter.field) {
    case contract::Field::Customer: value = KDNummerPub; break;
    case contract::Field::Password: value = PWPub; break;
    // Only the customer and password fields have a value here, so a credential list naming any
    // other field throws instead of sending an empty value.
    default: throw std::logic_error("no credential: " + std::string(parameter.name));
    }
    return exchange::filterText(parameter, value);
}

QString LoginData::credentialsQuery() const
{
    QString query;
    for (const contract::Parameter &parameter : contract::credentials) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        query += exchange::contractText(parameter.name) + QLatin1Char('=') + credential(parameter);
    }
    return query;
}

QString LoginData::loginUrl() const
{
    return requestUrl(contract::loginPath, credentialsQuery());
}
