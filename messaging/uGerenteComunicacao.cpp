/*
 * Keeps one reader and one writer thread talking to the broker, limits how soon they are started
 * again, and passes outgoing messages to the writer oldest first. A send builds its body, reserves
 * room in limite_ and goes through Repassar to the current writer, or into guardados_ while none
 * takes it. When a writer is replaced or ends, what it still holds moves ahead of newer messages,
 * to its successor or to guardados_. mutex_ guards the thread pointers, guardados_ and the start
 * times, and is taken before a writer's own locks. The free functions at the end forward to one
 * process-wide manager.
 */
#include "messaging/uGerenteComunicacao.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "messaging/LimitePendentes.h"
#include "messaging/MensagemMQ.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

// Frear brakes a start that comes at most 30 seconds after the last one. The wait is slept in
// slices of 334 ms, and the time left is worked out anew after each slice.
constexpr int64_t kSegundosFreio = 30;
constexpr uint32_t kPausaFreioMs = 334;

}  // namespace

// The manager has to be owned by a shared_ptr: Procedimento hands out weak references to it, which
// stay empty for an object nobody shares.
std::shared_ptr<TGerenteComunicacao> TGerenteComunicacao::Criar(TAmbienteGerente Ambiente) {
  return std::shared_ptr<TGerenteComunicacao>(new TGerenteComunicacao(std::move(Ambiente)));
}

// A limit of zero or less selects the default, and a missing clock or sleep function gets the
// system's.
TGerenteComunicacao::TGerenteComunicacao(TAmbienteGerente Ambiente)
    : ambiente_(std::move(Ambiente)),
      limite_(std::make_shared<TLimitePendentes>(ambiente_.LimiteMensagens > 0 ? ambiente_.LimiteMensagens
                                                                               : kLimiteMensagensPendentes,
                                                 ambiente_.LimiteBytes > 0 ? ambiente_.LimiteBytes
                                                                           : kLimiteBytesPendentes)) {
  if (!ambiente_.Agora) ambiente_.Agora = [] { return Now(); };
  if (!ambiente_.Dormir) ambiente_.Dormir = [](uint32_t ms) { SleepMs(ms); };
  // Ten minutes back is well past the 30 seconds of the brake, so the first start is not held up.
  // proximoInicio_ gets the same past time: not 0, so ComunicacaoAtiva schedules nothing over it,
  // and already reached, so EsperaInicioMs gives 0.
  ultimoInicio_ = IncMinute(ambiente_.Agora(), -10);
  proximoInicio_ = ultimoInicio_;
}

// No shared owner is left here, so threads that end during the shutdown no longer reach
// AoFinalizarThreadStomp; EncerrarComunicacao collects their messages itself. An exception leaving
// a destructor would end the process, hence the empty catch.
TGerenteComunicacao::~TGerenteComunicacao() {
  try {
    EncerrarComunicacao();
  } catch (...) {
  }
}

TProcedimentoFinalizacao TGerenteComunicacao::Procedimento() {
  // A thread may end after its manager: it then finds nobody to tell.
  std::weak_ptr<TGerenteComunicacao> gerente = weak_from_this();
  return [gerente](TThread* thread) {
    // The strong pointer taken for the call keeps the manager alive until AoFinalizarThreadStomp
    // returns.
    if (std::shared_ptr<TGerenteComunicacao> g = gerente.lock()) g->AoFinalizarThreadStomp(thread);
  };
}

