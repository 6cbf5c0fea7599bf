/*
 * Maps contract fields to the filter strings of the transfer records, and sets each record's
 * starting paging key. The two item lists share one template mapping because their records have
 * the same members, while the wearer list has its own four filters. A field that a list does not
 * filter on yields nullptr, which a caller such as the chunk query builder turns into an error.
 * The const overloads go through the mutable mapping, so each list's table is written once.
 */
#include "exchange/RecordFields.h"

#include "exchange/ChunkRows.h"
#include "exchange/ContractText.h"

namespace {

// Covers the sixteen filter fields of the item lists. Credential, paging-key and any other fields
// fall to the default and give nullptr.
template <ItemList L>
QString *itemFilter(TItemKom<L> &record, contract::Field field)
{
    switch (field) {
    case contract::Field::ItemId: return &record.FilterWaescheID;
    case contract::Field::WearerNumber: return &record.FilterTraegerNr;
    case contract::Field::FirstName: return &record.FilterVorname;
    case contract::Field::Surname: return &record.FilterName;
    case contract::Field::ArticleNumber: return &record.FilterArtNr;
    case contract::Field::Article: return &record.FilterArtikel;
    case contract::Field::Batch: return &record.FilterCharge;
    case contract::Field::Size: return &record.FilterGroesse;
    case contract::Field::MaxWashes: return &record.FilterMaxWasch;
    case contract::Field::Washes: return &record.FilterAnzWasch;
    case contract::Field::CreatedBefore: return &record.FilterAngVor;
    case contract::Field::CreatedAfter: return &record.FilterAngNach;
    case contract::Field::ReceivedBefore: return &record.FilterEingVor;
    case contract::Field::ReceivedAfter: return &record.FilterEingNach;
    case contract::Field::DispatchedBefore: return &record.FilterAusgVor;
    case contract::Field::DispatchedAfter: return &record.FilterAusgNach;
    default: return nullptr;
    }
}

} // namespace

QString *filterField(TBWKom &record, contract::Field field)
{
    // The wearer list filters only on wearer number, first name, surname and living area.
    switch (field) {
    case contract::Field::WearerNumber: return &record.FilterBewNr;
    case contract::Field::FirstName: return &record.FilterVorname;
    case contract::Field::Surname: return &record.FilterName;
    case contract::Field::LivingArea: return &record.FilterWB;
    default: return nullptr;
    }
}

QString *filterField(TWaeKom &record, contract::Field field)
{
    return itemFilter(record, field);
}

QString *filterField(TWaschKom &record, contract::Field field)
{
    return itemFilter(record, field);
}

// Only read through the pointer, so dropping const to share the map is safe.
const QString *filterField(const TBWKom &record, contract::Field field)
{
    return filterField(const_cast<TBWKom &>(record), field);
}

const QString *filterField(const TWaeKom &record, contract::Field field)
{
    return filterField(const_cast<TWaeKom &>(record), field);
}

const QString *filterField(const TWaschKom &record, contract::Field field)
{
    return filterField(const_cast<TWaschKom &>(record), field);
}

void setStartPagingKey(TBWKom &record)
{
    // The wearer list pages by a 32-bit number, so the contract's start text is read as one. The
    // item lists page by text and take the start text unchanged.
    const QString start = exchange::contractText(contract::wearers.pagingStart);
    record.LetzteBewNummer = exchange::readTrimmedSignedInt32(start).value();
}

void setStartPagingKey(TWaeKom &record)
{
    record.LetzteIDNummer = exchange::contractText(contract::items.pagingStart);
}

void setStartPagingKey(TWaschKom &record)
{
    record.LetzteIDNummer = exchange::contractText(contract::washes.pagingStart);
}
