#include "controller/uRegistroThreads.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "foundations/FuncoesComuns.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaComandoDispositivo;
using contracts::device::ListaNovasPendenciasDispositivos;
using contracts::device::TAcumularBaixaHistorico;
using contracts::device::TComandoDispositivo;
using contracts::device::TDadosMensagem;
using contracts::device::TNovaPendenciaDispositivo;

namespace {

constexpr int32_t kTotalMaximo = 65535;

bool EhColetorAlarme(const std::string& Identificador) {
  return Identificador == "245" || Identificador == "246" || Identificador == "247";
}

bool SempreAdmitido(const std::string& Identificador) { return Identificador == "246" || Identificador == "247"; }

bool AdmitidoNaReplica(const std::string& Identificador) {
  return Identificador == "244" || Identificador == "220" || Identificador == "280" || Identificador == "359";
}

void LogarErro(TNorvexLogger& Logger, const std::exception_ptr& Erro, const std::string& Onde) {
  try {
    std::rethrow_exception(Erro);
  } catch (const std::exception& e) {
    Logger.LogErro(&e, Onde, true);
  } catch (...) {
    Logger.LogErro(nullptr, Onde, true);
  }
}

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
  mutable std::optional<bool> replicado;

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
  bool acmq;            // ProcessarComandoACT_MQ: its line C, the deadline and the replica rule
};

namespace {
const char* const kPrefixoProcessarComando = "TDMControleDispositivo.ProcessarComando.";
const char* const kPrefixoACTMQ = "ProcessarComandoACT_MQ.";
}  // namespace

TRegistroThreads::TRegistroThreads(IControleComandos& Controle, TAmbienteComandos Ambiente)
    : controle_(Controle), ambiente_(Ambiente.Completo()), logger_(Controle.Logger()) {}

TRegistroThreads::TRegistroThreads(std::unique_ptr<IControleComandos> Controle, TAmbienteComandos Ambiente)
    : dono_(std::move(Controle)), controle_(*dono_), ambiente_(Ambiente.Completo()), logger_(controle_.Logger()) {}

TRegistroThreads::~TRegistroThreads() = default;

std::vector<std::shared_ptr<TThreadProcessador>> TRegistroThreads::Threads() const {
  std::lock_guard lock(lock_);
  return lista_;
}

int TRegistroThreads::ComandosVivos() const { return vivos_->load(); }

// ---------------------------------------------------------------------------
// Entering and removing

void TRegistroThreads::AdicionarThread(const std::shared_ptr<TThreadProcessador>& Thread) {
  std::lock_guard lock(lock_);
  AdicionarThreadTravado(Thread);
}

void TRegistroThreads::AdicionarThreadTravado(const std::shared_ptr<TThreadProcessador>& Thread) {
  lista_.push_back(Thread);
  Log().LogFmt(std::string("TDMControleDispositivo.AdicionadaThread [%s.%d] na posição: %d"_ansi),
               {Thread->NumeroSerie(), Thread->CodigoComando(), static_cast<int64_t>(lista_.size() - 1)}, true,
               stDebug);
}

void TRegistroThreads::RemoverThread(const std::shared_ptr<TThread>& Sender) {
  const std::shared_ptr<TThreadProcessador> thread = std::dynamic_pointer_cast<TThreadProcessador>(Sender);
  std::string rotulo = thread ? Format("[%s, %d] - %s => %s", {thread->NumeroSerie(), thread->CodigoComando(),
                                                                 thread->GetIdentificadorDispositivo(),
                                                                 thread->IdentificadorComando()})
                              : std::string("Thread não identificada"_ansi);
  Log().IniciarRotina(Format("RemoverThread: %s", {rotulo}), false, true, stDebug);
  try {
    std::lock_guard lock(lock_);
    auto it = std::find_if(lista_.begin(), lista_.end(), [&](const auto& t) { return t.get() == Sender.get(); });
    if (it == lista_.end()) {
      Log().LogFmt(std::string("* * * TDMControleDispositivo.RemoverThread - [%s] Thread NÃO localizada"_ansi),
                   {thread ? thread->NumeroSerie() : std::string("TThread")}, false, stWarning);
    } else {
      const int64_t posicao = it - lista_.begin();
      Log().LogFmt(std::string("Encontrou [%s] posição %d"_ansi), {rotulo, posicao}, false, stDebug);
      rotulo += " -> LiberarBuffer";
      try {
        (*it)->LiberarBuffer();
      } catch (...) {
        LogarErro(Log(), std::current_exception(), "RemoverThread." + rotulo + std::string(" --> CONTINUANDO COM O PROCESSO DE REMOÇÃO"_ansi));
      }
      rotulo += " -> Apagar";
      const std::string serie = (*it)->NumeroSerie();
      const int32_t codigo = (*it)->CodigoComando();
      lista_.erase(it);
      Log().LogFmt(std::string("TDMControleDispositivo.RemoverThread - [%s.%d] removida da posição: %d"_ansi),
                   {serie, codigo, posicao}, false, stWarning);
    }
  } catch (...) {
    LogarErro(Log(), std::current_exception(), "RemoverThread." + rotulo);
  }
  Log().FinalizarRotina(false, stDebug);
}

