// The registry's command intakes: the two lists of pending commands (the
// server's own, ProcessarComando; the pushed ones, ProcessarComandoACT_MQ)
// and the find-or-create of a download collector carried into command
// threads, one element at a time. Each element is admitted in one locked
// step (the running-command check, the thread made, filled in and entered);
// the refusal's "E", the replica's "X" and the start come after the lock.
#include <optional>
#include <type_traits>

#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "controller/uRegistroThreads.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaComandoDispositivo;
using contracts::device::ListaNovasPendenciasDispositivos;
using contracts::device::TNovaPendenciaDispositivo;

namespace {

// Commands that get a thread beside a running one of their device.
bool SempreAdmitido(const std::string& Identificador) { return Identificador == "246" || Identificador == "247"; }
// The same on a replica, for a device not ignored and a command of code 0.
bool AdmitidoNaReplica(const std::string& Identificador) {
  return Identificador == "244" || Identificador == "220" || Identificador == "280" || Identificador == "359";
}

const char* const kPrefixoProcessarComando = "TDMControleDispositivo.ProcessarComando.";
const char* const kPrefixoACTMQ = "ProcessarComandoACT_MQ.";

}  // namespace

// One pending command of either list, copied out.
struct TRegistroThreads::Elemento {
  bool nulo = false;
  int32_t Codigo = 0;
  int32_t SegundoCodigo = 0;  // CodigoAVLS / CodigoAVL
  int32_t CodigoDispositivo = 0;
  int32_t CodigoUsuario = 0;
  std::string IdentificadorComando;
  std::string IdentificadorDispositivo;
  std::string InformacaoAdicional;
  std::string NumeroSerie;
  std::string Parametros;
  std::string TunelOrigem;
  TDateTime DataHoraTimeOut = 0;  // 0: now + TimeOut

  // The server's own pending commands carry a second code of their own name
  // and may carry a deadline; the pushed ones carry neither.
  template <class Pendencia>
  static Elemento De(const Pendencia* p) {
    Elemento e;
    if (p == nullptr) {
      e.nulo = true;
      return e;
    }
    e.Codigo = p->Codigo();
    if constexpr (std::is_same_v<Pendencia, TNovaPendenciaDispositivo>) {
      e.SegundoCodigo = p->CodigoAVLS();
      e.DataHoraTimeOut = p->DataHora_TimeOut();
    } else {
      e.SegundoCodigo = p->CodigoAVL();
    }
    e.CodigoDispositivo = p->CodigoDispositivo();
    e.CodigoUsuario = p->CodigoUsuario();
    e.IdentificadorComando = p->IdentificadorComando();
    e.IdentificadorDispositivo = p->IdentificadorDispositivo();
    e.InformacaoAdicional = p->InformacaoAdicional();
    e.NumeroSerie = p->NumeroSerie();
    e.Parametros = p->Parametros();
    e.TunelOrigem = p->TunelOrigem();
    return e;
  }
};

// What tells the two intakes apart.
struct TRegistroThreads::Intake {
  std::string prefixo;  // of every line
  // ProcessarComandoACT_MQ: its "CriarThread [%s]: %d - %s [IniciarThread=%s]"
  // line at warning level (the other's has no [IniciarThread=...] and is at
  // debug level), its deadline (always now + TimeOut) and the replica rule.
  bool acmq;
};

void TRegistroThreads::ProcessarComando(const ListaNovasPendenciasDispositivos& Lista, bool IniciarThread) {
  std::vector<Elemento> elementos;
  for (int i = 0; i < Lista.GetCount(); ++i) elementos.push_back(Elemento::De(Lista.GetItems(i)));
  ProcessarLista(Intake{kPrefixoProcessarComando, false}, elementos, IniciarThread);
}

void TRegistroThreads::ProcessarComandoACT_MQ(const ListaComandoDispositivo& Lista, bool IniciarThread) {
  std::vector<Elemento> elementos;
  for (int i = 0; i < Lista.GetCount(); ++i) elementos.push_back(Elemento::De(Lista.GetItems(i)));
  ProcessarLista(Intake{kPrefixoACTMQ, true}, elementos, IniciarThread);
}

