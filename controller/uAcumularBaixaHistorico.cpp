// The registry's feed of download packets: one packet at a time into the
// thread that collects its download, the lock taken for each step and let go
// for the pauses; a download complete is started once the lock is let go.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uRegistroThreads.h"
#include "foundations/FuncoesComuns.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::TAcumularBaixaHistorico;

namespace {

constexpr int32_t kTotalMaximo = 65535;

// A download of these starts once its packets are all in, replicated or not.
bool IniciaQuandoCompleta(const std::string& Identificador) {
  return Identificador == "246" || Identificador == "247";
}

}  // namespace

bool TRegistroThreads::AcumularBaixaHistorico(int32_t CodigoComando,
                                              const std::shared_ptr<TThreadProcessador>& Thread, int32_t PacoteAtual,
                                              int32_t PacoteTotal, const std::string& Buffer,
                                              const std::string& NumeroSerie) {
  std::string passo;
  auto linha = [&](const std::string& texto) {
    passo = Format("AcumularBaixaHistorico[%s.%d] -> %s", {Thread->NumeroSerie(), Thread->CodigoComando(), texto});
    Log().Log(passo, true, {}, stDebug);
  };
  bool inserido = false;
  std::exception_ptr erro;  // handled after the handler, where the locks are checked
  try {
    std::unique_ptr<TAcumularBaixaHistorico> parte = TAcumularBaixaHistorico::Create();
    parte->SetPacoteAtual(PacoteAtual);
    parte->SetPacoteTotal(PacoteTotal);
    parte->SetBuffer(Buffer);
    {
      TMutexLock lock(lock_);
      Thread->ReiniciarTimeOut();
    }

    if (PacoteAtual > 1) {
      // Packet 1 sizes the download: a later one waits a little for it.
      linha(Format("PROCURAR Atual[%d] Informado[%d]", {PacoteAtual, Thread->PacoteTotal()}));
      for (int passe = 1;; ++passe) {
        int32_t total;
        {
          TMutexLock lock(lock_);
          total = Thread->PacoteTotal();
        }
        if (total >= PacoteAtual || passe == 7) break;
        if (passe == 1) linha(Format("AGUARDA Atual[%d] Informado[%d]", {PacoteAtual, total}));
        ambiente_.Pausar(75);
      }
      linha(Format(std::string("NÃO AGUARDA Atual[%d] Informado[%d]"_ansi), {PacoteAtual, Thread->PacoteTotal()}));
    }

    int32_t recebidos = 0, totalThread = 0;
    {
      TMutexLock lock(lock_);
      // A total outside what a download can have sizes nothing.
      const bool totalValido = PacoteTotal >= 1 && PacoteTotal <= kTotalMaximo;
      if (totalValido && PacoteAtual == 1) {
        if (Thread->NumeroSerie() != NumeroSerie) {
          Thread->SetNumeroSerie(NumeroSerie);
          if (const std::optional<size_t> lugar = lista_.LugarDe(Thread.get())) lista_.Reindexar(*lugar, NumeroSerie);
        }
        Thread->DefinirTotalPacotes(PacoteTotal);
      }
      if (AmbienteDesenvolvimentoAtivo()) linha(Format("INFORMANDO PCTE - %d", {PacoteAtual}));
      inserido = totalValido && Thread->InserirPacote(PacoteAtual, *parte);
      recebidos = Thread->PacotesRecebidos();
      totalThread = Thread->PacoteTotal();
    }

    if (!inserido) {
      linha(Format(std::string("DESCARTADO Identificador Comando = %s - Codigo Comando Informado = %d - "
                               "PacotesRecebidos = %d de %d - Posição Informada = %d - Codigo Usuario = %d"_ansi),
                   {Thread->IdentificadorComando(), CodigoComando, recebidos, totalThread, PacoteAtual,
                    Thread->CodigoUsuario()}));
    } else {
      linha(Format(std::string("INSERIR Identificador Comando = %s - Codigo Comando Informado = %d - "
                               "PosiçãoInserida = %d - Posição Informada = %d - Codigo Usuario = %d"_ansi),
                   {Thread->IdentificadorComando(), CodigoComando, recebidos, PacoteAtual, Thread->CodigoUsuario()}));
      if (IniciaQuandoCompleta(Thread->IdentificadorComando()) || ReplicadoNaoIgnorado(NumeroSerie)) {
        if (recebidos == PacoteTotal) {
          linha("*** RESUME *** Pacote atual = Pacote Total");
          Acordar(Thread);
        } else {
          linha(Format("Pacote atual(%d) <> Pacote Total(%d)", {PacoteAtual, PacoteTotal}));
        }
      }
    }
  } catch (...) {
    erro = std::current_exception();
  }
  if (!erro) return inserido;
  LogarErro(erro, "DMControleDispositivo." + passo);
  // The fed download itself is cancelled, whatever code the caller gave.
  Cancelar(Thread);
  return false;
}

}  // namespace norvex