// ---------------------------------------------------------------------------
// Searches

bool TRegistroThreads::VerificarThreadExecutando(const std::string& NumeroSerie, int32_t& CodigoComando) {
  std::lock_guard lock(lock_);
  return VerificarThreadExecutandoTravado(NumeroSerie, CodigoComando);
}

bool TRegistroThreads::VerificarThreadExecutandoTravado(const std::string& NumeroSerie, int32_t& CodigoComando) {
  CodigoComando = -1;
  if (NumeroSerie.empty()) return false;
  for (size_t i = 0; i < lista_.size(); ++i) {
    const TThreadProcessador& t = *lista_[i];
    if (t.Terminated() || !t.TemPrazo() || t.PrazoVencido() || t.NumeroSerie() != NumeroSerie || t.Suspended())
      continue;
    Log().LogFmt(
        std::string("* * * [%s] Thread Em Execução => IdentificadorComando[%s]; CodigoComando[%d]; Posição[%d] Pacotes "
        "Recebidos:[%d de %d] - TimeOut[%s]"_ansi),
        {NumeroSerie, t.IdentificadorComando(), t.CodigoComando(), static_cast<int64_t>(i), t.PacoteAtual(),
         t.PacoteTotal(), TextoDataHora(t.DataHoraTimeOut())},
        true, stError);
    CodigoComando = t.CodigoComando();
    return true;
  }
  return false;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoTravado(int32_t CodigoComando,
                                                                           const std::string& NumeroSerie,
                                                                           std::string& Passo) {
  std::shared_ptr<TThreadProcessador> resultado;
  const int64_t total = static_cast<int64_t>(lista_.size());
  for (int64_t i = 0; i < total; ++i) {
    Passo = Format("Verificando %.2d de %.2d", {i, total});
    const std::shared_ptr<TThreadProcessador>& t = lista_[static_cast<size_t>(i)];
    if (t->Terminated() || t->NumeroSerie() != NumeroSerie || t->CodigoComando() != CodigoComando) continue;
    if (t->Cancelado()) break;
    Passo = Format(std::string("Encontrado na Posição %.2d"_ansi), {i});
    t->ReiniciarTimeOut();
    resultado = t;
    if (t->IdentificadorComando() == "245") break;
  }
  Passo = "Finalizando";
  return resultado;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComando(int32_t CodigoComando,
                                                                    const std::string& NumeroSerie) {
  std::string passo;
  std::exception_ptr erro;
  {
    std::lock_guard lock(lock_);
    try {
      return ExisteComandoTravado(CodigoComando, NumeroSerie, passo);
    } catch (...) {
      erro = std::current_exception();
    }
  }
  LogarErro(Log(), erro, "DMControleDispositivo.ExisteComando." + passo);
  CancelaAcumular(CodigoComando);
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoAlarmeTravado(const std::string& NumeroSerie,
                                                                                std::string& Passo) {
  Passo = std::string("Verificando Cabeçalho"_ansi);
  const int64_t total = static_cast<int64_t>(lista_.size());
  for (int64_t i = 0; i < total; ++i) {
    Passo = Format("Verificando %.2d de %.2d", {i, total});
    const std::shared_ptr<TThreadProcessador>& t = lista_[static_cast<size_t>(i)];
    // A cancelled download takes no more packets: it is skipped.
    if (t->Terminated() || t->Cancelado() || t->NumeroSerie() != NumeroSerie) continue;
    Passo += "ComandoEsperado?";
    if (!EhColetorAlarme(t->IdentificadorComando())) continue;
    t->ReiniciarTimeOut();
    return t;
  }
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoAlarme(const std::string& NumeroSerie) {
  std::string passo;
  std::exception_ptr erro;
  {
    std::lock_guard lock(lock_);
    try {
      return ExisteComandoAlarmeTravado(NumeroSerie, passo);
    } catch (...) {
      erro = std::current_exception();
    }
  }
  LogarErro(Log(), erro, "DMControleDispositivo.ExisteComandoAlarme." + passo);
  return nullptr;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoEstatisticoTravado(
    const std::string& NumeroSerie) {
  std::shared_ptr<TThreadProcessador> resultado;
  for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
    if (t->Terminated() || t->Cancelado() || t->NumeroSerie() != NumeroSerie || t->IdentificadorComando() != "244")
      continue;
    t->ReiniciarTimeOut();
    resultado = t;
  }
  return resultado;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteComandoEstatistico(const std::string& NumeroSerie) {
  std::exception_ptr erro;
  {
    std::lock_guard lock(lock_);
    try {
      return ExisteComandoEstatisticoTravado(NumeroSerie);
    } catch (...) {
      erro = std::current_exception();
    }
  }
  LogarErro(Log(), erro, "Erro em DMControleDispositivo.ExisteComando");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Cancelling, ending, restarting

void TRegistroThreads::CancelarTravado(TThreadProcessador& Thread) {
  Log().LogFmt("TDMControleDispositivo.CancelaAcumular(%s, %d)", {Thread.NumeroSerie(), Thread.CodigoComando()},
               true, stDebug);
  Thread.SetCancelado();
}

void TRegistroThreads::Cancelar(const std::shared_ptr<TThreadProcessador>& Thread) {
  std::lock_guard lock(lock_);
  CancelarTravado(*Thread);
}

void TRegistroThreads::CancelaAcumular(int32_t CodigoComando) {
  try {
    std::lock_guard lock(lock_);
    for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
      if (t->Terminated() || t->CodigoComando() != CodigoComando) continue;
      CancelarTravado(*t);
      break;
    }
  } catch (...) {
    LogarErro(Log(), std::current_exception(), "DMControleDispositivo.CancelaAcumular");
  }
}

void TRegistroThreads::RemoverThreadAlarmes(const std::string& NumeroSerie) {
  try {
    std::lock_guard lock(lock_);
    for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
      if (t->Terminated() || t->NumeroSerie() != NumeroSerie) continue;
      if (t->IdentificadorComando() != "245" && t->IdentificadorComando() != "246") continue;
      const bool suspensa = t->Suspended();
      t->Terminar();
      // A download still waiting for its packets runs to its end and leaves.
      if (suspensa) {
        t->SetAbortado();
        t->Resume();
      }
    }
  } catch (...) {
    LogarErro(Log(), std::current_exception(), "DMControleDispositivo.RemoverThreadAlarmes");
  }
}

bool TRegistroThreads::ReiniciarTimeOutComando(int32_t CodigoComando, int32_t CodigoDispositivo) {
  std::lock_guard lock(lock_);
  for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
    if (!t->TemPrazo() || t->Terminated() || t->CodigoComando() != CodigoComando || t->Cancelado()) continue;
    if (CodigoDispositivo != 0 && (t->CodigoDispositivo() != CodigoDispositivo || !t->EhComando220())) continue;
    Log().LogFmt("ReiniciarTimeOutComando[%s, %d]", {t->NumeroSerie(), t->CodigoComando()}, true, stDebug);
    t->ReiniciarTimeOut();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Routing the tunnel's answers and the message data

void TRegistroThreads::ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie,
                                          const std::string& Remetente, uint8_t Resultado, int32_t TimeOut,
                                          bool WeekNumberRollover) {
  std::lock_guard lock(lock_);
  for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
    if (t->NumeroSerie() != NumeroSerie || t->CodigoComando() != CodigoComando) continue;
    t->InformarRespostaSolicitar(Remetente, Resultado, TimeOut, WeekNumberRollover);
    return;
  }
}

void TRegistroThreads::ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                                         const std::string& Remetente) {
  Log().LogFmt("ProcessarEscrever [%s.%d]", {NumeroSerie, CodigoComando}, true, stDebug);
  std::lock_guard lock(lock_);
  for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
    if (t->NumeroSerie() != NumeroSerie || t->CodigoComando() != CodigoComando) continue;
    if (!t->InformarRespostaEscrever(Resultado, Remetente))
      Log().LogFmt("ProcessarEscrever [%s.%d] - Resposta de [%s] ignorada (Receiver [%s])",
                   {NumeroSerie, CodigoComando, Remetente, t->Receiver()}, false, stWarning);
    return;
  }
}

void TRegistroThreads::ProcessarDadosMensagem(const TDadosMensagem& Dados) {
  std::lock_guard lock(lock_);
  for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
    if (t->CodigoComando() != Dados.CodigoComandoDispositivo()) continue;
    t->AtualizarDadosMensagem(Dados);
    return;
  }
}

