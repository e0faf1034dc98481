#pragma once

// The calls the controller makes on the communication manager, behind an
// interface so that the controller can be tested with a recording manager.
// TGerenteComunicacao implements it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contracts/runtime/Runtime.h"
#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"
#include "messaging/ThreadStomp.h"
#include "messaging/uProcessarSolicitacoes.h"

namespace norvex {

class IGerenteComunicacao {
 public:
  virtual ~IGerenteComunicacao() = default;

  virtual void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                                  const std::string& Identificador, const std::string& Host, int32_t Porta,
                                  int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                                  std::shared_ptr<TNorvexLogger> LogLeitor,
                                  const TCredenciaisStomp& Credenciais) = 0;
  // The restart brake of IniciarComunicacao, for a caller that must not
  // block: applies it and gives the milliseconds until the allowed start.
  // The IniciarComunicacao that follows does not brake again.
  virtual uint32_t FrearInicio() = 0;
  // The milliseconds until the allowed start; 0 once it has come.
  virtual uint32_t EsperaInicioMs() = 0;
  virtual bool ComunicacaoAtiva() = 0;
  virtual void EncerrarComunicacao() = 0;
  virtual void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) = 0;

  virtual void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                              const std::string& Texto) = 0;
  virtual void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                                const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) = 0;
  virtual void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico,
                                       const std::string& Funcao, const std::vector<std::string>& Nomes,
                                       const std::vector<Variant>& Valores,
                                       const std::vector<std::string>& NomesObjetos,
                                       const std::vector<const contracts::TROComplexType*>& Objetos) = 0;
};

}  // namespace norvex
