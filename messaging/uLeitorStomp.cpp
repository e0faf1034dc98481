#include "messaging/uLeitorStomp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

std::string Texto(std::string_view ansi) { return std::string(ansi); }

constexpr uint64_t kIntervaloVerificacaoMs = 1000;
constexpr int64_t kSegundosPedirTermino = 7;   // more than this: asked to stop
constexpr int64_t kSegundosForcarTermino = 16;  // at least this: let go
constexpr uint64_t kIntervaloLinhaLeituraMs = 30ull * 60 * 1000;
constexpr uint64_t kIntervaloPromocaoMs = 15000;
constexpr uint32_t kPausaReconexaoMs = 100;
constexpr int kLimiteContador = 10000;
// One wait for room at the bound; the pass then goes round again (stop
// requests, settings, the reaper).
constexpr int kEsperaVagaMs = 200;
// The receive wait while request bodies wait in the thread cache's queue:
// those that waited their bound then get OS threads of their own, so that a
// queue behind bodies that wait for long keeps moving.
constexpr int kEsperaComFilaMs = 5;

}  // namespace

std::string FormatarIDMensagem(TDateTime Agora, int Contador) {
  // One reading of the clock, so the parts of an ID always agree.
  int ano, mes, dia, hora, minuto, segundo, milissegundo;
  DecodeDateTime(Agora, ano, mes, dia, hora, minuto, segundo, milissegundo);
  return Format("%.2d/%.2d %2.d:%.2d:%.2d.%.3d %.4d", {mes, dia, hora, minuto, segundo, milissegundo, Contador});
}

TDateTime ConverterDataHoraServidor(const std::string& Texto_, TDateTime Agora, TNorvexLogger& Logger) {
  TDateTime resultado = Agora;
  if (Texto_.size() < 7) {
    Logger.LogFmt(Texto("NÃO FOI POSSÍVEL - Converter DataHora Servidor para DateTime: \"%s\" - Utilizado:\"%s\""_ansi),
                  {Texto_, FormatDateTime("dd.mm.yy hh:nn:ss", Agora)}, true, stDebug);
    return resultado;
  }
  try {
    std::string copia = Texto_;
    copia[2] = '/';
    copia[5] = '/';
    // Day/month/year and hours:minutes:seconds; the milliseconds follow apart.
    resultado = StrToDateTime(copia.substr(0, 19));
    const std::string milissegundos = copia.size() > 20 ? copia.substr(20, 3) : std::string();
    resultado = IncMilliSecond(resultado, StrToInt(milissegundos));
  } catch (const std::exception& e) {
    Logger.LogErro(&e, "Converter DataHora Servidor para DateTime: " + Texto_, true);
  }
  return resultado;
}

TLeitorStomp::TLeitorStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais)
    : TThreadStomp(std::move(Ambiente), std::move(Credenciais), "logLeitor%s_"),
      limiteSolicitacoes_(ambiente_.LimiteSolicitacoes > 0 ? ambiente_.LimiteSolicitacoes : kLimiteSolicitacoesVivas),
      bytes_(std::make_shared<TLimitePendentes>(std::numeric_limits<int>::max(),
                                                ambiente_.LimiteBytesSolicitacoes > 0 ? ambiente_.LimiteBytesSolicitacoes
                                                                                      : kLimiteBytesSolicitacoes)) {}

TLeitorStomp::~TLeitorStomp() = default;

std::shared_ptr<TLeitorStomp> TLeitorStomp::Criar(TClasseSolicitacoes ClasseSolicitacoes, const std::string& Nome,
                                                  const std::string& Topico, const std::string& Host, int32_t Porta,
                                                  int32_t /*TempoLimite*/, std::shared_ptr<TNorvexLogger> Logger,
                                                  TProcedimentoFinalizacao ProcedimentoFinalizacao,
                                                  TCredenciaisStomp Credenciais, TAmbienteStomp Ambiente) {
  if (!Logger) throw EInvalidOperation("TLeitorStomp: no logger given");
  std::shared_ptr<TLeitorStomp> leitor(new TLeitorStomp(std::move(Ambiente), std::move(Credenciais)));
  leitor->Construir(std::move(Logger), std::move(ProcedimentoFinalizacao), Nome, Host, Porta,
                    [&](std::string& passo) {
                      leitor->topico_ = Topico;
                      leitor->destino_ = DestinoStomp(Topico);
                      leitor->esperaLeituraMs_ = 1200;
                      passo = "fProcessarSolicitacoes";
                      leitor->classeSolicitacoes_ = std::move(ClasseSolicitacoes);
                    });
  return leitor;
}

