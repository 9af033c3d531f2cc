// The Headers command: the current data set's fields as number, name and
// length, five entries of 16 columns to a row.
#pragma once

namespace tabulon {

struct FieldCatalog;

void showHeaders(const FieldCatalog& catalog);

}  // namespace tabulon