// Blocks the caller for the brake's wait and while the threads are made. When making one raises,
// the start times stay as they were, so the next try is not braked on account of the failed one; a
// reader already made is kept, and that try makes only the writer.
void TGerenteComunicacao::IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                                             const std::string& Identificador, const std::string& Host, int32_t Porta,
                                             int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                                             std::shared_ptr<TNorvexLogger> LogLeitor,
                                             const TCredenciaisStomp& Credenciais) {
  // 1. The restart brake.
  bool freado;
  {
    std::lock_guard lock(mutex_);
    // FrearInicio has already braked this start. Braking again, when the caller comes before the
    // wait is over, would move the start to a full minute from now. The mark serves one start
    // only.
    freado = std::exchange(freado_, false);
  }
  if (!freado) Frear();
  // 2. Wait for the allowed start.
  while (EsperaInicioMs() > 0) ambiente_.Dormir(kPausaFreioMs);
  {
    std::lock_guard lock(mutex_);
    // Cleared only after the wait, so messages sent meanwhile, after a shutdown, are still
    // discarded. A null LogEscritor leaves the earlier logger in place for the discard lines.
    encerrando_ = false;
    if (LogEscritor) logEscritor_ = LogEscritor;
  }

  // 3. The reader.
  if (ClasseSolicitacoes) {
    std::shared_ptr<TLeitorStomp> leitor = Leitor();
    if (!leitor || leitor->Terminated()) {
      {
        std::lock_guard lock(mutex_);
        // Set before the reader is made, so a message sent meanwhile already names the topic for
        // its answers.
        topicoProprio_ = TopicoLeitura;
      }
      if (LogLeitor) AjustarDiretorioLog(*LogLeitor, TopicoLeitura);
      std::shared_ptr<TLeitorStomp> novo =
          TLeitorStomp::Criar(std::move(ClasseSolicitacoes), Identificador, TopicoLeitura, Host, Porta, TempoLimite,
                              LogLeitor, Procedimento(), Credenciais, ambiente_.Threads);
      std::lock_guard lock(mutex_);
      leitor_ = std::move(novo);
    }
  }

  // 4. The writer. One asked to stop counts as missing: it refuses whatever it is given.
  std::shared_ptr<TConexaoStomp> antigo = Escritor();
  if (!antigo || antigo->Terminated() || !antigo->Conectado()) {
    const std::string topico = TopicoProprio();
    if (LogEscritor) AjustarDiretorioLog(*LogEscritor, topico.empty() ? Identificador : topico);
    // Connecting can take long, so it happens without mutex_; senders go on using the old writer
    // or guardados_ until the new one is published below.
    std::shared_ptr<TConexaoStomp> novo =
        TConexaoStomp::Criar(Identificador, Host, Porta, LogEscritor, Procedimento(), Credenciais, ambiente_.Threads);
    // A writer replaced for not being connected would otherwise live for
    // ever; its connection ends at once, so taking its items over does not
    // wait for a write in progress.
    if (antigo) antigo->Interromper();
    std::lock_guard lock(mutex_);
    // Read again under the lock: the old writer may have ended since, and AoFinalizarThreadStomp
    // then moved its messages to guardados_ and cleared escritor_. From here until escritor_ is
    // set no sender can choose a writer or hold a message, which keeps the order.
    antigo = escritor_;
    // What the old writer still holds goes first, then what was held since.
    TListaItensStomp itens;
    if (antigo) {
      try {
        itens = antigo->RetirarPendentes();
      } catch (...) {
        // Its queue lock was not had: what it holds comes back when it ends.
      }
    }
    // With 1 and 2 in the old writer and 3 held, the new writer gets 1, 2, 3.
    itens.insert(itens.end(), guardados_.begin(), guardados_.end());
    guardados_.clear();
    bool entregues = false;
    try {
      entregues = novo->Antepor(itens);
    } catch (...) {
      entregues = false;
    }
    // The new writer refuses when it has ended already. guardados_ was emptied under this same
    // lock, so the assignment overwrites nothing.
    if (!entregues) guardados_ = std::move(itens);
    escritor_ = novo;
  }

  // 5.
  std::lock_guard lock(mutex_);
  // Taken once the threads are up, so the brake counts from a completed start. A proximoInicio_ of
  // 0 means that no later start is scheduled.
  ultimoInicio_ = ambiente_.Agora();
  proximoInicio_ = 0;
}

// With the last start at 10:00:00, a call at 10:00:30 stops both threads and allows the next start
// at 10:01:30; a call at 10:00:31 changes nothing. PararComunicacao takes mutex_ itself, so it is
// called between the two locked blocks.
void TGerenteComunicacao::Frear() {
  const TDateTime agora = ambiente_.Agora();
  bool frear;
  {
    std::lock_guard lock(mutex_);
    frear = SecondsBetween(ultimoInicio_, agora) <= kSegundosFreio;
  }
  if (!frear) return;
  PararComunicacao();
  std::lock_guard lock(mutex_);
  proximoInicio_ = IncMinute(agora, 1);
}

// For a caller that would rather wait on its own than sleep inside IniciarComunicacao: gives the
// milliseconds left, 0 when it may start now. The mark is set even when no brake was needed.
uint32_t TGerenteComunicacao::FrearInicio() {
  Frear();
  {
    std::lock_guard lock(mutex_);
    freado_ = true;
  }
  return EsperaInicioMs();
}

uint32_t TGerenteComunicacao::EsperaInicioMs() {
  TDateTime proximo;
  {
    std::lock_guard lock(mutex_);
    proximo = proximoInicio_;
  }
  const TDateTime agora = ambiente_.Agora();
  // The 1 added below keeps a remainder under one millisecond from coming out as 0, which callers
  // read as permission to start. Waits too long for 32 bits are cut to the largest value.
  if (proximo == 0 || agora >= proximo) return 0;
  // Rounded up, so that the start is allowed once the wait has passed.
  return static_cast<uint32_t>(std::min<int64_t>(MilliSecondsBetween(agora, proximo) + 1, UINT32_MAX));
}

