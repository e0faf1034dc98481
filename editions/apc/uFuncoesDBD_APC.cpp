/*
 * Turns typed calls into named requests for "DBDispositivos" and hands them to the communication
 * manager. Nothing is checked or kept here, so empty texts and empty lists go out as given.
 */
#include "editions/apc/uFuncoesDBD_APC.h"

#include "contracts/device/DBDispositivos_Intf.h"

namespace norvex {

using contracts::device::ListaAPCEventos;

void APCInserirEventos(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                       const std::string& IdentificadorDispositivo, const ListaAPCEventos& ListaEventos,
                       const std::string& InformacaoAdicional, bool TipoBaixa) {
  // Names and values are parallel lists: the fifth name, "TipoBaixa", belongs to the fifth value.
  // Reorder both together. The events travel apart from them, by address, as an object.
  Gerente.EnviarParametrosObjetos(
      "", "DBDispositivos", "APCInserirEventos",
      {"NumeroSerie", "Tecnologia", "IdentificadorDispositivo", "InformacaoAdicional", "TipoBaixa"},
      {Variant(NumeroSerie), Variant(Tecnologia), Variant(IdentificadorDispositivo), Variant(InformacaoAdicional),
       Variant(TipoBaixa)},
      {"ListaEventos"}, {&ListaEventos});
}

void APCAtualizarVersaoFirmware(IGerenteComunicacao& Gerente, const std::string& NumeroSerie,
                                const std::string& Versao, const std::string& Serial) {
  Gerente.EnviarParametros("", "DBDispositivos", "APCAtualizarVersaoFirmware", {"NumeroSerie", "Versao", "Serial"},
                           {Variant(NumeroSerie), Variant(Versao), Variant(Serial)});
}

void APCVerificarCRCCG(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                       int32_t CRC) {
  // The checksum goes out under the name "CRC_APC", not under the parameter's own name.
  Gerente.EnviarParametros("", "DBDispositivos", "APCVerificarCRCCG", {"NumeroSerie", "Tecnologia", "CRC_APC"},
                           {Variant(NumeroSerie), Variant(Tecnologia), Variant(CRC)});
}

}  // namespace norvex
