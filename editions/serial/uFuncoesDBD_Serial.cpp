/*
 * Packs each serial-only report into one request for "DBDispositivos" on the given
 * IGerenteComunicacao: parallel lists carry the parameter names and values, and the statistics
 * records travel as an object beside them.
 */
#include "editions/serial/uFuncoesDBD_Serial.h"

#include "contracts/device/DBDispositivos_Intf.h"

namespace norvex {

// Estatistico goes by pointer to the caller's list, which must stay alive until the send returns.
void InformarDadosEstatisticos(IGerenteComunicacao& Gerente, const contracts::device::ListaEstatisticosAVLS& Estatistico,
                               const std::string& NumeroSerie, const std::string& IdentificadorDispositivo,
                               const std::string& Tecnologia, bool TipoBaixa) {
  Gerente.EnviarParametrosObjetos("", "DBDispositivos", "InformarDadosEstatisticos",
                                  {"NumeroSerie", "IdentificadorDispositivo", "Tecnologia", "TipoBaixa"},
                                  {Variant(NumeroSerie), Variant(IdentificadorDispositivo), Variant(Tecnologia),
                                   Variant(TipoBaixa)},
                                  {"Estatistico"}, {&Estatistico});
}

void SerialAtualizarVersaoFirmware(IGerenteComunicacao& Gerente, const std::string& NumeroSerie,
                                   const std::string& Versao, const std::string& Serial) {
  // Names and values correspond by position, so a new parameter needs an entry at the same place
  // in both lists.
  Gerente.EnviarParametros("", "DBDispositivos", "SerialAtualizarVersaoFirmware", {"NumeroSerie", "Versao", "Serial"},
                           {Variant(NumeroSerie), Variant(Versao), Variant(Serial)});
}

void SerialVerificarCRCCG(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                          int32_t CRC) {
  // The checksum travels under the name "CRC_Serial", not the argument's own name.
  Gerente.EnviarParametros("", "DBDispositivos", "SerialVerificarCRCCG", {"NumeroSerie", "Tecnologia", "CRC_Serial"},
                           {Variant(NumeroSerie), Variant(Tecnologia), Variant(CRC)});
}

}  // namespace norvex
