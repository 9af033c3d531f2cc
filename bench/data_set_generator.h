// Data sets and forms of the size of a large mailing, for the benchmark.
#pragma once

#include <filesystem>

namespace tabulon::bench {

// The order of the records in a data set's index.
enum class IndexOrder {
  FileOrder,     // record 1, 2, 3, ...: reads run through the data file
  Alphabetical,  // by last and first name: reads jump through the file
  Shuffled,      // a fixed random order
};

// Writes BENCH.HDR, BENCH.DTA and BENCH.INX: 8 fields, `records` records.
// Some records have no company and some no street, so their address lines
// are dropped by the merge.
void writeBenchDataSet(const std::filesystem::path& dir, int records, IndexOrder order);

// Writes LETTER.FRM: 66 lines (no end marker) with 13 field references.
void writeBenchLetter(const std::filesystem::path& dir);

// Writes WIDE.HDR, WIDE.DTA and WIDE.INX: 40 text fields of 790 bytes and a
// numeric one of 10 (records of 31,611 bytes), `records` records of values
// of many lengths, in a shuffled index.
void writeWideDataSet(const std::filesystem::path& dir, int records);

// Writes WIDE.FRM: 60 lines, each a short text and one wide field.
void writeWideForm(const std::filesystem::path& dir);

// Writes INVLINES.HDR, .DTA and .INX: `rows` invoice lines of `groups`
// customers, each customer's lines together (CUSTNO CUSTOMER STREET CITY
// ARTICLE QTY# PRICE# AMOUNT#), in file order.
void writeInvoiceLines(const std::filesystem::path& dir, int rows, int groups);

// Writes INVOICE.FRM: six lines of address and heads, a detail line (line
// 7), and two lines after it.
void writeInvoiceForm(const std::filesystem::path& dir);

}  // namespace tabulon::bench
