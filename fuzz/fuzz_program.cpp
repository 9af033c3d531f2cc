// Fuzz target: the whole program run headless on a key script made from the
// input (each byte picks a key or an answer) over a small data set. Whatever
// the keys, the program ends or waits for more keys, and the data set's
// files stay byte for byte as they were.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/failure.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/key_script.h"
#include "program/program_state.h"
#include "tests/key_tokens.h"

namespace {

using namespace tabulon;

const char kHeader[] = "NAME\r\n10\r\nCITY\r\n8\r\nAMOUNT#\r\n6\r\n\x1a";
const char kData[] = "Smith     London    12 Jones|1\\   Rome     -3    ";
const char kIndex[] = " .....   1/.....   9 .....   2 .....0003\\.....    ";
const char kForm[] =
    "Dear |-1\\~~~~~~~,\r\n|2\\~~~~~\r\n|-2\\~~~~\r\nAmount: |3\\~~~\r\n\\\r\n\x1a";

void put(const char* name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void enterScratchDirectory() {
  static bool done = false;
  if (done) return;
  char tmpl[] = "/tmp/tabulon-fuzz-program-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chdir(tmpl) != 0) std::abort();
  ::setenv("TABULON_PRINTER", "printer.out", 1);
  put("SET.HDR", std::string_view(kHeader, sizeof kHeader - 1));
  put("SET.DTA", std::string_view(kData, sizeof kData - 1));
  put("SET.INX", std::string_view(kIndex, sizeof kIndex - 1));
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enterScratchDirectory();
  put("FORM.FRM", std::string_view(kForm, sizeof kForm - 1));
  std::string script;
  for (size_t i = 0; i < size; ++i)
    script += test::kKeyTokens[data[i] % test::kKeyTokenCount];
  setKeyScript(script);
  console().reset();
  // Programs follow one another on the rest of the script until it is used up.
  for (int program = 0; program < 64; ++program) {
    ProgramState state;
    try {
      startUp(state);
    } catch (const BreakExit&) {
    } catch (const ScriptExhausted&) {
      break;
    }
  }
  try {
    closeAllFiles(0);
  } catch (const Failure&) {
  }
  if (get("SET.HDR") != std::string_view(kHeader, sizeof kHeader - 1) ||
      get("SET.DTA") != std::string_view(kData, sizeof kData - 1) ||
      get("SET.INX") != std::string_view(kIndex, sizeof kIndex - 1)) {
    std::abort();
  }
  return 0;
}
