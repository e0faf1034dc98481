#pragma once

// Test helpers of the broker threads: a logger whose lines can be read back,
// a fake broker connection, a hand-moved clock, and polling for "eventually".
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundations/NorvexLogger.h"
#include "messaging/StompFrame.h"
#include "messaging/uConexaoStomp.h"
#include "platform/DateTime.h"
#include "support/TestSupport.h"

namespace norvex::test {

// Polls until the predicate holds or the generous bound passes.
inline bool Eventually(const std::function<bool()>& predicate, int boundMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A logger writing below a folder of its own, without date-times, so its
// lines compare exactly.
class LoggerCapturado {
 public:
  explicit LoggerCapturado(const std::string& tag) : pasta_(MakeTempFolder(tag)) {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = pasta_;
    ambiente.Versao = "";
    logger_ = std::make_shared<TNorvexLogger>(ambiente);
    logger_->SetMostrarDataHora(false);
  }
  ~LoggerCapturado() {
    std::error_code ec;
    std::filesystem::remove_all(pasta_, ec);
  }

  const std::shared_ptr<TNorvexLogger>& Logger() const { return logger_; }
  const std::string& Pasta() const { return pasta_; }

  // Every line written so far, file by file in name order.
  std::vector<std::string> Linhas() const {
    (void)TNorvexLogger::AguardarGravacao();  // lines reach their files through the writer thread
    std::vector<std::string> arquivos;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(pasta_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file()) arquivos.push_back(it->path().string());
    }
    std::sort(arquivos.begin(), arquivos.end());
    std::vector<std::string> linhas;
    for (const std::string& arquivo : arquivos) {
      std::ifstream in(arquivo, std::ios::binary);
      std::stringstream conteudo;
      conteudo << in.rdbuf();
      std::string texto = conteudo.str();
      size_t inicio = 0;
      for (size_t fim; (fim = texto.find("\r\n", inicio)) != std::string::npos; inicio = fim + 2)
        linhas.push_back(texto.substr(inicio, fim - inicio));
    }
    return linhas;
  }

  int Contar(const std::string& trecho) const {
    std::vector<std::string> linhas = Linhas();
    return static_cast<int>(std::count_if(linhas.begin(), linhas.end(), [&](const std::string& linha) {
      return linha.find(trecho) != std::string::npos;
    }));
  }
  int ContarExatas(const std::string& linha) const {
    std::vector<std::string> linhas = Linhas();
    return static_cast<int>(std::count(linhas.begin(), linhas.end(), linha));
  }
  // The lines holding the text, in order.
  std::vector<std::string> Com(const std::string& trecho) const {
    std::vector<std::string> todas = Linhas();
    std::vector<std::string> escolhidas;
    for (const std::string& linha : todas)
      if (linha.find(trecho) != std::string::npos) escolhidas.push_back(linha);
    return escolhidas;
  }
  bool Aparece(const std::string& trecho, int vezes = 1, int boundMs = 10000) const {
    return Eventually([&] { return Contar(trecho) >= vezes; }, boundMs);
  }

 private:
  std::string pasta_;
  std::shared_ptr<TNorvexLogger> logger_;
};

// A clock the test moves by hand: local date-time and monotonic ticks.
class RelogioManual {
 public:
  explicit RelogioManual(TDateTime inicio = EncodeDateTime(2026, 12, 14, 9, 5, 7, 42), uint64_t ticks = 1000000)
      : agora_(inicio), ticks_(ticks) {}
  TDateTime Agora() const {
    std::lock_guard lock(mutex_);
    return agora_;
  }
  uint64_t Ticks() const { return ticks_.load(); }
  void Avancar(int64_t ms) {
    std::lock_guard lock(mutex_);
    agora_ = IncMilliSecond(agora_, ms);
    ticks_ += static_cast<uint64_t>(ms);
  }