int TLeitorStomp::QuantidadeSolicitacoes() const {
  std::lock_guard lock(listaMutex_);
  return static_cast<int>(solicitacoes_.size() + aguardandoFim_.size());
}

int TLeitorStomp::SolicitacoesVivas() const {
  std::lock_guard lock(vagas_->mutex);
  return vagas_->vivas;
}

int64_t TLeitorStomp::BytesSolicitacoes() const { return bytes_->Bytes(); }

void TLeitorStomp::CriarServico() {
  if (Terminated()) return;
  ambiente_.Dormir(kPausaReconexaoMs);
  if (cliente_ && cliente_->Connected()) {
    // The receive error came on a connection that is still open: a new
    // reader will do better than this one.
    logger_->Log(Texto("Não recriado o serviço! - TERMINATE"_ansi), false, {}, stError);
    Terminate();
    return;
  }
  logger_->LogFmt(Texto("Tentar conexão com ActiveMQ [%s:%d] - Tópico: %s"_ansi), {host_, porta_, destino_}, true,
                  stError);
  DescartarCliente();
  std::shared_ptr<TNorvexLogger> logger = logger_;
  cliente_ = Conectar([&](IClienteStomp& novo) {
    novo.SetErrorHandler(
        [logger](const std::string& mensagem) { logger->LogFmt("ActiveMQ ERROR: %s", {mensagem}, false, stError); });
    // A frame the reader cannot take is skipped by itself: one line, and the
    // connection with every other frame in it is kept.
    novo.SetSkipHandler([logger](const StompSkippedFrame& frame) {
      logger->LogFmt(Texto("Frame descartado do ActiveMQ: %s - [%d] bytes - Início[%s]"_ansi),
                     {frame.reason, static_cast<int64_t>(frame.size), DescribeStompBytes(frame.firstBytes)}, false,
                     stError);
    });
    novo.Subscribe(destino_);
  });
  ultimaRecepcao_ = ambiente_.Ticks();
  reciboPendente_.clear();
}

void TLeitorStomp::DescartarCliente() noexcept {
  if (!cliente_) return;
  cliente_->Disconnect();
  cliente_.reset();
}

void TLeitorStomp::SondarSeQuieta() {
  if (!cliente_ || !reciboPendente_.empty() || ambiente_.Ticks() - ultimaRecepcao_ < kSilencioSondaLeitorMs) return;
  reciboPendente_ = "leitor-" + std::to_string(++sondas_);
  reciboPedidoEm_ = ambiente_.Ticks();
  cliente_->RequestReceipt(reciboPendente_);
}

void TLeitorStomp::VerificarRecibo() {
  // Only a wait that brought nothing at all counts: frames still coming
  // (the receipt queued behind them) show the connection lives.
  if (!cliente_ || reciboPendente_.empty() || ambiente_.Ticks() - reciboPedidoEm_ <= kTempoReciboSondaLeitorMs)
    return;
  const std::string recibo = std::move(reciboPendente_);
  reciboPendente_.clear();
  // As good as broken: dropped, so that the receive error's path connects anew.
  cliente_->Abort();
  throw EStompError(Format(Texto("Recibo [%s] não recebido do ActiveMQ em %d ms - conexão do leitor em silêncio"_ansi),
                           {recibo, static_cast<int64_t>(kTempoReciboSondaLeitorMs)}));
}

void TLeitorStomp::RegistrarRecepcao(const StompFrame& Frame) {
  ultimaRecepcao_ = ambiente_.Ticks();
  if (Frame.command == "RECEIPT" && Frame.Header("receipt-id") == reciboPendente_) reciboPendente_.clear();
}

void TLeitorStomp::AoAplicarAtualizacao() {
  // The receive wait stays as it is: the record's time-out (a minute in the
  // controller) would make the reader deaf to stop requests that long.
  logger_->Log(Texto("Aplicar atualização"_ansi), false, {}, stError);
}

