#pragma once

#include "contract/ListContract.h"
#include "exchange/TransferRecords.h"

#include <QString>

// The transfer records' fields by the contract's names, for the exchanges that
// read them and the data window that writes them.

// The record's filter behind a query field; nullptr when the list has no such filter.
QString *filterField(TBWKom &record, contract::Field field);
QString *filterField(TWaeKom &record, contract::Field field);
QString *filterField(TWaschKom &record, contract::Field field);
const QString *filterField(const TBWKom &record, contract::Field field);
const QString *filterField(const TWaeKom &record, contract::Field field);
const QString *filterField(const TWaschKom &record, contract::Field field);

// The paging key of a new load, the key of the list's first chunk.
void setStartPagingKey(TBWKom &record);
void setStartPagingKey(TWaeKom &record);
void setStartPagingKey(TWaschKom &record);
