/*
 * Makes the data sets and forms that the benchmarks merge, with contents that are made up but
 * repeatable. Each data-set writer turns a list of field names and lengths into a header file,
 * streams the records to a data file one at a time, and ends with an index that lists the record
 * numbers in the wanted order. Record values come from an Lcg that each writer creates for itself,
 * so one writer's output does not depend on which others ran before. The form writers join fixed
 * or counted lines with CR LF and a closing 0x1A byte. Forms refer to fields by their position
 * from 1, so a form and the field list of its data set have to change together.
 */
#include "bench/data_set_generator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/data_set_writer.h"

namespace tabulon::bench {

namespace {

struct FieldSpec {
  std::string name;
  int length;
};

// The position counted from 1 is the number the letter's references use: |-3 is LAST, |8 is
// BALANCE#. The lengths appear again as literals in the appendDataValue calls of
// writeBenchDataSet, and both places must agree or the records no longer match the header.
const std::vector<FieldSpec> kFields = {
    {"TITLE", 4},   {"FIRST", 12}, {"LAST", 16}, {"COMPANY", 24},
    {"STREET", 24}, {"CITY", 16},  {"ZIP", 6},   {"BALANCE#", 10},
};

constexpr const char* kTitles[] = {"Mr", "Mrs", "Ms", "Dr"};
constexpr const char* kFirst[] = {"Anna",   "Bernard", "Carla", "David", "Emil", "Frieda",
                                  "Georg",  "Hanna",   "Ivo",   "Julia", "Karl", "Lena",
                                  "Moritz", "Nina",    "Otto",  "Paula"};
constexpr const char* kLast[] = {"Adler",   "Becker",  "Czerny",   "Dietrich", "Engel",
                                 "Fischer", "Gruber",  "Hoffmann", "Imhof",    "Jansen",
                                 "Keller",  "Lindner", "Mayer",    "Neumann",  "Oberhofer"};
constexpr const char* kCompanies[] = {"Atlas Machine Works", "Birchwood Supply Co.",
                                      "Copperfield & Sons", "Delta Freight Ltd."};
constexpr const char* kStreets[] = {"12 Harbour Road", "7 Mill Lane", "221 Station Street",
                                    "45 Orchard Close", "3 Market Square"};
constexpr const char* kCities[] = {"Springfield", "Riverton", "Lakeside", "Fairview", "Greenville"};

// A small deterministic generator: the same data set on every run.
struct Lcg {
  // Every Lcg starts from this state, so adding, dropping or reordering a draw in a writer changes
  // all values it draws afterwards.
  uint64_t s = 0x2545F4914F6CDD1DULL;
  uint32_t next() {
    // The unsigned 64-bit product wraps around, which is the generator's modulus of 2^64.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // Only the top 31 bits are given out. In a generator with a power-of-two modulus the low bits
    // repeat after short periods, and the callers take remainders, which would show that.
    return static_cast<uint32_t>(s >> 33);
  }
  // N comes from the array itself, so a name table can grow without a count to maintain, though
  // the drawn data then changes.
  template <size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[next() % N];
  }
};

// Replaces any old file. Binary mode keeps the CR LF pairs and the 0x1A byte as they are on every
// platform.
void writeAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed and the write does nothing, so this one test also
  // reports a missing directory.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Splits the specs into two parallel lists; entry k of the names belongs to entry k of the
// lengths.
std::string headerOf(const std::vector<FieldSpec>& fields) {
  std::vector<std::string> names;
  std::vector<int> lengths;
  for (const FieldSpec& f : fields) {
    names.push_back(f.name);
    lengths.push_back(f.length);
  }
  return headerFileBytes(names, lengths);
}

// The index: a live entry per record in the given order, then the end entry.
// The bytes between an entry's mark and its number, which no reader looks
// at, are dots.
void writeIndex(const std::filesystem::path& path, int fieldCount,
                const std::vector<int>& recordNumbers) {
  writeAll(path, indexFileBytes(recordNumbers, fieldCount, '.'));
}

// A Fisher-Yates shuffle of 1 to records, written out because the standard does not fix how
// std::shuffle uses its generator. For 3 records, i = 3 swaps the last place with any of the
// three, then i = 2 swaps the middle one with either of the first two. With 0 or 1 records the
// loop does not run; records must not be negative, as the cast would make it a huge size.
std::vector<int> shuffled(int records, Lcg& rng) {
  std::vector<int> order(static_cast<size_t>(records));
  std::iota(order.begin(), order.end(), 1);
  for (size_t i = order.size(); i > 1; --i)
    std::swap(order[i - 1], order[rng.next() % i]);
  return order;
}

}  // namespace