void TLeitorStomp::VerificarThreadsPresas() {
  if (ambiente_.Ticks() - ultimaVerificacao_ <= kIntervaloVerificacaoMs) return;
  std::lock_guard lock(listaMutex_);
  const uint64_t inicio = ambiente_.Ticks();
  int removidas = 0;
  // Overdue threads that have ended since are let go now.
  std::erase_if(aguardandoFim_, [](const std::shared_ptr<TProcessarSolicitacoes>& t) { return t->Finished(); });
  // One pass that keeps the live ones in place: an item's position is the
  // number kept before it, the total what is left with it and after it.
  const size_t total = solicitacoes_.size();
  size_t mantidas = 0;
  for (size_t i = 0; i < total; ++i) {
    Solicitacao& s = solicitacoes_[i];
    const int64_t segundos = inicio > s.CriadaEm ? static_cast<int64_t>((inicio - s.CriadaEm) / 1000) : 0;
    const int posicao = static_cast<int>(mantidas);
    const int restantes = static_cast<int>(total - static_cast<size_t>(removidas));
    bool manter = true;
    if (s.Thread->Finalizado()) {
      logger_->LogFmt("[%s] Removendo item EXECUTADO %.2d de %.2d", {s.Thread->ID, posicao, restantes}, true, stDebug);
      manter = false;
    } else if (segundos > kSegundosPedirTermino && !s.Thread->Terminated()) {
      logger_->LogFmt("[%s] Setando TERMINATE por TIMEOUT %.2d de %.2d - Criado em [%s] %s",
                      {s.Thread->ID, posicao, restantes, FormatDateTime("hh:nn:ss", s.Thread->CriadoEm),
                       s.Thread->Situacao()},
                      true, stError);
      s.Thread->Terminate();
    } else if (segundos >= kSegundosForcarTermino) {
      logger_->LogFmt(Texto("[%s] FORÇAR TERMINO item TIMEOUT %.2d de %.2d - Criado em [%s] %s"_ansi),
                      {s.Thread->ID, posicao, restantes, FormatDateTime("hh:nn:ss", s.Thread->CriadoEm),
                       s.Thread->Situacao()},
                      true, stError);
      std::shared_ptr<TProcessarSolicitacoes> thread = std::move(s.Thread);
      manter = false;
      thread->Terminate();
      // A short bound only: a handler that ignores the stop request must not
      // deafen the reader. It keeps itself alive until it ends.
      if (!thread->WaitFor(ambiente_.EsperaFimSolicitacaoMs)) aguardandoFim_.push_back(std::move(thread));
    }
    if (manter) {
      if (mantidas != i) solicitacoes_[mantidas] = std::move(s);
      ++mantidas;
    } else {
      ++removidas;
    }
  }
  solicitacoes_.resize(mantidas);
  const uint64_t fim = ambiente_.Ticks();
  ultimaVerificacao_ = fim;
  if (removidas > 0)
    logger_->LogFmt("%.2d Threads removidas em %.3d milisegundos - restam: %.2d",
                    {removidas, static_cast<int64_t>(fim - inicio), static_cast<int>(solicitacoes_.size())}, true,
                    stWarning);
}

bool TLeitorStomp::AguardarVaga() {
  std::unique_lock lock(vagas_->mutex);
  if (vagas_->vivas >= limiteSolicitacoes_) {
    if (!noLimite_) {
      noLimite_ = true;
      const int vivas = vagas_->vivas;
      lock.unlock();
      logger_->LogFmt(Texto("AVISO: limite de [%d] threads de solicitação em execução atingido - leitura aguardando o "
                            "término de uma delas"_ansi),
                      {vivas}, true, stError);
      lock.lock();
    }
    vagas_->liberada.wait_for(lock, std::chrono::milliseconds(kEsperaVagaMs),
                              [&] { return vagas_->vivas < limiteSolicitacoes_ || Terminated(); });
    if (vagas_->vivas >= limiteSolicitacoes_) return false;
  }
  if (noLimite_ && vagas_->vivas <= limiteSolicitacoes_ / 2) {
    noLimite_ = false;
    const int vivas = vagas_->vivas;
    lock.unlock();
    logger_->LogFmt(Texto("AVISO: limite de threads de solicitação liberado - [%d] em execução"_ansi), {vivas}, true,
                    stError);
  }
  return true;
}

