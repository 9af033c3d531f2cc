#include "editor/headers_display.h"

#include <string>

#include "datafiles/field_catalog.h"
#include "editor/editor_format.h"
#include "platform/console.h"

namespace tabulon {

void showHeaders(const FieldCatalog& catalog) {
  setNormal();
  printLine();
  printLine("    *** HEADERS   Number-Name-Length ***");
  for (int i = 1; i <= catalog.fieldCount && i <= kMaxFields; ++i) {
    print(" " + twoColumn(i) + "-");
    std::string name = catalog.fieldName[static_cast<size_t>(i)].substr(0, 9);
    name.resize(9, ' ');
    setReverse();
    print(name);
    setNormal();
    print("-" + twoColumn(catalog.fieldLength[static_cast<size_t>(i)]));
  }
  // Ends the last row; after a full row the cursor already stands on a new
  // one, which stays empty.
  printLine();
}

}  // namespace tabulon