void writeBenchDataSet(const std::filesystem::path& dir, int records, IndexOrder order) {
  writeAll(dir / "BENCH.HDR", headerOf(kFields));
  // Streamed to the file, so the generator holds no more than a record.
  std::ofstream data(dir / "BENCH.DTA", std::ios::binary | std::ios::trunc);
  Lcg rng;
  // Filled only for the alphabetical order; names[n - 1] belongs to record n.
  std::vector<std::string> names;  // "LAST FIRST" of every record
  std::string record;
  for (int n = 1; n <= records; ++n) {
    record.clear();
    appendDataValue(record, rng.pick(kTitles), 4);
    // Both names are kept in variables because the sort key below needs the same draw that went
    // into the record.
    const char* first = rng.pick(kFirst);
    const char* last = rng.pick(kLast);
    appendDataValue(record, first, 12);
    appendDataValue(record, last, 16);
    // About half the records get an empty company. A second number is drawn only when there is a
    // company, so the number of draws differs from record to record.
    appendDataValue(record, rng.next() % 2 == 0 ? rng.pick(kCompanies) : "", 24);
    // About one record in ten has no street.
    appendDataValue(record, rng.next() % 10 == 0 ? "" : rng.pick(kStreets), 24);
    appendDataValue(record, rng.pick(kCities), 16);
    char zip[8];
    // Leading zeros keep five digits: 742 becomes 00742.
    std::snprintf(zip, sizeof zip, "%05u", rng.next() % 100000);
    appendDataValue(record, zip, 6);
    char balance[16];
    // At most 4999.99, seven characters, so it fits both the buffer and the field of 10.
    std::snprintf(balance, sizeof balance, "%u.%02u", rng.next() % 5000, rng.next() % 100);
    appendDataValue(record, balance, 10);
    endDataRecord(record);
    data.write(record.data(), static_cast<std::streamsize>(record.size()));
    if (order == IndexOrder::Alphabetical) names.push_back(std::string(last) + " " + first);
  }
  if (!data) throw std::runtime_error("cannot write the data set");
  std::vector<int> numbers(static_cast<size_t>(records));
  std::iota(numbers.begin(), numbers.end(), 1);
  if (order == IndexOrder::Alphabetical) {
    // There are only 16 x 15 = 240 different names, so large data sets hold many equal keys. The
    // stable sort leaves those in file order, which makes the index fully determined by the data.
    std::stable_sort(numbers.begin(), numbers.end(), [&](int a, int b) {
      return names[static_cast<size_t>(a - 1)] < names[static_cast<size_t>(b - 1)];
    });
  } else if (order == IndexOrder::Shuffled) {
    // Uses the generator where the records left it, so this order depends on the draws made above
    // as well as on the record count.
    numbers = shuffled(records, rng);
  }
  writeIndex(dir / "BENCH.INX", static_cast<int>(kFields.size()), numbers);
}

