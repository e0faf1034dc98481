/*
 * Carries a broker thread from creation to its end, and wraps the socket client behind
 * IClienteStomp. Construir fills the fields, connects through the derived class's CriarServico and
 * only then starts the thread. New settings are left in pendente_ under pendenteMutex_ and taken
 * over by the thread in AplicarAtualizacao, which replaces the client. Both a failed creation and
 * the end of Execute lead to Finalizar, whose work is done once.
 */
#include "messaging/ThreadStomp.h"

#include <utility>

#include "messaging/StompClient.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

// Forwards each call to the StompClient it holds by value, so the connection object lives exactly
// as long as this wrapper.
class ClienteStompSocket : public IClienteStomp {
 public:
  void Connect(const std::string& host, int port, const std::string& login, const std::string& passcode) override {
    cliente_.Connect(host, port, login, passcode);
  }
  bool Connected() override { return cliente_.Connected(); }
  std::string Session() override { return cliente_.Session(); }
  void Subscribe(const std::string& destination) override { cliente_.Subscribe(destination); }
  void SubscribeClientAck(const std::string& destination) override { cliente_.SubscribeClientAck(destination); }
  void Ack(const std::string& messageId) override { cliente_.Ack(messageId); }
  void SendTransaction(const std::string& transaction, const std::vector<StompOutgoing>& frames,
                       const std::string& receipt, const std::string& ack) override {
    cliente_.SendTransaction(transaction, frames, receipt, ack);
  }
  std::optional<StompFrame> Receive(int waitMs) override { return cliente_.Receive(waitMs); }
  void RequestReceipt(const std::string& id) override { cliente_.RequestReceipt(id); }
  std::vector<StompReceipt> ReceiveReceipts(int waitMs, int wakeFd, std::vector<StompFrame>* messages) override {
    return cliente_.ReceiveReceipts(waitMs, wakeFd, messages);
  }
  bool ConnectVersion11(const std::string& host, int port, const std::string& login, const std::string& passcode,
                        const std::string& clientId) override {
    return cliente_.ConnectVersion11(host, port, login, passcode, clientId);
  }
  std::vector<StompFrame> Browse(const std::string& destination, int waitMs) override {
    return cliente_.Browse(destination, waitMs);
  }
  void Disconnect() noexcept override { cliente_.Disconnect(); }
  void Abort() noexcept override { cliente_.Abort(); }
  void SetErrorHandler(TratadorErro handler) override { cliente_.SetErrorHandler(std::move(handler)); }
  void SetSkipHandler(TratadorDescarte handler) override { cliente_.SetSkipHandler(std::move(handler)); }

 private:
  StompClient cliente_;
};

// An exact comparison: a change of letter case in Identificador, or of TempoLimite alone, counts
// as new settings and leads to a reconnection.
bool MesmasConfiguracoes(const TConfigServidoresStomp& a, const TConfigServidoresStomp& b) {
  return a.Identificador == b.Identificador && a.IP == b.IP && a.Porta == b.Porta && a.TempoLimite == b.TempoLimite;
}

}  // namespace

std::unique_ptr<IClienteStomp> CriarClienteStompSocket() { return std::make_unique<ClienteStompSocket>(); }

TAmbienteStomp TAmbienteStomp::Completo() const {
  TAmbienteStomp completo = *this;
  if (!completo.Agora) completo.Agora = [] { return Now(); };
  if (!completo.Ticks) completo.Ticks = [] { return TickCount64(); };
  // PausaReal is set only in this branch, so a pause supplied by the caller leaves the flag as the
  // caller had it.
  if (!completo.Dormir) {
    completo.Dormir = [](uint32_t ms) { SleepMs(ms); };
    completo.PausaReal = true;
  }
  if (!completo.CriarCliente) completo.CriarCliente = [] { return CriarClienteStompSocket(); };
  return completo;
}

std::string NomeParaArquivo(const std::string& Nome) {
  std::string seguro = ReplaceAll(Nome, "..", "_");
  seguro = ReplaceAll(seguro, "/", "_");
  return ReplaceAll(seguro, "\\", "_");
}

std::string DestinoStomp(const std::string& Topico) { return "/topic/norvex." + Topico; }

TThreadStomp::TThreadStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais, std::string PrefixoLog)
    : ambiente_(Ambiente.Completo()), credenciais_(std::move(Credenciais)), prefixoLog_(std::move(PrefixoLog)) {}

// Needs logger_ and nome_, so it runs after both are set and again after a change of name.
void TThreadStomp::AjustarPrefixo() { logger_->SetPrefixo(Format(prefixoLog_, {NomeParaArquivo(nome_)})); }

// Calls virtual methods, so it must run when the derived class's overrides are in force, not from
// this base's constructor. The connection is made on the calling thread, and a refused one is
// raised to the creator.
void TThreadStomp::Construir(std::shared_ptr<TNorvexLogger> Logger, TProcedimentoFinalizacao Procedimento,
                             const std::string& Nome, const std::string& Host, int32_t Porta,
                             const std::function<void(std::string& passo)>& Configurar) {
  std::string passo;
  try {
    passo = "Log";
    logger_ = Logger;
    nome_ = Nome;
    AjustarPrefixo();
    passo = "Info";
    passo = "ProcedimentoFinalizacao";
    // Stored before the steps that connect, so that the end procedure also hears of a failure
    // there.
    if (Procedimento) procedimentoFinalizacao_ = std::move(Procedimento);
    passo = "Configs";
    host_ = Host;
    porta_ = Porta;
    if (Configurar) Configurar(passo);
    passo = "CriarServico";
    CriarServico();
    passo = "Resume";
    // Last, because from here on the name, host and port belong to the running thread.
    Start();
  } catch (...) {
    // passo still holds the step that was under way, including one named by Configurar through its
    // reference.
    Logger->Log("CREATE: " + passo, true, {}, stError);
    Terminate();
    // Here the end procedure runs on the creating thread, before the exception reaches the caller.
    Finalizar();
    throw;
  }
}

