// Fuzz target: the bytes a terminal sends, in arrivals at times the input
// chooses. Whatever arrives, every key has the console's shape (one
// character that is not 0, or 0 and an extended code, either behind the
// paste mark), and a tick long after the last byte leaves nothing waiting.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/keys.h"

namespace {

using namespace tabulon;

void checkShape(const std::string& key) {
  std::string_view k = isPasted(key) ? unpasted(key) : std::string_view(key);
  const bool shaped = k.size() == 1 ? k[0] != '\0' : k.size() == 2 && k[0] == '\0';
  if (!shaped) std::abort();
}

void drain(KeyDecoder& decoder) {
  while (decoder.hasKey())
    checkShape(decoder.takeKey());
}

}  // namespace

// The input is pieces: a byte that gives the piece's length (low 4 bits)
// and the milliseconds since the piece before (high 4 bits, times 10),
// then the piece's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder decoder;
  uint64_t now = 1000;
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const size_t length = control & 0x0F;
    now += 10u * (control >> 4);
    const size_t take = length < size - at ? length : size - at;
    decoder.tick(now);
    drain(decoder);
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + at), take), now);
    drain(decoder);
    at += take;
  }
  // Long after: a lone Escape, a sequence cut short and a paste that never
  // ended are all over.
  decoder.tick(now + 10 * KeyDecoder::kPasteGiveUpMs);
  drain(decoder);
  if (decoder.deadlineMs() != 0) std::abort();
  return 0;
}
