#pragma once

#include "contract/ListContract.h"

// The three sheets of the data window, one per list, valued as their page index in the page control.
using Sheet = contract::List;

constexpr int pageIndexOf(Sheet sheet)
{
    return static_cast<int>(sheet);
}