// More than a question: the first negative answer after a start allows the next start one second
// later. Further negative answers leave that time alone, so frequent polling cannot keep pushing
// it away, nor shorten a minute set by Frear.
bool TGerenteComunicacao::ComunicacaoAtiva() {
  std::shared_ptr<TLeitorStomp> leitor = Leitor();
  std::shared_ptr<TConexaoStomp> escritor = Escritor();
  const bool ativa = leitor && !leitor->Terminated() && escritor && !escritor->Terminated() && escritor->Conectado();
  if (!ativa) {
    std::lock_guard lock(mutex_);
    if (proximoInicio_ == 0) proximoInicio_ = IncSecond(ambiente_.Agora(), 1);
  }
  return ativa;
}

// Only asks the threads to stop and does not wait for them. encerrando_ stays as it is, so
// messages the stopping writer refuses are held for the next one, not discarded.
void TGerenteComunicacao::PararComunicacao() {
  if (std::shared_ptr<TLeitorStomp> leitor = Leitor()) leitor->ForcarTermino();
  if (std::shared_ptr<TConexaoStomp> escritor = Escritor()) escritor->ForcarTermino();
}

void TGerenteComunicacao::EncerrarComunicacao() {
  {
    std::lock_guard lock(mutex_);
    // Set before the threads are stopped, so that a message the writer refuses from now on is
    // discarded and counted by Repassar instead of being held.
    encerrando_ = true;
  }
  std::shared_ptr<TLeitorStomp> leitor = Leitor();
  std::shared_ptr<TConexaoStomp> escritor = Escritor();
  PararComunicacao();
  // Waited for without mutex_, which an ending thread needs in AoFinalizarThreadStomp. The local
  // pointers keep both threads valid after that method clears the members.
  if (leitor) leitor->WaitFor(ambiente_.EsperaEncerramentoMs);
  // A writer still busy on the wire is cut off, so nothing counted below is
  // written afterwards.
  if (escritor && !escritor->WaitFor(ambiente_.EsperaEncerramentoMs)) escritor->Interromper();
  TListaItensStomp doEscritor;
  if (escritor) {
    try {
      doEscritor = escritor->RetirarPendentes();
    } catch (...) {
      // Its queue lock was not had: it drops them and counts them as it ends.
    }
  }
  std::shared_ptr<TNorvexLogger> logger;
  int perdidos = 0;
  TListaItensStomp guardados;
  {
    std::lock_guard lock(mutex_);
    // A message is counted once: whoever empties the writer first has it, this method or
    // AoFinalizarThreadStomp, which puts it in guardados_ before it lets go of the lock.
    perdidos = static_cast<int>(guardados_.size() + doEscritor.size());
    // Moved out so that the messages, and the room they reserve, are released after the lock.
    guardados = std::move(guardados_);
    guardados_.clear();
    logger = logEscritor_;
  }
  if (perdidos > 0 && logger)
    logger->LogFmt(std::string("Encerrando comunicação - [%d] mensagens não enviadas descartadas"_ansi), {perdidos},
                   true, stError);
}

// Reaches the threads that exist now; nothing is kept here for one made later.
void TGerenteComunicacao::AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) {
  if (std::shared_ptr<TLeitorStomp> leitor = Leitor()) leitor->AtualizarConfiguracao(Config, Nivel);
  if (std::shared_ptr<TConexaoStomp> escritor = Escritor()) escritor->AtualizarConfiguracao(Config, Nivel);
}

void TGerenteComunicacao::AoFinalizarThreadStomp(TThread* Thread) {
  if (Thread == nullptr) return;
  std::lock_guard lock(mutex_);
  // Comparing the pointers keeps a reader that ends late from clearing its successor.
  if (leitor_ && Thread == leitor_.get()) leitor_.reset();
  auto* escritor = dynamic_cast<TConexaoStomp*>(Thread);
  if (escritor == nullptr) return;
  TListaItensStomp itens;
  try {
    itens = escritor->RetirarPendentes();
  } catch (...) {
    // Its queue lock was not had: the writer drops them and counts them.
  }
  // Cleared before the messages are placed, so they are not offered back to the writer that is
  // ending.
  if (escritor_ && Thread == escritor_.get()) escritor_.reset();
  if (itens.empty()) return;
  // They are older than anything held while the writer was current; a
  // writer that ends after its successor came hands them to the successor.
  bool entregues = false;
  if (escritor_) {
    try {
      entregues = escritor_->Antepor(itens);
    } catch (...) {
      entregues = false;
    }
  }
  // With 7 and 8 held and 5 and 6 coming back, the list becomes 5, 6, 7, 8.
  if (!entregues) guardados_.insert(guardados_.begin(), itens.begin(), itens.end());
}