void TRegistroThreads::ProcessarLista(const Intake& Tipo, const std::vector<Elemento>& Elementos,
                                      bool IniciarThread) {
  Log().IniciarRotina(Tipo.prefixo + "Ao ReceberComando", true, true, stDebug);
  try {
    Log().LogFmt(Tipo.prefixo + std::string("%d Novas pendências"_ansi), {static_cast<int64_t>(Elementos.size())},
                 true, stDebug);
    for (size_t i = 0; i < Elementos.size(); ++i) {
      // Once the stop began the rest of the list stays pending where it
      // came from, as it would if the program had ended before it.
      if (parando_.load()) break;
      bool criado = false, parando = false;
      ProcessarElemento(Tipo, Elementos[i], IniciarThread, std::nullopt, {}, criado, parando);
      if (parando) break;
    }
  } catch (...) {
    LogarErro(std::current_exception(), Tipo.prefixo + std::string("Erro ao verificar novas pendências."_ansi));
  }
  Log().FinalizarRotina(true, stDebug);
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteOuCriarColetor(
    const TNovaPendenciaDispositivo& Pendencia, TBuscaColetor Busca, bool IniciarThread,
    const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado) {
  Criado = false;
  const Elemento e = Elemento::De(&Pendencia);

  std::string passo;
  try {
    TMutexLock lock(lock_);
    if (std::shared_ptr<TThreadProcessador> existente = ProcurarColetor(Busca, e.Codigo, e.NumeroSerie, passo))
      return existente;
  } catch (...) {
    LogarErro(std::current_exception(), "DMControleDispositivo.ExisteComando." + passo);
    return nullptr;
  }

  // None yet: a new one is made and entered in one locked step that looks
  // again first, so that two first packets at once still make one collector.
  const Intake tipo{kPrefixoProcessarComando, false};
  Log().IniciarRotina(tipo.prefixo + "Ao ReceberComando", true, true, stDebug);
  std::shared_ptr<TThreadProcessador> thread;
  try {
    Log().LogFmt(tipo.prefixo + std::string("%d Novas pendências"_ansi), {int64_t{1}}, true, stDebug);
    bool parando = false;
    if (!parando_.load()) thread = ProcessarElemento(tipo, e, IniciarThread, Busca, Alimentar, Criado, parando);
  } catch (...) {
    LogarErro(std::current_exception(), tipo.prefixo + std::string("Erro ao verificar novas pendências."_ansi));
  }
  Log().FinalizarRotina(true, stDebug);
  return thread;
}

void TRegistroThreads::Recusar(const Elemento& E, int32_t EmExecucao) {
  Log().LogFmt(std::string("* * * TDMControleDispositivo.ProcessarComando.Thread já executando [%s.%d.%s] -> "
                           "Não foi adicionado para envio"_ansi),
               {E.NumeroSerie, E.Codigo, E.IdentificadorComando}, false, stError);
  if (EmExecucao > 0)
    controle_.AtualizarStatusPendencia(EmExecucao, "E", 0, controle_.IdentificadorServidor(), E.NumeroSerie,
                                       E.IdentificadorDispositivo, kIdentificadorTecnologia);
}

// Reported ended at once; its thread still runs its replicated end and frees
// itself, unregistered.
void TRegistroThreads::EncerrarReplicado(const std::shared_ptr<TThreadProcessador>& Thread) {
  Log().LogFmt(std::string("ProcessarComandoACT_MQ.Thread Terminada por Replicação: Dispositivo [%s] - "
                           "Comandos [%d] Adicionada"_ansi),
               {Thread->NumeroSerie(), Thread->CodigoComando()}, false, stWarning);
  Thread->AtualizarStatus(3);
  Thread->Terminar();
}

// A new thread of the element, filled in; its end notification is RemoverThread.
std::shared_ptr<TThreadProcessador> TRegistroThreads::CriarThread(const Intake& Tipo, const Elemento& E,
                                                                 std::string& Passo) {
  Passo = "Criar Thread";
  std::shared_ptr<TThreadProcessador> thread = controle_.CriarThread(E.IdentificadorDispositivo);
  if (!thread) throw EInvalidOperation("Nenhuma thread criada para o dispositivo " + E.IdentificadorDispositivo);
  thread->SetAmbiente(ambiente_);

  Passo = "Popular Thread";
  thread->SetCodigoComando(E.Codigo);
  thread->SetCodigoAVL(E.SegundoCodigo);
  thread->SetCodigoDispositivo(E.CodigoDispositivo);
  thread->SetCodigoUsuario(E.CodigoUsuario);
  thread->SetIdentificadorComando(E.IdentificadorComando);
  thread->SetIdentificadorDispositivo(E.IdentificadorDispositivo);
  thread->SetInformacaoAdicional(E.InformacaoAdicional);
  thread->SetDestinatario(StrToInt(E.IdentificadorDispositivo));
  thread->SetNumeroSerie(E.NumeroSerie);
  thread->SetParametros(E.Parametros);
  thread->SetIdentificadorServidor(controle_.IdentificadorServidor());
  thread->SetTimeOut(controle_.TimeOut());
  if (!Tipo.acmq && E.DataHoraTimeOut != 0)
    thread->SetDataHoraTimeOut(E.DataHoraTimeOut);
  else
    thread->ReiniciarTimeOut();
  thread->SetTunelOrigem(E.TunelOrigem.empty() ? "00" : E.TunelOrigem);
  thread->SetTipoBaixa(false);

  Passo = "Setar FreeOnTerminate";
  // The registry outlives its threads: they hold their controller, which owns it.
  thread->SetOnTerminate([this](const std::shared_ptr<TThread>& t) { RemoverThread(t); });
  // Counted from here: one dropped unstarted leaves the count as it is destroyed.
  thread->ContarComoVivo(vivos_);
  thread->SetVagas(vagas_);
  return thread;
}

// One element: the checks that need no lock; then, in the intakes' turn,
// the running-command check, the "CriarThread [%s]: %d - %s" line and
// admission as one locked step (a collector of the kind searched that came
// first, the stop, the running-command check again, the thread made, filled
// in and entered); the "E" report of a refusal, the replica's "X", the start
// and the closing lines after it. Parando: nothing was made because the stop
// had begun.
std::shared_ptr<TThreadProcessador> TRegistroThreads::ProcessarElemento(
    const Intake& Tipo, const Elemento& E, bool IniciarThread, std::optional<TBuscaColetor> Busca,
    const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado,
    bool& Parando) {
  Criado = false;
  Parando = false;
  std::string passo;
  std::shared_ptr<TThreadProcessador> thread;
  bool entregue = false;  // its start was handed to the bound
  std::exception_ptr erro;  // handled after the handler, where the locks are checked

  try {
    if (E.nulo) throw EInvalidOperation(std::string("Pendência sem registro na lista"_ansi));
    Log().LogFmt(Tipo.prefixo + "VerificarThread [%s]: %d - %s", {E.NumeroSerie, E.Codigo, E.IdentificadorComando},
                 false, stDebug);

    passo = "Verificar comandos que podem gerar thread, mesmo se houver outro executando";
    // The replica test takes the ignore list's semaphore: never under the lock.
    const bool precisaReplica =
        (!SempreAdmitido(E.IdentificadorComando) && E.Codigo == 0) || (Tipo.acmq && IniciarThread);
    const bool replicado = precisaReplica && ReplicadoNaoIgnorado(E.NumeroSerie);
    bool admitido = SempreAdmitido(E.IdentificadorComando);
    if (!admitido && E.Codigo == 0 && replicado) {
      admitido = AdmitidoNaReplica(E.IdentificadorComando);
      if (admitido)
        Log().LogFmt(std::string("* * * TDMControleDispositivo.ProcessarComando.Permitido Thread duplicada já "
                                 "executando [%s.%d.%s]"_ansi),
                     {E.NumeroSerie, E.Codigo, E.IdentificadorComando}, false, stError);
    }

    // The checks and the entry take turns with the other intakes (see
    // portaAdmissao_); the refusal's "E", the start and the closing lines
    // come after.
    int32_t emExecucao = -1;
    std::shared_ptr<TThreadProcessador> existente;
    bool recusado = false;
    bool naoEntra = false;
    int64_t posicao = -1;
    {
      TMutexLock porta(portaAdmissao_);
      passo = "VerificarThreadExecutando";
      recusado = !admitido && VerificarThreadExecutando(E.NumeroSerie, emExecucao);
      if (!recusado) {
        if (Tipo.acmq)
          Log().LogFmt(Tipo.prefixo + "CriarThread [%s]: %d - %s [IniciarThread=%s]",
                       {E.NumeroSerie, E.Codigo, E.IdentificadorComando, IniciarThread ? "True" : "False"}, false,
                       stWarning);
        else
          Log().LogFmt(Tipo.prefixo + "CriarThread [%s]: %d - %s",
                       {E.NumeroSerie, E.Codigo, E.IdentificadorComando}, false, stDebug);

        // Admission, one locked step: a collector that came first, the
        // running command that came first, else the thread made, filled in
        // and entered.
        TMutexLock lock(lock_);
        std::string passoBusca;
        if (Busca) existente = ProcurarColetor(*Busca, E.Codigo, E.NumeroSerie, passoBusca);
        // After the stop's sweep nothing new enters: it would run untold.
        if (!existente) Parando = parando_.load();
        if (!existente && !Parando) recusado = !admitido && EmExecucao(E.NumeroSerie, emExecucao);
        if (!existente && !Parando && !recusado) {
          thread = CriarThread(Tipo, E, passo);
          // A pushed command of a replicated device is not entered (below).
          naoEntra = Tipo.acmq && IniciarThread && replicado;
          if (!naoEntra) {
            passo = "AdicionarThread";
            posicao = lista_.Entrar(thread, IniciarThread);
          }
        }
      }
    }
    if (existente) return existente;
    if (Parando) return nullptr;
    if (recusado) {
      Recusar(E, emExecucao);
      return nullptr;
    }
    if (naoEntra) {
      EncerrarReplicado(thread);
    } else {
      Log().LogFmt(std::string("TDMControleDispositivo.AdicionadaThread [%s.%d] na posição: %d"_ansi),
                   {E.NumeroSerie, E.Codigo, posicao}, true, stDebug);
    }
    Criado = true;

    passo = std::string("IniciarThread = ") + (IniciarThread ? "True" : "False");
    const std::string serie = thread->NumeroSerie();
    const int32_t codigo = thread->CodigoComando();
    const bool parado = thread->Terminated();
    if (Alimentar) Alimentar(thread);
    if (IniciarThread) {
      // From here on the bound has it: started now, or once a place is free.
      entregue = true;
      Acordar(thread);
    } else
      Log().LogFmt(Tipo.prefixo + std::string("Thread não iniciada: Dispositivo [%s] - Comandos [%d] Adicionada - "
                                              "IdCmd[%s] Parametros[%s]"_ansi),
                   {serie, codigo, thread->IdentificadorComando(), thread->Parametros()}, false, stWarning);
    if (!parado)
      Log().LogFmt(Tipo.prefixo + "Dispositivo [%s] - Comandos [%d] Adicionada", {serie, codigo}, false, stWarning);
    return thread;
  } catch (...) {
    erro = std::current_exception();
  }
  // A thread that could not be made ready is dropped at once: never entered,
  // started or reported. One entered (and not started, as nothing after the
  // entry raises before the start) leaves the list.
  if (thread && !entregue && !thread->Started()) {
    TMutexLock lock(lock_);
    lista_.RetirarThread(thread.get());
  }
  LogarErro(erro, Format(Tipo.prefixo + std::string("Não foi possivel criar thread para a pendência %d do "
                                                    "dispositivo %s -> %s"_ansi),
                         {E.Codigo, E.NumeroSerie, passo}));
  Criado = false;
  return nullptr;
}

}  // namespace norvex
