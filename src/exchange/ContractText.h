#pragma once

#include "contract/ListContract.h"
#include "platform/PercentCoding.h"

#include <QString>

#include <string_view>

namespace exchange {

// A text of the list contract (UTF-8) as the client's QString.
inline QString contractText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A typed text as the query parameter carries it: percent-encoded where the
// contract says so (a "&" or "#" typed into it then cannot change the query).
inline QString filterText(const contract::Parameter &parameter, const QString &typed)
{
    return parameter.conversion == contract::Conversion::PercentEncoded ? platform::percentEncode(typed) : typed;
}

} // namespace exchange
