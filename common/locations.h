// Location numbers of the steps that can fail. A failure carries the number
// of its step to the error recovery, which decides by it where to go on.
//
// These numbers are shown to users ("...Error 61 encountered on line 8180")
// and the manual explains them by number: they never change. A new step takes a new number;
// an old one is never reused for another step.
#pragma once

namespace tabulon {

constexpr int kLocStartClose = 390;
constexpr int kLocExitClose = 610;
constexpr int kLocBreakClose = 2065;
constexpr int kLocHeaderRead = 2480;
constexpr int kLocFormRead = 3940;
constexpr int kLocFormWrite = 4010;
constexpr int kLocEditListDataSets = 5060;
constexpr int kLocEditOpenHeader = 5070;
constexpr int kLocEditListForms = 5120;
constexpr int kLocEditOpenForm = 5160;
constexpr int kLocEditQuitClose = 5380;
constexpr int kLocEditLineRange = 5240;  // an accepted line number or count
constexpr int kLocEditStore = 5460;
constexpr int kLocOutListDataSets = 7080;
constexpr int kLocOutOpenHeader = 7130;
constexpr int kLocOutOpenIndexData = 7140;
// The data set checks of the output flow span 7130 to this location.
constexpr int kLocOutDataSetChecksEnd = 7150;
constexpr int kLocOutListForms = 7190;
constexpr int kLocOutOpenForm = 7240;
constexpr int kLocOutOpenPrintFile = 7310;
constexpr int kLocRunOpenData = 7670;
constexpr int kLocRunDataLayout = 7700;
constexpr int kLocRunOpenIndex = 7750;
constexpr int kLocRunEmphasisOn = 7840;
constexpr int kLocRunFirstEntry = 7850;
constexpr int kLocRunReadRecord = 7920;
constexpr int kLocRunPrintLine = 8153;
constexpr int kLocRunWriteLine = 8180;
constexpr int kLocRunFormFeed = 8190;
constexpr int kLocRunNextEntry = 8220;
constexpr int kLocRunEmphasisOff = 8230;
constexpr int kLocRunClose = 8260;
constexpr int kLocScreenPosition = 9010;  // a cursor position off the screen

}  // namespace tabulon