std::shared_ptr<const void> TLeitorStomp::ReservarBytes(int64_t Bytes) {
  std::shared_ptr<const void> reserva = bytes_->Reservar(Bytes, 0);
  if (!reserva) {
    if (!noLimiteBytes_) {
      noLimiteBytes_ = true;
      logger_->LogFmt(Texto("AVISO: limite de [%d] bytes de mensagens em execução atingido - leitura aguardando o "
                            "término de uma delas"_ansi),
                      {bytes_->MaxBytes()}, true, stError);
    }
    reserva = bytes_->Reservar(Bytes, kEsperaVagaMs);
    if (!reserva) return nullptr;
  }
  if (noLimiteBytes_ && bytes_->Bytes() <= bytes_->MaxBytes() / 2) {
    noLimiteBytes_ = false;
    logger_->LogFmt(Texto("AVISO: limite de bytes de mensagens liberado - [%d] bytes em execução"_ansi),
                    {bytes_->Bytes()}, true, stError);
  }
  return reserva;
}

void TLeitorStomp::RegistrarCriacaoRecusada(const std::exception& Erro, const std::string& ID) {
  logger_->LogErro(&Erro,
                   Format(Texto("[%s] Criar thread de solicitação - nova tentativa a cada %d ms"_ansi),
                          {ID, static_cast<int64_t>(ambiente_.PausaCriacaoSolicitacaoMs)}),
                   true);
}

void TLeitorStomp::IniciarSolicitacao(const std::string& Sender, const std::string& ID,
                                      const std::string& TopicoResposta, const std::string& Funcao,
                                      std::string&& Texto_) {
  if (!classeSolicitacoes_) throw EInvalidOperation("TLeitorStomp: no request-thread class given");
  auto descartada = [&] {
    logger_->LogFmt(Texto("[%s] Mensagem descartada: leitor encerrado antes de criar sua thread de solicitação"_ansi),
                    {ID}, true, stError);
  };
  std::shared_ptr<const void> reserva;
  while (!(reserva = ReservarBytes(static_cast<int64_t>(Texto_.size())))) {
    if (Terminated()) return descartada();
    VerificarThreadsPresas();
  }
  // The body is moved into the thread; a thread the system would not start
  // is kept, with it, for the next try.
  std::shared_ptr<TProcessarSolicitacoes> thread;
  int tentativas = 0;
  for (;;) {
    try {
      if (!thread) {
        thread = classeSolicitacoes_(Sender, ID, TopicoResposta, Funcao, std::move(Texto_), logger_);
        if (!thread) throw EInvalidOperation("TLeitorStomp: the request-thread class gave no thread");
        thread->DefinirReservaCorpo(reserva);
        std::shared_ptr<Vagas> vagas = vagas_;
        thread->DefinirFimExecucao([vagas] {
          {
            std::lock_guard lock(vagas->mutex);
            --vagas->vivas;
          }
          vagas->liberada.notify_all();
        });
      }
      {
        std::lock_guard lock(listaMutex_);
        solicitacoes_.push_back({thread, ambiente_.Ticks()});
        {
          std::lock_guard vivas(vagas_->mutex);
          ++vagas_->vivas;
        }
        try {
          // A request is a short body: while others run, it waits for the
          // first OS thread that ends one rather than waking an idle one.
          thread->StartQueued();
        } catch (...) {
          solicitacoes_.pop_back();
          std::lock_guard vivas(vagas_->mutex);
          --vagas_->vivas;
          throw;
        }
      }
      if (tentativas > 0)
        logger_->LogFmt(Texto("[%s] Thread de solicitação criada após %d tentativas"_ansi), {ID, tentativas + 1}, true,
                        stError);
      return;
    } catch (const std::system_error& e) {
      // The system has no thread for it now: the frame waits.
      if (tentativas++ == 0) RegistrarCriacaoRecusada(e, ID);
    } catch (const std::bad_alloc& e) {
      if (tentativas++ == 0) RegistrarCriacaoRecusada(e, ID);
    }
    if (Terminated()) return descartada();
    ambiente_.Dormir(ambiente_.PausaCriacaoSolicitacaoMs);
    VerificarThreadsPresas();
  }
}