// ---------------------------------------------------------------------------
// The feed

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
  try {
    std::unique_ptr<TAcumularBaixaHistorico> parte = TAcumularBaixaHistorico::Create();
    parte->SetPacoteAtual(PacoteAtual);
    parte->SetPacoteTotal(PacoteTotal);
    parte->SetBuffer(Buffer);
    {
      std::lock_guard lock(lock_);
      Thread->ReiniciarTimeOut();
    }

    if (PacoteAtual > 1) {
      // Packet 1 sizes the download: a later one waits a little for it.
      linha(Format("PROCURAR Atual[%d] Informado[%d]", {PacoteAtual, Thread->PacoteTotal()}));
      for (int passe = 1;; ++passe) {
        int32_t total;
        {
          std::lock_guard lock(lock_);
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
      std::lock_guard lock(lock_);
      // A total no download can have sizes nothing.
      const bool totalValido = PacoteTotal >= 1 && PacoteTotal <= kTotalMaximo;
      if (totalValido && PacoteAtual == 1) {
        if (Thread->NumeroSerie() != NumeroSerie) Thread->SetNumeroSerie(NumeroSerie);
        Thread->DefinirTotalPacotes(PacoteTotal);
      }
      if (AmbienteDesenvolvimentoAtivo()) linha(Format("INFORMANDO PCTE - %d", {PacoteAtual}));
      inserido = totalValido && Thread->InserirPacote(PacoteAtual, *parte);
      recebidos = Thread->PacotesRecebidos();
      totalThread = Thread->PacoteTotal();
    }

    if (!inserido) {
      linha(Format(std::string("DESCARTADO Identificador Comando = %s - Codigo Comando Informado = %d - PacotesRecebidos = %d de "
                   "%d - Posição Informada = %d - Codigo Usuario = %d"_ansi),
                   {Thread->IdentificadorComando(), CodigoComando, recebidos, totalThread, PacoteAtual,
                    Thread->CodigoUsuario()}));
    } else {
      linha(Format(std::string("INSERIR Identificador Comando = %s - Codigo Comando Informado = %d - PosiçãoInserida = %d - "
                   "Posição Informada = %d - Codigo Usuario = %d"_ansi),
                   {Thread->IdentificadorComando(), CodigoComando, recebidos, PacoteAtual, Thread->CodigoUsuario()}));
      if (SempreAdmitido(Thread->IdentificadorComando()) || controle_.ReplicadoNaoIgnorado(NumeroSerie)) {
        if (recebidos == PacoteTotal) {
          linha("*** RESUME *** Pacote atual = Pacote Total");
          Thread->Resume();
        } else {
          linha(Format("Pacote atual(%d) <> Pacote Total(%d)", {PacoteAtual, PacoteTotal}));
        }
      }
    }
  } catch (...) {
    LogarErro(Log(), std::current_exception(), "DMControleDispositivo." + passo);
    // The fed download itself is cancelled, whatever code the caller gave.
    Cancelar(Thread);
    inserido = false;
  }
  return inserido;
}

void TRegistroThreads::InformarPacotesEnviados(int32_t, const std::string&) {}

// ---------------------------------------------------------------------------
// Command intake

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
    Log().LogFmt(Tipo.prefixo + std::string("%d Novas pendências"_ansi), {static_cast<int64_t>(Elementos.size())}, true, stDebug);
    for (const Elemento& e : Elementos) {
      bool criado = false;
      ProcessarElemento(Tipo, e, IniciarThread, nullptr, {}, criado);
    }
  } catch (...) {
    LogarErro(Log(), std::current_exception(), Tipo.prefixo + std::string("Erro ao verificar novas pendências."_ansi));
  }
  Log().FinalizarRotina(true, stDebug);
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ExisteOuCriarColetor(
    const TNovaPendenciaDispositivo& Pendencia, TBuscaColetor Busca, bool IniciarThread,
    const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado) {
  Criado = false;
  const Elemento e = Elemento::De(&Pendencia);
  // The replica test takes the ignore list's semaphore: before the lock.
  if (!SempreAdmitido(e.IdentificadorComando)) e.replicado = controle_.ReplicadoNaoIgnorado(e.NumeroSerie);

  const Intake tipo{kPrefixoProcessarComando, false};
  std::unique_lock trava(lock_);
  std::string passo;
  std::shared_ptr<TThreadProcessador> existente;
  try {
    switch (Busca) {
      case TBuscaColetor::Alarme:
        existente = ExisteComandoAlarmeTravado(e.NumeroSerie, passo);
        break;
      case TBuscaColetor::Comando:
        existente = ExisteComandoTravado(e.Codigo, e.NumeroSerie, passo);
        break;
      case TBuscaColetor::Estatistico:
        existente = ExisteComandoEstatisticoTravado(e.NumeroSerie);
        break;
    }
  } catch (...) {
    trava.unlock();
    LogarErro(Log(), std::current_exception(), "DMControleDispositivo.ExisteComando." + passo);
    return nullptr;
  }
  if (existente) return existente;

  Log().IniciarRotina(tipo.prefixo + "Ao ReceberComando", true, true, stDebug);
  std::shared_ptr<TThreadProcessador> thread;
  try {
    Log().LogFmt(tipo.prefixo + std::string("%d Novas pendências"_ansi), {int64_t{1}}, true, stDebug);
    thread = ProcessarElemento(tipo, e, IniciarThread, &trava, Alimentar, Criado);
  } catch (...) {
    if (trava.owns_lock()) trava.unlock();
    LogarErro(Log(), std::current_exception(), tipo.prefixo + std::string("Erro ao verificar novas pendências."_ansi));
  }
  if (trava.owns_lock()) trava.unlock();
  Log().FinalizarRotina(true, stDebug);
  return thread;
}