 private:
  mutable std::mutex mutex_;
  TDateTime agora_;
  std::atomic<uint64_t> ticks_;
};

// The broker side of fake connections: frames to deliver, frames sent,
// and failures to inject. Shared by every client it makes.
class BrokerFalso : public std::enable_shared_from_this<BrokerFalso> {
 public:
  // One SEND written, its "transaction" header last.
  struct Envio {
    std::string destino;
    std::string corpo;
    StompHeaders cabecalhos;
    bool operator==(const Envio&) const = default;
  };

  // Connection attempts fail while this is above 0 (each failure counts one down); -1: always.
  std::atomic<int> falharConexoes{0};
  // Sends fail with a connection error while above 0 (each counts one down); -1: always.
  std::atomic<int> falharEnvios{0};
  // The next receive raises a connection error; with fecharAoFalhar it also closes.
  std::atomic<bool> falharRecepcao{false};
  std::atomic<bool> fecharAoFalhar{true};
  // Runs in every send that gets through, before the frame counts as sent
  // (a test holds a frame "on the wire" with it). Set it before any client sends.
  std::function<void(const std::string& corpo)> aoEnviar;
  // While set, receipts are kept back (the frames still count as sent).
  std::atomic<bool> reterRecibos{false};
  // While set, a send waits on the wire until it is cleared or its
  // connection is aborted (the send then fails).
  std::atomic<bool> segurarEnvios{false};
  // The broker refuses a transaction holding a frame whose body this
  // accepts: nothing of it passes on, and its COMMIT gets an ERROR naming
  // the receipt. Set it before any client sends.
  std::function<bool(const std::string& corpo)> recusar;
  // When cleared, sent frames are only counted (large bodies in loops).
  std::atomic<bool> guardarEnvios{true};
  // When set, a transaction of several frames is refused as a whole before
  // it is written (EStompFrameError), as a client might refuse one of them.
  std::atomic<bool> recusarLotes{false};
  // While set, a wait for receipts that can be woken lasts until it is.
  std::atomic<bool> esperarDespertar{false};
  // When set, only the last of the receipts waiting is answered (it
  // confirms the earlier transactions too).
  std::atomic<bool> soUltimoRecibo{false};
  // While set, the receipts a reader asks on its connection are never
  // answered: a connection gone silent.
  std::atomic<bool> silenciarSondas{false};

  std::function<std::unique_ptr<IClienteStomp>()> Fabrica();

  void Entregar(StompFrame frame) {
    {
      std::lock_guard lock(mutex_);
      entrada_.push_back(std::move(frame));
    }
    cv_.notify_all();
  }
  // Wakes a receive that is waiting.
  void Acordar() { cv_.notify_all(); }
  void SoltarRecibos() {
    reterRecibos = false;
    cv_.notify_all();
  }
  void SoltarEnvios() {
    {
      std::lock_guard lock(mutex_);
      segurarEnvios = false;
    }
    cv_.notify_all();
  }
  // Sends waiting on the wire (segurarEnvios).
  int EnviosSegurados() const { return segurados_.load(); }
  int QuantosEnviados() const { return quantosEnviados_.load(); }
  // The frames of each write (one transaction each), in order.
  std::vector<int> Escritas() const {
    std::lock_guard lock(mutex_);
    return escritas_;
  }
  // Each transaction written whole, in order: its name, the receipt its
  // COMMIT asked, and its frames' bodies.
  struct Transacao {
    std::string id;
    std::string recibo;
    std::vector<std::string> corpos;
  };
  std::vector<Transacao> Transacoes() const {
    std::lock_guard lock(mutex_);
    return transacoes_;
  }
  // The bodies the broker passed on: those of the transactions written
  // whole and not refused, in order.
  std::vector<std::string> Publicados() const {
    std::lock_guard lock(mutex_);
    return publicados_;
  }
  // Receipts the writer has been handed, the frames they confirmed, and its
  // looks for them.
  int RecibosEntregues() const { return recibosEntregues_.load(); }
  int FramesConfirmados() const { return framesConfirmados_.load(); }
  int EsperasRecibo() const { return esperasRecibo_.load(); }
  // Waits for receipts that a message queued meanwhile ended.
  int EsperasAcordadas() const { return esperasAcordadas_.load(); }
  // Waits for receipts that last until they are woken (esperarDespertar).
  int EmEsperaDespertavel() const { return emEsperaDespertavel_.load(); }
  // Frames delivered to no reader yet.
  size_t Pendentes() const {
    std::lock_guard lock(mutex_);
    return entrada_.size();
  }