void writeBenchLetter(const std::filesystem::path& dir) {
  // 66 lines: the address block (company and street lines are dropped when
  // empty), the salutation, the body and the closing; 13 references.
  const std::vector<std::string> lines = {
      "|1\\~ |-2\\~~~~~~~~ |-3\\~~~~~~~~~~~~",
      "|-4\\~~~~~~~~~~~~~~~~~~~~",
      "|-5\\~~~~~~~~~~~~~~~~~~~~",
      "|-7\\~~ |-6\\~~~~~~~~~~~~",
      "",
      "",
      "                                       Account balance: |8\\~~~~~~~",
      "",
      "Dear |-1\\ |-3\\,",
      "",
      "Thank you for your continued business over the past",
      "year. We value every one of our customers and write",
      "to tell you of a few changes to your account.",
      "",
      "Your balance is |-8\\~~~~~~. If you have paid",
      "it already, please disregard this notice.",
      "",
      "From the first of next month our office",
      "hours change. We are open on weekdays",
      "from nine to five, and on Saturday",
      "mornings from nine to twelve.",
      "",
      "Our new statements list every payment you",
      "made in the month, with its date and amount,",
      "so that you can check your account at a glance.",
      "Should you find an entry you do not recognise,",
      "call us or write to the address above and we",
      "will look into it at once. Payments reach us",
      "fastest by bank transfer; cheques take a few",
      "days longer to be credited to your account.",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "Please keep this letter",
      "with your records.",
      "",
      "Yours sincerely,",
      "",
      "",
      "",
      "Customer Accounts",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "",
      "Please quote our reference |-3\\/|-7\\ when you write to us.",
  };
  // Catches an edit that adds or loses a line of the list. The output benchmark reports this form
  // as 66 lines too.
  if (lines.size() != 66) throw std::logic_error("the letter must have 66 lines");
  std::string bytes;
  for (const std::string& l : lines)
    bytes += l + "\r\n";
  // The 0x1A byte is the DOS end-of-text mark; it follows the last line and is not counted among
  // the 66.
  bytes += '\x1a';
  writeAll(dir / "LETTER.FRM", bytes);
}

namespace {
constexpr int kWideFields = 40;
// The 40 fields of 790 bytes and the amount of 10 make 31,610 bytes; the end of the record brings
// it to 31,611.
constexpr int kWideLength = 790;
constexpr int kWideFormLines = 60;
}  // namespace

