// The list of data sets or forms that both flows show before asking for one.
#pragma once

#include <string_view>

namespace tabulon {

// Lists "*.DTA" or "*.FRM" from the cursor's row on, extensions blanked.
// Nothing matching fails with code 53 at `location`.
void showFileList(std::string_view pattern, int location);

}  // namespace tabulon