// The total runs over both reasons for the life of the manager; what EncerrarComunicacao throws
// away is reported there and not added. Until a start has brought a logger, the line goes to
// stderr.
void TGerenteComunicacao::Descartar(const std::string& Topico, const std::string& Funcao, bool PorLimite) {
  std::shared_ptr<TNorvexLogger> logger;
  int total = 0;
  {
    std::lock_guard lock(mutex_);
    total = ++descartadas_;
    logger = logEscritor_;
  }
  const std::string linha =
      PorLimite ? Format(std::string("Limite de mensagens pendentes atingido [%d mensagens, %d bytes] - mensagem "
                                     "descartada [%s - %s] - total descartadas: %d"_ansi),
                         {limite_->MaxItens(), limite_->MaxBytes(), Topico, Funcao, total})
                : Format(std::string("Comunicação encerrada - mensagem descartada [%s - %s] - total descartadas: %d"_ansi),
                         {Topico, Funcao, total});
  if (logger) {
    logger->Log(linha, true, {}, stError);
  } else {
    std::fprintf(stderr, "%s\n", linha.c_str());
  }
}

// Entregar runs without mutex_, so the writer can be replaced while it refuses. The loop then
// offers the message to the new writer; holding it at once could leave it behind in guardados_
// after the successor had already emptied that list. recusou is a strong pointer, so no new writer
// can turn up at the address of the one that refused.
void TGerenteComunicacao::Repassar(const std::shared_ptr<const TItemStomp>& Item) {
  std::shared_ptr<TConexaoStomp> recusou;
  for (;;) {
    std::shared_ptr<TConexaoStomp> escritor;
    {
      std::lock_guard lock(mutex_);
      if (encerrando_) break;
      escritor = escritor_;
      // No writer, or the current one refused it: held, after whatever that
      // writer still holds (it goes first when the writer ends).
      if (!escritor || escritor == recusou) {
        guardados_.push_back(Item);
        return;
      }
    }
    if (escritor->Entregar(Item)) return;
    recusou = escritor;
  }
  Descartar(Item->Topico, Item->Funcao, false);
}

// The steps shared by the send methods. The shutdown is checked before room is reserved, and again
// in Repassar, since it can begin in between. If Corpo raises, nothing has been reserved or
// counted yet.
void TGerenteComunicacao::EnviarCorpo(const std::string& Receiver, const std::string& Topico,
                                      const std::string& Funcao, const std::function<std::string()>& Corpo) {
  // The body first, outside any lock: a large one must hold up nobody.
  std::string corpo = Corpo();
  std::string topicoProprio;
  bool encerrado = false;
  {
    std::lock_guard lock(mutex_);
    encerrado = encerrando_;
    topicoProprio = topicoProprio_;
  }
  if (encerrado) {
    Descartar(Topico, Funcao, false);
    return;
  }
  // The same five texts as TItemStomp::Tamanho: with an empty Receiver and texts of 6, 5, 4 and
  // 100 bytes, 115 are reserved.
  const int64_t tamanho = static_cast<int64_t>(Receiver.size() + Topico.size() + topicoProprio.size() +
                                               Funcao.size() + corpo.size());
  std::shared_ptr<const void> reserva = limite_->Reservar(tamanho, ambiente_.EsperaLimiteMs);
  if (!reserva) {
    Descartar(Topico, Funcao, true);
    return;
  }
  // The reservation travels inside the item, so its room stays taken in the writer's queue, in its
  // unconfirmed window and in guardados_, until the last copy goes.
  Repassar(std::make_shared<const TItemStomp>(Receiver, Topico, topicoProprio, Funcao, std::move(corpo),
                                              std::move(reserva)));
}

void TGerenteComunicacao::EnviarTexto(const std::string& Receiver, const std::string& Topico,
                                      const std::string& Funcao, const std::string& Texto) {
  EnviarCorpo(Receiver, Topico, Funcao, [&] { return Texto; });
}

void TGerenteComunicacao::EnviarMensagem(const std::string& Receiver, const std::string& Topico,
                                         const std::string& Funcao, const std::string& Texto) {
  EnviarCorpo(Receiver, Topico, Funcao, [&]() -> std::string {
    // An empty text goes out as an empty body, not as a message with an empty "Mensagem"
    // parameter.
    if (Texto.empty()) return {};
    return MontarMensagem({"Mensagem"}, {Variant(Texto)}, {}, {}, DatasComoTexto(Topico));
  });
}