void TThreadStomp::AtualizarConfiguracao(const TConfigServidoresStomp& Config, TLogLevel Nivel) {
  {
    std::lock_guard lock(pendenteMutex_);
    // Compared with the last settings handed over, not with host_ and porta_. Construir does not
    // fill pendente_, so a first call with real settings is pending even when they equal those in
    // use.
    if (!MesmasConfiguracoes(Config, pendente_)) {
      pendente_.Identificador = Config.Identificador;
      pendente_.IP = Config.IP;
      pendente_.Porta = Config.Porta;
      pendente_.TempoLimite = Config.TempoLimite;
      atualizacaoPendente_ = true;
    }
  }
  if (logger_->LogLevel() != Nivel) logger_->SetLogLevel(Nivel);
}

void TThreadStomp::ForcarTermino() {
  logger_->Log(std::string("Término forçado pelo Gerenciador de Comunicação"_ansi), true, {}, stError);
  Terminate();
}

std::unique_ptr<IClienteStomp> TThreadStomp::Conectar(const std::function<void(IClienteStomp&)>& Completar) {
  try {
    // Held locally until complete: if Connect or Completar throws, the client is destroyed and the
    // caller gets no half-ready connection.
    std::unique_ptr<IClienteStomp> novo = ambiente_.CriarCliente();
    novo->Connect(host_, porta_, credenciais_.Login, credenciais_.Passcode);
    if (Completar) Completar(*novo);
    logger_->Log(std::string("Conexão estabelecida com sucesso!"_ansi), true, {}, stDebug);
    return novo;
  } catch (const std::exception& e) {
    logger_->LogErro(&e, "CriarServico", true);
    // A failed connection asks the thread to stop at once, without the count that RegistrarFalha
    // keeps.
    Terminate();
    throw;
  }
}

void TThreadStomp::AplicarAtualizacao() {
  TConfigServidoresStomp pendente;
  {
    std::lock_guard lock(pendenteMutex_);
    if (!atualizacaoPendente_) return;
    // Copied so that the lock is free while connecting; otherwise AtualizarConfiguracao would wait
    // for the network.
    pendente = pendente_;
  }
  // The hook still finds the old client in place.
  AoAplicarAtualizacao();
  DescartarCliente();
  if (!MesmoTexto(pendente.Identificador, nome_)) {
    nome_ = pendente.Identificador;
    AjustarPrefixo();
  }
  host_ = pendente.IP;
  porta_ = pendente.Porta;
  // If this throws, the update stays marked as pending.
  CriarServico();
  // If port 61613 was applied while 61614 came in, the copies differ, the flag stays set and the
  // next call connects again.
  std::lock_guard lock(pendenteMutex_);
  // A newer update that came in meanwhile stays pending.
  if (MesmasConfiguracoes(pendente_, pendente)) atualizacaoPendente_ = false;
}

void TThreadStomp::RegistrarFalha(const std::exception& Erro, const std::string& Lugar, int& Falhas) {
  logger_->LogErro(&Erro, Lugar, true);
  // Tested before counting: from 0, three calls leave 1, 2 and 3, and the next one asks for the
  // stop. Setting the counter back after a success is up to the caller.
  if (Falhas == 3)
    Terminate();
  else
    ++Falhas;
}

void TThreadStomp::SairExecute() noexcept {
  try {
    // Errors from the log are swallowed, since one leaving a noexcept function would end the
    // process.
    logger_->Log(std::string("* * * * Saindo função EXECUTE"_ansi), true, {}, stError);
  } catch (...) {
  }
  Terminate();
  Finalizar();
}

void TThreadStomp::Finalizar() noexcept {
  // exchange returns the earlier value, so just one caller goes on, even when two threads arrive
  // together. The other returns without waiting for the sequence to finish.
  if (finalizado_.exchange(true)) return;
  try {
    // Logged before the client is dropped, so the count is the one found on arrival.
    logger_->LogFmt("INICIANDO DESTROY - [%d] ITENS NA LISTA", {ItensNaLista()}, true, stError);
  } catch (...) {
  }
  DescartarCliente();
  if (procedimentoFinalizacao_) {
    // Moved to a local, so whatever the procedure captured is released when this block ends.
    TProcedimentoFinalizacao procedimento = std::move(procedimentoFinalizacao_);
    procedimentoFinalizacao_ = nullptr;
    try {
      // The procedure must not destroy this object: AoFinalizar and logger_ are still used after
      // it returns.
      procedimento(this);
    } catch (...) {
    }
  }
  AoFinalizar();
  try {
    logger_->Log("FINALIZADO DESTROY", true, {}, stError);
  } catch (...) {
  }
}

}  // namespace norvex
