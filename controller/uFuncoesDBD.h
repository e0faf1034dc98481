#pragma once

// The remote operations both editions send to the platform's database
// services. Each operation queues one request with an empty Receiver and
// returns; it raises what the send raises.
#include <cstdint>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "messaging/IGerenteComunicacao.h"
#include "platform/DateTime.h"

namespace norvex {

// "DBClient" / "AtualizarStatusPendencia".
void AtualizarStatusPendencia(IGerenteComunicacao& Gerente, int32_t CodigoPendencia,
                              const std::string& StatusPendencia, TDateTime TempoTimeout,
                              const std::string& IdentificadorServidor, const std::string& NumeroSerie,
                              const std::string& IdentificadorDispositivo, const std::string& IdentificadorTecnologia);
// "DBDispositivos" / "getListaHorarioGMT", empty body.
void SolicitarListaHorarioGMT(IGerenteComunicacao& Gerente);
// "DBDispositivos" / "InserirBaixaAlarmes", the list as object "ListaAlarmes".
void InserirBaixaAlarmes(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, const std::string& Tecnologia,
                         const std::string& IdentificadorDispositivo,
                         const contracts::device::Lista_AlarmesV2& ListaAlarmes, const std::string& InformacaoAdicional,
                         bool TipoBaixa);
// "DBDispositivos" / "InserirPendencia".
void InserirPendencia(IGerenteComunicacao& Gerente, const std::string& NumeroSerie,
                      const std::string& IdentificadorDispositivo, const std::string& Tecnologia,
                      const std::string& Comando, const std::string& Parametros);
// "DBDispositivosHistorico" / "NotificarFinalizacaoBHR".
void NotificarFinalizacaoBHR(IGerenteComunicacao& Gerente, const std::string& NumeroSerie, int32_t CodigoComando);
// "DBDispositivos" / "SolicitarListaIgnorados", empty body.
void SolicitarListaIgnorados(IGerenteComunicacao& Gerente);

}  // namespace norvex
