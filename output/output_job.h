// The settings of the current output job.
#pragma once

#include "datafiles/text_file.h"

namespace tabulon {

enum class OutputDestination { None, Printer, Screen, Disk };

struct OutputJob {
  OutputDestination destination = OutputDestination::None;
  bool formFeedAfterRecord = false;
  bool emphasizedPrint = false;
  bool pauseAfterRecord = false;
  TextFile printFile;  // open only for Disk, from the print-file question to the run's end
};

}  // namespace tabulon