  std::vector<Envio> Enviados() const {
    std::lock_guard lock(mutex_);
    return enviados_;
  }
  std::vector<std::string> CorposEnviados() const {
    std::vector<std::string> corpos;
    for (const Envio& e : Enviados()) corpos.push_back(e.corpo);
    return corpos;
  }
  // Receipts asked by readers on their connections.
  int SondasPedidas() const { return sondas_.load(); }
  int Conexoes() const { return conexoes_.load(); }
  int Assinaturas() const { return assinaturas_.load(); }
  std::vector<int> EsperasRecepcao() const {
    std::lock_guard lock(mutex_);
    return esperas_;
  }
  // Closes every open connection, as a broker that went away: the answers
  // it had not handed over are lost with them.
  void Derrubar() {
    {
      std::lock_guard lock(mutex_);
      geracao_++;
      // Emptied in place: a waiting receive holds its connection's list.
      for (auto& [conexao, recibos] : recibos_) recibos.clear();
    }
    cv_.notify_all();
  }

 private:
  friend class ClienteFalso;
  static bool Consumir(std::atomic<int>& contador) {
    int atual = contador.load();
    while (atual != 0) {
      if (atual < 0) return true;
      if (contador.compare_exchange_weak(atual, atual - 1)) return true;
    }
    return false;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<StompFrame> entrada_;
  std::vector<Envio> enviados_;
  std::vector<int> esperas_;
  std::vector<int> escritas_;
  std::vector<Transacao> transacoes_;
  std::vector<std::string> publicados_;
  // By connection, the answers waiting, each with the frames it confirms.
  std::map<int, std::deque<std::pair<StompReceipt, int>>> recibos_;
  std::atomic<int> segurados_{0};
  std::atomic<int> quantosEnviados_{0};
  std::atomic<int> recibosEntregues_{0};
  std::atomic<int> framesConfirmados_{0};
  std::atomic<int> esperasRecibo_{0};
  std::atomic<int> esperasAcordadas_{0};
  std::atomic<int> emEsperaDespertavel_{0};
  std::atomic<int> proximaConexao_{0};
  std::atomic<int> conexoes_{0};
  std::atomic<int> assinaturas_{0};
  std::atomic<int> geracao_{0};
  std::atomic<int> sondas_{0};
};

class ClienteFalso : public IClienteStomp {
 public:
  explicit ClienteFalso(std::shared_ptr<BrokerFalso> broker) : broker_(std::move(broker)) {}
  void Connect(const std::string&, int, const std::string&, const std::string&) override {
    if (BrokerFalso::Consumir(broker_->falharConexoes)) throw EStompError("fake broker refused the connection");
    broker_->conexoes_++;
    conexao_ = ++broker_->proximaConexao_;
    geracao_ = broker_->geracao_.load();
    conectado_ = true;
  }
  bool Connected() override { return conectado_ && geracao_ == broker_->geracao_.load(); }
  void Subscribe(const std::string&) override {
    if (!Connected()) throw EStompError("not connected");
    broker_->assinaturas_++;
  }
  std::string Session() override { return {}; }
  void SubscribeClientAck(const std::string&) override {}
  void Ack(const std::string&) override {}
  bool ConnectVersion11(const std::string&, int, const std::string&, const std::string&,
                        const std::string&) override {
    throw EStompError("fake broker browses nothing");
  }
  std::vector<StompFrame> Browse(const std::string&, int) override { throw EStompError("fake broker browses nothing"); }
  void SendTransaction(const std::string& transaction, const std::vector<StompOutgoing>& frames,
                       const std::string& receipt, const std::string&) override {
    if (!Connected()) throw EStompError("not connected");
    if (frames.size() > 1 && broker_->recusarLotes) throw EStompFrameError("fake client refused the write");
    {
      std::lock_guard lock(broker_->mutex_);
      broker_->escritas_.push_back(static_cast<int>(frames.size()));
    }
    BrokerFalso::Transacao escrita{transaction, receipt, {}};
    bool recusada = false;
    for (const StompOutgoing& f : frames) {
      StompHeaders cabecalhos = *f.headers;
      cabecalhos.push_back({"transaction", transaction});
      // A failure here leaves the COMMIT unwritten: nothing of it passes on.
      Send(*f.destination, *f.body, cabecalhos);
      escrita.corpos.push_back(*f.body);
      recusada = recusada || (broker_->recusar && broker_->recusar(*f.body));
    }
    {
      std::lock_guard lock(broker_->mutex_);
      if (!recusada)
        broker_->publicados_.insert(broker_->publicados_.end(), escrita.corpos.begin(), escrita.corpos.end());
      broker_->recibos_[conexao_].push_back(
          {{receipt, recusada, recusada ? "fake broker refused it" : ""}, static_cast<int>(frames.size())});
      broker_->transacoes_.push_back(std::move(escrita));
    }
    broker_->cv_.notify_all();
  }
  std::optional<StompFrame> Receive(int waitMs) override {
    if (!Connected()) throw EStompError("not connected");
    std::unique_lock lock(broker_->mutex_);
    broker_->esperas_.push_back(waitMs);
    auto pronto = [&] { return !broker_->entrada_.empty() || broker_->falharRecepcao.load() || !Connected(); };
    // Woken at once by new frames; the bound keeps the reader looking at its
    // stop request and its clock-driven work.
    broker_->cv_.wait_for(lock, std::chrono::milliseconds(std::min(waitMs, 20)),
                          [&] { return pronto() || !meusRecibos_.empty(); });
    if (broker_->falharRecepcao.exchange(false)) {
      if (broker_->fecharAoFalhar) conectado_ = false;
      throw EStompError("fake receive failed");
    }
    if (!Connected()) throw EStompError("fake broker closed the connection");
    if (!meusRecibos_.empty()) {
      StompFrame recibo = std::move(meusRecibos_.front());
      meusRecibos_.pop_front();
      return recibo;
    }
    if (broker_->entrada_.empty()) return std::nullopt;
    StompFrame frame = std::move(broker_->entrada_.front());
    broker_->entrada_.pop_front();
    return frame;
  }
  void RequestReceipt(const std::string& id) override {
    if (!Connected()) throw EStompError("not connected");
    {
      std::lock_guard lock(broker_->mutex_);
      broker_->sondas_++;
      if (!broker_->silenciarSondas) meusRecibos_.push_back({"RECEIPT", {{"receipt-id", id}}, ""});
    }
    broker_->cv_.notify_all();
  }
  std::vector<StompReceipt> ReceiveReceipts(int waitMs, int wakeFd, std::vector<StompFrame>*) override {
    std::unique_lock lock(broker_->mutex_);
    std::deque<std::pair<StompReceipt, int>>& meus = broker_->recibos_[conexao_];
    // As the socket client: after a failed write, what had come can still
    // be read, then the connection's end.
    if (!Connected() && (broker_->reterRecibos || meus.empty())) throw EStompError("not connected");
    auto pronto = [&] { return (!broker_->reterRecibos && !meus.empty()) || !Connected(); };
    if (wakeFd < 0) {
      broker_->cv_.wait_for(lock, std::chrono::milliseconds(std::min(waitMs, 20)), pronto);
    } else {
      // As the socket client: the descriptor readable ends the wait too.
      // While esperarDespertar is set, the wait lasts until then (bounded).
      const bool ateDespertar = broker_->esperarDespertar.load();
      const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ateDespertar ? 10000 : waitMs);
      if (ateDespertar) broker_->emEsperaDespertavel_++;
      while ((broker_->esperarDespertar.load() || !pronto()) && Connected() && std::chrono::steady_clock::now() < fim) {
        pollfd p{wakeFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
          broker_->esperasAcordadas_++;
          break;
        }
        broker_->cv_.wait_for(lock, std::chrono::milliseconds(1));
      }
      if (ateDespertar) broker_->emEsperaDespertavel_--;
    }
    broker_->esperasRecibo_++;
    if (!Connected() && (broker_->reterRecibos || meus.empty())) throw EStompError("fake broker closed the connection");
    if (broker_->reterRecibos) return {};
    std::vector<StompReceipt> recibos;
    for (const auto& [recibo, frames] : meus) {
      recibos.push_back(recibo);
      broker_->framesConfirmados_ += frames;
    }
    if (broker_->soUltimoRecibo && !recibos.empty()) recibos.erase(recibos.begin(), recibos.end() - 1);
    meus.clear();
    broker_->recibosEntregues_ += static_cast<int>(recibos.size());
    return recibos;
  }
  void Disconnect() noexcept override { conectado_ = false; }
  void Abort() noexcept override {
    {
      std::lock_guard lock(broker_->mutex_);
      conectado_ = false;
    }
    broker_->cv_.notify_all();
  }
  void SetErrorHandler(TratadorErro) override {}
  void SetSkipHandler(TratadorDescarte) override {}

