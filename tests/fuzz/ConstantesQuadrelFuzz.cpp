// The device byte codecs on any bytes, texts, values and widths.
//
// Input: the bytes, then (taken from its end) a value, a width and a BCD
// size.
// Checks: hex text and bytes convert into each other without loss; up to 4
// (8) bytes read as a number and written back in as many bytes are the same
// bytes; a value written in a width reads back as its low bytes; BCD digits
// read back from their nibbles; a badge is 14 digits or the bytes as they
// came; nothing raises but our own errors.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundations/ConstantesQuadrel.h"
#include "platform/Text.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

void CheckHex(const std::string& bytes) {
  const std::string hexa = BytesParaHexa(bytes);
  if (hexa.size() != 2 * bytes.size() || HexaParaBytes(hexa) != bytes) Broken("bytes lost through hex: " + hexa);
  // The bytes read as hex text: refused, or the pairs they hold.
  std::string pairs;
  if (RunsClean([&] { pairs = HexaParaBytes(bytes); })) {
    if (pairs.size() != bytes.size() / 2 || BytesParaHexa(pairs) != UpperCase(bytes.substr(0, 2 * pairs.size())))
      Broken("hex text read as other bytes: " + BytesParaHexa(pairs));
  }
}

uint64_t BigEndian(const std::string& bytes) {
  uint64_t value = 0;
  for (unsigned char c : bytes) value = (value << 8) | c;
  return value;
}

void CheckIntegers(const std::string& bytes) {
  const std::string four = bytes.substr(0, 4);
  int32_t value32 = 0;
  const bool read32 = RunsClean([&] { value32 = BytesParaInt(four); });
  if (read32 == four.empty()) Broken("BytesParaInt of " + std::to_string(four.size()) + " bytes");
  if (read32) {
    if (static_cast<uint32_t>(value32) != BigEndian(four)) Broken("BytesParaInt of $" + BytesParaHexa(four));
    if (IntParaBytes(value32, static_cast<int32_t>(four.size())) != four)
      Broken("IntParaBytes does not give back $" + BytesParaHexa(four));
  }

  const std::string eight = bytes.substr(0, 8);
  int64_t value64 = 0;
  const bool read64 = RunsClean([&] { value64 = BytesParaInt64(eight); });
  if (read64 == eight.empty()) Broken("BytesParaInt64 of " + std::to_string(eight.size()) + " bytes");
  if (read64 && static_cast<uint64_t>(value64) != BigEndian(eight)) Broken("BytesParaInt64 of $" + BytesParaHexa(eight));

  // Wider than the number: refused unless the bytes above it are zeros.
  if (bytes.size() > 8) {
    const bool zeros = bytes.find_first_not_of('\0') >= bytes.size() - 8;
    if (RunsClean([&] { (void)BytesParaInt64(bytes); }) != zeros) Broken("BytesParaInt64 of $" + BytesParaHexa(bytes));
  }
}

void CheckWidth(int32_t value, int32_t width) {
  std::string bytes;
  if (!RunsClean([&] { bytes = IntParaBytes(value, width); })) return;
  if (static_cast<int32_t>(bytes.size()) != width) Broken("IntParaBytes wrote another width");
  if (width == 0) return;
  // The low bytes of the value, then its sign.
  const std::string low = bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 8));
  const int bits = 8 * static_cast<int>(low.size());
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  if (BigEndian(low) != (static_cast<uint64_t>(static_cast<int64_t>(value)) & mask))
    Broken("IntParaBytes(" + std::to_string(value) + ") wrote $" + BytesParaHexa(bytes));
  const char sign = value < 0 ? '\xFF' : '\0';
  if (bytes.substr(0, bytes.size() - low.size()).find_first_not_of(sign) != std::string::npos)
    Broken("IntParaBytes(" + std::to_string(value) + ") wrote $" + BytesParaHexa(bytes));
}

void CheckBcd(const std::string& text, int32_t size) {
  std::string bcd;
  if (!RunsClean([&] { bcd = TextoParaBCD(text, size); })) return;
  if (static_cast<int32_t>(bcd.size()) != std::max(size, 0)) Broken("TextoParaBCD wrote another size");
  std::string digits = text;
  if (const size_t open = digits.find('('); open != std::string::npos) digits.erase(open, 1);
  if (const size_t close = digits.find(')'); close != std::string::npos) digits.erase(close, 1);
  std::string back;
  for (unsigned char c : bcd) {
    for (int nibble : {c >> 4, c & 0x0F}) {
      if (nibble > 9) break;
      back += static_cast<char>('0' + nibble);
    }
    if ((c & 0x0F) > 9) break;
  }
  if (back != digits) Broken("TextoParaBCD(\"" + text + "\") reads back as \"" + back + "\"");
}

void CheckBadge(const std::string& bytes) {
  const std::string id = IdentificarCracha(bytes);
  if (id != bytes && (id.size() != 14 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos))
    Broken("a badge read as " + id);
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  FuzzedDataProvider provider(data, size);
  const auto value = provider.ConsumeIntegral<int32_t>();
  const auto width = provider.ConsumeIntegralInRange<int32_t>(-1, kMaximoBytesCampo);
  const auto bcdSize = provider.ConsumeIntegralInRange<int32_t>(-1, kMaximoBytesCampo);
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  CheckHex(bytes);
  CheckIntegers(bytes);
  CheckWidth(value, width);
  CheckBcd(bytes, bcdSize);
  CheckBadge(bytes);
  RunsClean([&] { (void)TextoParaByte(bytes); });
  (void)NomeTipoMensagem(static_cast<uint8_t>(value));
  return 0;
}
