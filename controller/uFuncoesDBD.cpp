/*
 * Wraps the server's requests to its database services as plain functions, each making a single
 * call on the communication manager. Topic, function and parameter names are fixed texts, and
 * values are matched to names by position, so both lists must change together. The functions
 * return nothing and catch nothing: an exception from the manager reaches the caller.
 */
#include "controller/uFuncoesDBD.h"

#include "contracts/device/DBDispositivos_Intf.h"

namespace norvex {

using contracts::device::Lista_AlarmesV2;

void AtualizarStatusPendencia(IGerenteComunicacao& Gerente, int32_t CodigoPendencia,
                              const std::string& StatusPendencia, TDateTime TempoTimeout,
                              const std::string& IdentificadorServidor, const std::string& NumeroSerie,
                              const std::string& IdentificadorDispositivo,
                              const std::string& IdentificadorTecnologia) {
  // TempoTimeout goes through FromDateTime so that it is marked as a date and time; the other
  // values use the plain Variant constructor.
  Gerente.EnviarParametros("", "DBClient", "AtualizarStatusPendencia",
                           {"CodigoPendencia", "StatusPendencia", "TempoTimeout", "IdentificadorServidor",
                            "NumeroSerie", "IdentificadorDispositivo", "IdentificadorTecnologia"},
                           {Variant(CodigoPendencia), Variant(StatusPendencia), Variant::FromDateTime(TempoTimeout),
                            Variant(IdentificadorServidor), Variant(NumeroSerie), Variant(IdentificadorDispositivo),
                            Variant(IdentificadorTecnologia)});
}

// Only asks for the list; the function returns no result, so the answer has to be handled
// elsewhere.
void SolicitarListaHorarioGMT(IGerenteComunicacao& Gerente) {
  Gerente.EnviarMensagem("", "DBDispositivos", "getListaHorarioGMT", "");
}

void InserirBaixaAlarmes(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                         const std::string& IdentificadorDispositivo, const Lista_AlarmesV2& ListaAlarmes,
                         const std::string& InformacaoAdicional, bool TipoBaixa) {
  // The alarm list is an object and travels apart from the simple values, with its own name list.
  // It is passed by address, so it must stay alive during the call, and the caller keeps
  // ownership.
  Gerente.EnviarParametrosObjetos(
      "", "DBDispositivos", "InserirBaixaAlarmes",
      {"NumeroSerie", "Tecnologia", "IdentificadorDispositivo", "InformacaoAdicional", "TipoBaixa"},
      {Variant(NumeroSerie), Variant(Tecnologia), Variant(IdentificadorDispositivo), Variant(InformacaoAdicional),
       Variant(TipoBaixa)},
      {"ListaAlarmes"}, {&ListaAlarmes});
}

void InserirPendencia(IGerenteComunicacao& Gerente, const std::string& NumeroSerie,
                      const std::string& IdentificadorDispositivo, const std::string& Tecnologia,
                      const std::string& Comando, const std::string& Parametros) {
  Gerente.EnviarParametros("", "DBDispositivos", "InserirPendencia",
                           {"NumeroSerie", "IdentificadorDispositivo", "Tecnologia", "Comando", "Parametros"},
                           {Variant(NumeroSerie), Variant(IdentificadorDispositivo), Variant(Tecnologia),
                            Variant(Comando), Variant(Parametros)});
}

// Goes to the history topic, "DBDispositivosHistorico", unlike the other device requests here.
void NotificarFinalizacaoBHR(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, int32_t CodigoComando) {
  Gerente.EnviarParametros("", "DBDispositivosHistorico", "NotificarFinalizacaoBHR", {"NumeroSerie", "CodigoComando"},
                           {Variant(NumeroSerie), Variant(CodigoComando)});
}

void SolicitarListaIgnorados(IGerenteComunicacao& Gerente) {
  Gerente.EnviarMensagem("", "DBDispositivos", "SolicitarListaIgnorados", "");
}

}  // namespace norvex