void TLeitorStomp::Execute() {
  int falhas = 1;
  int contador = ambiente_.ContadorMensagensInicial % kLimiteContador;
  uint64_t proximaLinhaLeitura = ambiente_.Ticks();
  std::optional<uint64_t> ultimaPromovida;
  int desdeUltimaPromovida = 0;
  std::string passo;
  std::string id;
  try {
    while (!Terminated()) {
      std::optional<StompFrame> frame;
      id.clear();
      try {
        uint64_t inicioLeitura = 0;
        while (!frame && !Terminated()) {
          try {
            passo = "Ler Stomp";
            const bool fila = TThread::HandOverdueQueued();
            passo = "AplicarAtualizacao";
            AplicarAtualizacao();
            passo = "VerificarThreadsPresas";
            VerificarThreadsPresas();
            passo = "Limite Solicitacoes";
            if (!AguardarVaga()) continue;  // the broker holds the next frame meanwhile
            passo = "Sondar Conexao";
            SondarSeQuieta();
            passo = "Ler Stopm";
            inicioLeitura = ambiente_.Ticks();
            if (!cliente_) throw EInvalidOperation("TLeitorStomp: not connected to the broker");
            frame = cliente_->Receive(fila ? std::min(esperaLeituraMs_, kEsperaComFilaMs) : esperaLeituraMs_);
            if (frame) {
              RegistrarRecepcao(*frame);
              if (frame->command == "RECEIPT") frame.reset();  // the connection's own, no request
            } else {
              passo = "Verificar Recibo";
              VerificarRecibo();
            }
            passo = "Tempo Leitura";
            if (ambiente_.Ticks() >= proximaLinhaLeitura) {
              logger_->Log("fStompReceber.Receive - OK", false, {}, stError);
              proximaLinhaLeitura += kIntervaloLinhaLeituraMs;
            }
          } catch (const std::exception& e) {
            frame.reset();
            logger_->LogErro(&e, passo + " - Tentar Reconectar AMQ", true);
            passo = "TLeitorStomp.Execute.CriarServico";
            CriarServico();
          }
        }
        if (Terminated() || !frame) continue;

        passo = "Verificar Receiver";
        const std::string receiver = frame->Header("Receiver");
        if (receiver.empty() || receiver == nome_) {
          passo = "Calcular ID";
          id = FormatarIDMensagem(ambiente_.Agora(), contador);
          ++desdeUltimaPromovida;

          passo = "Interpretar Headers";
          std::string texto = std::move(frame->body);
          const std::string sender = frame->Header("Sender");
          const std::string funcao = frame->Header("Funcao");
          const std::string topicoResposta = frame->Header("TopicoResposta");
          const std::string dataHoraEnvio = frame->Header("DataHoraEnvio");

          passo = "Logar Tempo Procedimento";
          const uint64_t agoraTicks = ambiente_.Ticks();
          const bool promovida = !ultimaPromovida || agoraTicks - *ultimaPromovida >= kIntervaloPromocaoMs;
          if (promovida) {
            ultimaPromovida = agoraTicks;
            mensagensPeriodo_ = desdeUltimaPromovida;
            const TDateTime agora = ambiente_.Agora();
            const TDateTime enviada = ConverterDataHoraServidor(dataHoraEnvio, agora, *logger_);
            atrasoEntregaMs_ = std::llround((agora - enviada) * kMSecsPerDay);
            desdeUltimaPromovida = 0;
          }
          // The body came in UTF-8; the line carries it in the log's code
          // page, as its headers.
          const TLogLevel nivelMsg = promovida ? stError : stWarning;
          if (!logger_->Descarta(nivelMsg))
            logger_->LogFmt(
                "Msg: Sender[%s] ID[%s] TempoLeituraStomp[%.3d] TopicoResposta[%s] Funcao[%s] DataHora[%s] - Texto[%s]",
                {sender, id, static_cast<int64_t>(agoraTicks - inicioLeitura), topicoResposta, funcao, dataHoraEnvio,
                 Utf8ToWin1252(texto)},
                false, nivelMsg);

          passo = "Processar Solicitacoes";
          IniciarSolicitacao(sender, id, topicoResposta, funcao, std::move(texto));

          passo = "Limpar Variaveis";
          frame.reset();
          contador = (contador + 1) % kLimiteContador;
        }
        passo = "Resetar Tentativas";
        falhas = 1;
      } catch (const std::exception& e) {
        RegistrarFalha(e, Format("TLeitorStomp.Execute.%s na tentativa: %d - ID[%s]", {passo, falhas, id}), falhas);
      }
    }
  } catch (...) {
    // Only a failing logger gets here; the thread ends all the same.
  }
  // No request it started waits for another to end.
  TThread::HandAllQueued();
  SairExecute();
}

void TLeitorStomp::AoFinalizar() noexcept {
  // Request threads still held are let go: each keeps itself alive until
  // it ends, and what it reaches (its logger) it holds itself.
  std::lock_guard lock(listaMutex_);
  solicitacoes_.clear();
  aguardandoFim_.clear();
}

}  // namespace norvex
