// The printer: the device or file named by TABULON_PRINTER (default
// /dev/lp0), opened on the first bytes of a run and written raw.
#pragma once

#include <string_view>

namespace tabulon {

// Sends bytes to the printer. Failures: 68 when it cannot be opened at all,
// 24 busy or not answering, 25 device fault, 27 out of paper.
void printerWrite(std::string_view bytes, int location);
// Closes the printer; the next run opens it again.
void printerClose();

// The failure code for an errno value of a printer write.
int printerFailureCode(int err);

}  // namespace tabulon