 private:
  // One SEND of a transaction on the wire.
  void Send(const std::string& destination, const std::string& body, const StompHeaders& headers) {
    if (!Connected()) throw EStompError("not connected");
    if (body.find('\0') != std::string::npos) throw EStompFrameError("a body with NUL cannot be sent");
    if (BrokerFalso::Consumir(broker_->falharEnvios)) {
      conectado_ = false;
      throw EStompError("fake send failed");
    }
    if (broker_->segurarEnvios) {
      std::unique_lock lock(broker_->mutex_);
      broker_->segurados_++;
      broker_->cv_.wait(lock, [&] { return !broker_->segurarEnvios || !Connected(); });
      broker_->segurados_--;
      if (!Connected()) throw EStompError("fake send aborted");
    }
    if (broker_->aoEnviar) broker_->aoEnviar(body);
    {
      std::lock_guard lock(broker_->mutex_);
      if (broker_->guardarEnvios) broker_->enviados_.push_back({destination, body, headers});
      broker_->quantosEnviados_++;
    }
    broker_->cv_.notify_all();
  }

  std::shared_ptr<BrokerFalso> broker_;
  std::atomic<bool> conectado_{false};
  std::atomic<int> geracao_{0};
  int conexao_ = 0;
  std::deque<StompFrame> meusRecibos_;  // under the broker's mutex
};

inline std::function<std::unique_ptr<IClienteStomp>()> BrokerFalso::Fabrica() {
  std::shared_ptr<BrokerFalso> self = shared_from_this();
  return [self]() -> std::unique_ptr<IClienteStomp> { return std::make_unique<ClienteFalso>(self); };
}

// A gate for the threads' pauses: while closed, a pause waits for the test.
// The test's own thread (the one that made the gate) always passes, so
// constructors that pause still run.
class Portao {
 public:
  void Fechar() {
    std::lock_guard lock(mutex_);
    fechado_ = true;
  }
  void Abrir() {
    {
      std::lock_guard lock(mutex_);
      fechado_ = false;
    }
    cv_.notify_all();
  }
  // The pause itself: waits while the gate is closed, then a short real sleep.
  void Passar() {
    if (std::this_thread::get_id() == teste_) return;
    std::unique_lock lock(mutex_);
    ++esperando_;
    cv_.wait(lock, [this] { return !fechado_; });
    --esperando_;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int Esperando() const {
    std::lock_guard lock(mutex_);
    return esperando_;
  }
  std::function<void(uint32_t)> Pausa() {
    return [this](uint32_t) { Passar(); };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool fechado_ = false;
  int esperando_ = 0;
  const std::thread::id teste_ = std::this_thread::get_id();
};

// A MESSAGE frame as the broker delivers it.
inline StompFrame Mensagem(const std::string& corpo, StompHeaders cabecalhos) {
  return StompFrame{"MESSAGE", std::move(cabecalhos), corpo};
}

}  // namespace norvex::test