std::shared_ptr<TThreadProcessador> TRegistroThreads::ProcessarElemento(
    const Intake& Tipo, const Elemento& E, bool IniciarThread, std::unique_lock<std::mutex>* Travado,
    const std::function<void(const std::shared_ptr<TThreadProcessador>&)>& Alimentar, bool& Criado) {
  Criado = false;
  std::string passo;
  std::shared_ptr<TThreadProcessador> thread;
  bool registrado = false;
  auto liberar = [&] {
    if (Travado != nullptr && Travado->owns_lock()) Travado->unlock();
  };
  auto replicado = [&]() -> bool {
    if (!E.replicado) E.replicado = controle_.ReplicadoNaoIgnorado(E.NumeroSerie);
    return *E.replicado;
  };

  try {
    if (E.nulo) throw EInvalidOperation(std::string("Pendência sem registro na lista"_ansi));
    Log().LogFmt(Tipo.prefixo + "VerificarThread [%s]: %d - %s", {E.NumeroSerie, E.Codigo, E.IdentificadorComando},
                 false, stDebug);

    passo = "Verificar comandos que podem gerar thread, mesmo se houver outro executando";
    bool admitido = SempreAdmitido(E.IdentificadorComando);
    if (!admitido && E.Codigo == 0 && replicado()) {
      admitido = AdmitidoNaReplica(E.IdentificadorComando);
      if (admitido)
        Log().LogFmt(std::string("* * * TDMControleDispositivo.ProcessarComando.Permitido Thread duplicada já executando [%s.%d.%s]"_ansi),
                     {E.NumeroSerie, E.Codigo, E.IdentificadorComando}, false, stError);
    }

    passo = "VerificarThreadExecutando";
    int32_t emExecucao = -1;
    if (!admitido && (Travado != nullptr ? VerificarThreadExecutandoTravado(E.NumeroSerie, emExecucao)
                                         : VerificarThreadExecutando(E.NumeroSerie, emExecucao))) {
      Log().LogFmt(
          std::string("* * * TDMControleDispositivo.ProcessarComando.Thread já executando [%s.%d.%s] -> Não foi adicionado para "
          "envio"_ansi),
          {E.NumeroSerie, E.Codigo, E.IdentificadorComando}, false, stError);
      liberar();  // nothing is sent under the registry lock
      if (emExecucao > 0)
        controle_.AtualizarStatusPendencia(emExecucao, "E", 0, controle_.IdentificadorServidor(), E.NumeroSerie,
                                           E.IdentificadorDispositivo, kIdentificadorTecnologia);
      return nullptr;
    }

    if (Tipo.acmq)
      Log().LogFmt(Tipo.prefixo + "CriarThread [%s]: %d - %s [IniciarThread=%s]",
                   {E.NumeroSerie, E.Codigo, E.IdentificadorComando, IniciarThread ? "True" : "False"}, false,
                   stWarning);
    else
      Log().LogFmt(Tipo.prefixo + "CriarThread [%s]: %d - %s", {E.NumeroSerie, E.Codigo, E.IdentificadorComando},
                   false, stDebug);

    passo = "Criar Thread";
    thread = controle_.CriarThread(E.IdentificadorDispositivo);
    if (!thread) throw EInvalidOperation("Nenhuma thread criada para o dispositivo " + E.IdentificadorDispositivo);
    thread->SetAmbiente(ambiente_);
    thread->ContarComoVivo(vivos_);

    passo = "Popular Thread";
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

    passo = "Setar FreeOnTerminate";
    // The registry outlives its threads: they hold their controller, which owns it.
    thread->SetOnTerminate([this](const std::shared_ptr<TThread>& t) { RemoverThread(t); });

    if (Tipo.acmq && IniciarThread && replicado()) {
      // A pushed command of a replicated device is reported ended at once; its
      // thread still runs its replicated end and frees itself, unregistered.
      Log().LogFmt(std::string("ProcessarComandoACT_MQ.Thread Terminada por Replicação: Dispositivo [%s] - Comandos [%d] Adicionada"_ansi),
                   {thread->NumeroSerie(), thread->CodigoComando()}, false, stWarning);
      thread->AtualizarStatus(3);
      thread->Terminar();
    } else {
      passo = "AdicionarThread";
      if (Travado != nullptr)
        AdicionarThreadTravado(thread);
      else
        AdicionarThread(thread);
      registrado = true;
    }
    liberar();
    Criado = true;

    passo = std::string("IniciarThread = ") + (IniciarThread ? "True" : "False");
    const std::string serie = thread->NumeroSerie();
    const int32_t codigo = thread->CodigoComando();
    const bool parado = thread->Terminated();
    if (Alimentar) Alimentar(thread);
    if (IniciarThread)
      thread->Resume();
    else
      Log().LogFmt(Tipo.prefixo + std::string("Thread não iniciada: Dispositivo [%s] - Comandos [%d] Adicionada - IdCmd[%s] "
                                  "Parametros[%s]"_ansi),
                   {serie, codigo, thread->IdentificadorComando(), thread->Parametros()}, false, stWarning);
    if (!parado)
      Log().LogFmt(Tipo.prefixo + "Dispositivo [%s] - Comandos [%d] Adicionada", {serie, codigo}, false, stWarning);
    return thread;
  } catch (...) {
    const std::exception_ptr erro = std::current_exception();
    // A thread that could not be made ready is dropped at once: never
    // entered, started or reported.
    if (thread && registrado && !thread->Started()) {
      if (Travado == nullptr || !Travado->owns_lock()) {
        std::lock_guard lock(lock_);
        std::erase(lista_, thread);
      } else {
        std::erase(lista_, thread);
      }
    }
    liberar();
    LogarErro(Log(), erro,
              Format(Tipo.prefixo + std::string("Não foi possivel criar thread para a pendência %d do dispositivo %s -> %s"_ansi),
                     {E.Codigo, E.NumeroSerie, passo}));
    Criado = false;
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Time-out check and stop

void TRegistroThreads::VerificarTimeOut() {
  try {
    std::lock_guard lock(lock_);
    for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
      if (t->Terminated() || !t->PrazoVencido()) continue;
      Log().LogFmt("Finalizando por TimeOut Thread do Comando [%s, %d] - Dispositivo [%s] -> %s [%s]",
                   {t->NumeroSerie(), t->CodigoComando(), t->GetIdentificadorDispositivo(), t->IdentificadorComando(),
                    TextoDataHora(t->TimeOut())},
                   false, stError);
      t->SetAbortado();
      t->Terminar();
      t->Resume();
    }
  } catch (...) {
    LogarErro(Log(), std::current_exception(), "tmrVerificarTimeOutTimer");
  }
}

void TRegistroThreads::PararTodos() {
  std::lock_guard lock(lock_);
  for (const std::shared_ptr<TThreadProcessador>& t : lista_) {
    if (t->Terminated()) continue;
    t->SetAbortado();
    t->Terminar();
    t->Resume();
  }
}

}  // namespace norvex