void TGerenteComunicacao::EnviarParametros(const std::string& Receiver, const std::string& Topico,
                                           const std::string& Funcao, const std::vector<std::string>& Nomes,
                                           const std::vector<Variant>& Valores) {
  EnviarCorpo(Receiver, Topico, Funcao,
              [&] { return MontarMensagem(Nomes, Valores, {}, {}, DatasComoTexto(Topico)); });
}

// The objects are read on the calling thread before the method returns, so the pointers in Objetos
// need to stay valid only for the call.
void TGerenteComunicacao::EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico,
                                                  const std::string& Funcao, const std::vector<std::string>& Nomes,
                                                  const std::vector<Variant>& Valores,
                                                  const std::vector<std::string>& NomesObjetos,
                                                  const std::vector<const contracts::TROComplexType*>& Objetos) {
  EnviarCorpo(Receiver, Topico, Funcao,
              [&] { return MontarMensagem(Nomes, Valores, NomesObjetos, Objetos, DatasComoTexto(Topico)); });
}

std::shared_ptr<TLeitorStomp> TGerenteComunicacao::Leitor() const {
  std::lock_guard lock(mutex_);
  return leitor_;
}

// The copy keeps the writer alive for the caller, but it may stop being the current one as soon as
// the lock is released.
std::shared_ptr<TConexaoStomp> TGerenteComunicacao::Escritor() const {
  std::lock_guard lock(mutex_);
  return escritor_;
}

std::string TGerenteComunicacao::TopicoProprio() const {
  std::lock_guard lock(mutex_);
  return topicoProprio_;
}

int TGerenteComunicacao::ItensGuardados() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(guardados_.size());
}

// Reservations last as long as their items, so messages inside a writer count here too, unlike in
// ItensGuardados.
int TGerenteComunicacao::MensagensPendentes() const { return limite_->Itens(); }

// The search keeps repeated starts with the same logger from adding the folder twice. An empty
// name is found in whatever directory is set, which then stays unchanged.
void AjustarDiretorioLog(TNorvexLogger& Logger, const std::string& Pasta) {
  const std::string pasta = NomeParaArquivo(Pasta);
  const std::string diretorio = Logger.Diretorio();
  if (diretorio.find(pasta) == std::string::npos) Logger.SetDiretorio(diretorio + pasta);
}

TGerenteComunicacao& GerenteComunicacao() {
  // Created on first use and never deleted, so its destructor does not run at process exit; a
  // program that wants its threads stopped and the unsent messages reported calls
  // EncerrarComunicacao.
  static auto* gerente = new std::shared_ptr<TGerenteComunicacao>(TGerenteComunicacao::Criar());
  return **gerente;
}

void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                        const std::string& Identificador, const std::string& Host, int32_t Porta, int32_t TempoLimite,
                        std::shared_ptr<TNorvexLogger> LogEscritor, std::shared_ptr<TNorvexLogger> LogLeitor,
                        const TCredenciaisStomp& Credenciais) {
  GerenteComunicacao().IniciarComunicacao(std::move(ClasseSolicitacoes), TopicoLeitura, Identificador, Host, Porta,
                                          TempoLimite, std::move(LogEscritor), std::move(LogLeitor), Credenciais);
}

bool ComunicacaoAtiva() { return GerenteComunicacao().ComunicacaoAtiva(); }
void PararComunicacao() { GerenteComunicacao().PararComunicacao(); }
void EncerrarComunicacao() { GerenteComunicacao().EncerrarComunicacao(); }

void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) {
  GerenteComunicacao().AtualizarConfiguracaoStomp(Config, Nivel);
}

void EnviarTexto(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                 const std::string& Texto) {
  GerenteComunicacao().EnviarTexto(Receiver, Topico, Funcao, Texto);
}

void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                    const std::string& Texto) {
  GerenteComunicacao().EnviarMensagem(Receiver, Topico, Funcao, Texto);
}

void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                      const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) {
  GerenteComunicacao().EnviarParametros(Receiver, Topico, Funcao, Nomes, Valores);
}

void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                             const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores,
                             const std::vector<std::string>& NomesObjetos,
                             const std::vector<const contracts::TROComplexType*>& Objetos) {
  GerenteComunicacao().EnviarParametrosObjetos(Receiver, Topico, Funcao, Nomes, Valores, NomesObjetos, Objetos);
}

}  // namespace norvex