void writeWideDataSet(const std::filesystem::path& dir, int records) {
  std::vector<FieldSpec> fields;
  for (int f = 1; f <= kWideFields; ++f)
    fields.push_back({"TEXT" + std::to_string(f), kWideLength});
  fields.push_back({"AMOUNT#", 10});
  writeAll(dir / "WIDE.HDR", headerOf(fields));

  // Words to fill the values from; each value is of a length between 16 and
  // the whole field, blank-padded.
  const std::string_view words =
      "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua ut enim ad minim veniam quis nostrud ";
  // Holds at least 2 x 790 = 1580 characters. A value starts at 789 at the latest and is at most
  // 790 long, so it ends by 1579 and substr never cuts it short.
  std::string text;
  while (text.size() < 2 * kWideLength)
    text += words;
  std::ofstream data(dir / "WIDE.DTA", std::ios::binary | std::ios::trunc);
  Lcg rng;
  std::string record;
  for (int n = 1; n <= records; ++n) {
    record.clear();
    for (int f = 1; f <= kWideFields; ++f) {
      // The remainder runs from 0 to 774, which gives lengths from 16 to 790.
      const size_t length = 16 + rng.next() % (kWideLength - 15);
      appendDataValue(record, std::string_view(text).substr(rng.next() % kWideLength, length),
                      kWideLength);
    }
    appendDataValue(record, std::to_string(rng.next() % 100000), 10);
    endDataRecord(record);
    data.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  if (!data) throw std::runtime_error("cannot write the wide data set");
  // The extra field is AMOUNT#, which kWideFields does not count.
  writeIndex(dir / "WIDE.INX", kWideFields + 1, shuffled(records, rng));
}

void writeWideForm(const std::filesystem::path& dir) {
  std::string bytes;
  for (int line = 1; line <= kWideFormLines; ++line) {
    const int field = 1 + (line - 1) % kWideFields;
    bytes += "Note " + std::to_string(line) + ": |-" + std::to_string(field) + "\\\r\n";
  }
  bytes += '\x1a';
  writeAll(dir / "WIDE.FRM", bytes);
}

// groups must be at least 1 when rows is above 0; otherwise no record is written while the index
// still lists rows entries.
void writeInvoiceLines(const std::filesystem::path& dir, int rows, int groups) {
  const std::vector<FieldSpec> fields = {{"CUSTNO", 6}, {"CUSTOMER", 24}, {"STREET", 24},
                                         {"CITY", 16},  {"ARTICLE", 30},  {"QTY#", 4},
                                         {"PRICE#", 8}, {"AMOUNT#", 9}};
  writeAll(dir / "INVLINES.HDR", headerOf(fields));
  std::ofstream data(dir / "INVLINES.DTA", std::ios::binary | std::ios::trunc);
  Lcg rng;
  std::string record;
  for (int g = 0; g < groups; ++g) {
    // The rows spread evenly over the customers, in order.
    const int from = static_cast<int>(static_cast<long long>(rows) * g / groups);
    const int to = static_cast<int>(static_cast<long long>(rows) * (g + 1) / groups);
    char number[16];
    // Fills the 6-byte field exactly up to customer 999999.
    std::snprintf(number, sizeof number, "%06d", g + 1);
    // The name and address are drawn once per customer, so all of a customer's lines carry the
    // same ones. Two customers may share a name; the number tells them apart.
    const std::string customer = std::string(rng.pick(kFirst)) + " " + rng.pick(kLast);
    const char* street = rng.pick(kStreets);
    const char* city = rng.pick(kCities);
    for (int row = from; row < to; ++row) {
      record.clear();
      appendDataValue(record, number, 6);
      appendDataValue(record, customer, 24);
      appendDataValue(record, street, 24);
      appendDataValue(record, city, 16);
      appendDataValue(record, rng.pick(kCompanies), 30);
      const unsigned qty = 1 + rng.next() % 20;
      // Prices run from 1.00 to 99.99 and are kept in whole cents, so that the amount below is
      // exact.
      const unsigned cents = 100 + rng.next() % 9900;
      char text[16];
      std::snprintf(text, sizeof text, "%u", qty);
      appendDataValue(record, text, 4);
      std::snprintf(text, sizeof text, "%u.%02u", cents / 100, cents % 100);
      appendDataValue(record, text, 8);
      // For 3 pieces at 1234 cents the product is 3702, printed as 37.02. The largest, 20 x 9999,
      // gives 1999.80 and fits the field of 9.
      std::snprintf(text, sizeof text, "%u.%02u", qty * cents / 100, qty * cents % 100);
      appendDataValue(record, text, 9);
      endDataRecord(record);
      data.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
  }
  if (!data) throw std::runtime_error("cannot write the invoice lines");
  std::vector<int> numbers(static_cast<size_t>(rows));
  std::iota(numbers.begin(), numbers.end(), 1);
  writeIndex(dir / "INVLINES.INX", static_cast<int>(fields.size()), numbers);
}

// The references follow the field order of writeInvoiceLines: 1 to 4 are the customer's number,
// name, street and city, and 5 to 8 the article, quantity, price and amount of the detail line.
void writeInvoiceForm(const std::filesystem::path& dir) {
  const std::vector<std::string> lines = {
      "                                             HARBOUR LANE BOOKS",
      "|-2\\~~~~~~~~~~~~~~~~~~~~~",
      "|-3\\~~~~~~~~~~~~~~~~~~~~~",
      "|-4\\~~~~~~~~~~~~~   Customer no. |-1\\~~",
      "",
      " Qty Article                           Price    Amount",
      "|6\\~ |5\\~~~~~~~~~~~~~~~~~~~~~~~~~~~ |7\\~~~~~ |8\\~~~~~~",
      "                                             ---------",
      "All prices include tax. Payment within 30 days, please.",
      "\\"};
  std::string bytes;
  for (const std::string& l : lines)
    bytes += l + "\r\n";
  bytes += '\x1a';
  writeAll(dir / "INVOICE.FRM", bytes);
}

}  // namespace tabulon::bench
