// The statistics-record decoders of the serial devices on any record.
//
// Input: one byte that picks the layout (0: the 64-byte record, 1: type
// "02", 2: type "03", others in turn), then the record.
// Checks: the "02"/"03" decoder never raises; the 64-byte one raises only
// our own error, and only for a record too short for its date bytes; a
// record taken (Processado) has every byte its layout reads and real dates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/serial/uDecodificadorEstatisticos.h"
#include "platform/DateTime.h"
#include "support/DecodificadorFuzz.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

void CheckTaken(const contracts::device::TEstatisticoAVLS& registro, size_t tamanho, size_t lido, bool comFuso) {
  if (!registro.Processado()) return;
  if (tamanho < lido) Broken("a record of " + std::to_string(tamanho) + " bytes taken");
  if (!RealDate(registro.DataHoraGMT())) Broken("a record taken without a date");
  if (comFuso && registro.DataHora() != IncHour(registro.DataHoraGMT(), -3)) Broken("a record's local time");
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  if (size == 0) return 0;
  const std::string_view dados = Bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::unique_ptr<contracts::device::TEstatisticoAVLS> registro;
      if (!RunsClean([&] { registro = ProcessarPontoEstatistico(ContextoFuzz(), "00000003", dados); })) {
        if (dados.size() >= 17) Broken("a 64-byte record of " + std::to_string(dados.size()) + " bytes raised");
        return 0;
      }
      CheckTaken(*registro, dados.size(), 63, true);
      break;
    }
    case 1:
      CheckTaken(*ProcessarPontoEstatisticoParcial(ContextoFuzz(), "00000003", dados, "02"), dados.size(), 80, false);
      break;
    default:
      CheckTaken(*ProcessarPontoEstatisticoParcial(ContextoFuzz(), "00000003", dados, "03"), dados.size(), 88, true);
      break;
  }
  return 0;
}
