#pragma once

#include "contract/ListContract.h"

#include <QMap>
#include <QString>

#include <string>
#include <string_view>

// Request targets of the service's lists read from the contract, so that a
// test walks a list with the paths, pair order and start keys the client uses.
namespace testsupport {

inline QString contractString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The paging key of a load's first chunk.
inline QString startKey(contract::List list)
{
    return contractString(contract::contractOf(list).pagingStart);
}

// The chunk request with every pair in the contract's order: `credentials`
// ("USER=…&PW=…") where the customer pair stands, then the paging key and
// each filter, a value as given in `values` (already converted), else empty.
inline std::string chunkTarget(contract::List list, const QString &credentials, const QString &key,
                               const QMap<QString, QString> &values = {})
{
    const contract::ListContract &c = contract::contractOf(list);
    QString query;
    for (const contract::Parameter &parameter : c.chunkQuery) {
        if (parameter.field == contract::Field::Password)
            continue;
        if (!query.isEmpty())
            query += QLatin1Char('&');
        if (parameter.field == contract::Field::Customer) {
            query += credentials;
            continue;
        }
        const QString name = contractString(parameter.name);
        query += name + QLatin1Char('=');
        query += parameter.field == contract::Field::PagingKey ? key : values.value(name);
    }
    return (contractString(c.chunkPath) + QLatin1Char('?') + query).toStdString();
}

} // namespace testsupport
