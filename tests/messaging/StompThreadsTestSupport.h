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
#include <set>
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
//
// A writer's confirmation of its batch (a SEND to a queue whose name ends in
// ".Confirmacoes") is kept apart from the frames it sends: Enviados,
// Escritas, Transacoes and Publicados hold the messages only. A committed
// confirmation waits in its queue, goes to the connection that subscribed
// to it (with the receipts, unless they are held back), stays there until
// acknowledged, and goes back to the queue when that connection ends; a
// look at the queue (ConnectVersion11 and Browse) sees all of it.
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
  // A look at the confirmations fails while above 0 (its connection cannot
  // be made; each failure counts one down); -1: always.
  std::atomic<int> falharConsultas{0};
  // While set, receipts are lost on the way back (the confirmations still
  // come); and the confirmations never reach their queue (a broker that
  // restarted has lost them).
  std::atomic<bool> perderRecibos{false};
  std::atomic<bool> perderConfirmacoes{false};
  // While set, a connection that ends stays the broker's, with what it
  // holds, until ConcluirEncerramentos: a broker that has not yet seen it go.
  std::atomic<bool> encerrarDevagar{false};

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
  // COMMIT asked, its frames' bodies, the confirmation it carried (its
  // queue, and its "Transacao" header; empty when none, last when there is
  // one) and the ACK written ahead of it (empty when none).
  struct Transacao {
    std::string id;
    std::string recibo;
    std::vector<std::string> corpos;
    std::string filaConfirmacao;
    std::string confirmacao;
    bool confirmacaoPorUltimo = false;
    std::string ack;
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
  // The confirmations in a queue, by the transaction each names, in order.
  std::vector<std::string> NaFila(const std::string& fila) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> nomes;
    auto f = filas_.find(fila);
    if (f != filas_.end())
      for (const Confirmacao& c : f->second) nomes.push_back(c.transacao);
    return nomes;
  }
  // The broker sees the connections ended meanwhile go (encerrarDevagar).
  void ConcluirEncerramentos() {
    {
      std::lock_guard lock(mutex_);
      std::set<int> encerrando = std::move(encerrando_);
      encerrando_.clear();
      for (int conexao : encerrando) Soltar(conexao);
    }
    cv_.notify_all();
  }
  // Puts a confirmation in a queue, as another writer's would be.
  void PorNaFila(const std::string& fila, const std::string& transacao) {
    {
      std::lock_guard lock(mutex_);
      filas_[fila].push_back({"m-" + std::to_string(++proximaConfirmacao_), transacao, 0});
    }
    cv_.notify_all();
  }
  // The subscriptions that take confirmations, the ACKs written (alone or
  // ahead of a transaction), the looks at the confirmations made, and the
  // connections for a look refused while the connection they named lived.
  int AssinaturasConfirmacoes() const { return assinaturasConfirmacoes_.load(); }
  std::vector<std::string> Acks() const {
    std::lock_guard lock(mutex_);
    return acks_;
  }
  int Consultas() const { return consultas_.load(); }
  int ConsultasRecusadas() const { return consultasRecusadas_.load(); }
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
      // What the connections held goes back to the queues.
      const std::set<int> vivas = vivas_;
      for (int conexao : vivas) Encerrar(conexao);
    }
    cv_.notify_all();
  }

 private:
  friend class ClienteFalso;
  // A confirmation in its queue: its message-id, the transaction it names,
  // and the connection it was delivered to (0: none).
  struct Confirmacao {
    std::string id;
    std::string transacao;
    int dono = 0;
  };
  static bool EhConfirmacao(const std::string& destino) {
    const std::string fim = ".Confirmacoes";
    return destino.rfind("/queue/", 0) == 0 && destino.size() > fim.size() &&
           destino.compare(destino.size() - fim.size(), fim.size(), fim) == 0;
  }
  // Under mutex_: an ACK on a connection takes what was delivered to it up
  // to the one named.
  void Reconhecer(int conexao, const std::string& id) {
    acks_.push_back(id);
    for (auto& [fila, confirmacoes] : filas_) {
      auto ate = std::find_if(confirmacoes.begin(), confirmacoes.end(),
                              [&](const Confirmacao& c) { return c.dono == conexao && c.id == id; });
      if (ate == confirmacoes.end()) continue;
      std::erase_if(confirmacoes, [&, ultimo = ate->id](const Confirmacao& c) {
        return c.dono == conexao && std::stoi(c.id.substr(2)) <= std::stoi(ultimo.substr(2));
      });
    }
  }
  // Under mutex_: a connection ended; what it held goes back to the queues
  // once the broker sees it go.
  void Encerrar(int conexao) {
    if (vivas_.count(conexao) == 0) return;
    if (encerrarDevagar) {
      encerrando_.insert(conexao);
      return;
    }
    Soltar(conexao);
  }
  void Soltar(int conexao) {
    vivas_.erase(conexao);
    for (auto& [fila, confirmacoes] : filas_)
      for (Confirmacao& c : confirmacoes)
        if (c.dono == conexao) c.dono = 0;
  }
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
  // The confirmations' queues, the connection subscribed to each, the live
  // connections, and the ACKs; under mutex_.
  std::map<std::string, std::deque<Confirmacao>> filas_;
  std::map<int, std::string> assinadas_;
  std::set<int> vivas_;
  std::set<int> encerrando_;
  std::vector<std::string> acks_;
  int proximaConfirmacao_ = 0;
  std::atomic<int> assinaturasConfirmacoes_{0};
  std::atomic<int> consultas_{0};
  std::atomic<int> consultasRecusadas_{0};
};

class ClienteFalso : public IClienteStomp {
 public:
  explicit ClienteFalso(std::shared_ptr<BrokerFalso> broker) : broker_(std::move(broker)) {}
  ~ClienteFalso() override { Encerrar(); }
  void Connect(const std::string&, int, const std::string&, const std::string&) override {
    if (BrokerFalso::Consumir(broker_->falharConexoes)) throw EStompError("fake broker refused the connection");
    broker_->conexoes_++;
    conexao_ = ++broker_->proximaConexao_;
    geracao_ = broker_->geracao_.load();
    conectado_ = true;
    std::lock_guard lock(broker_->mutex_);
    broker_->vivas_.insert(conexao_);
  }
  bool Connected() override { return conectado_ && geracao_ == broker_->geracao_.load(); }
  void Subscribe(const std::string&) override {
    if (!Connected()) throw EStompError("not connected");
    broker_->assinaturas_++;
  }
  std::string Session() override { return "sessao-" + std::to_string(conexao_); }
  void SubscribeClientAck(const std::string& destination) override {
    if (!Connected()) throw EStompError("not connected");
    broker_->assinaturasConfirmacoes_++;
    std::lock_guard lock(broker_->mutex_);
    broker_->assinadas_[conexao_] = destination;
  }
  void Ack(const std::string& messageId) override {
    if (!Connected()) throw EStompError("not connected");
    std::lock_guard lock(broker_->mutex_);
    broker_->Reconhecer(conexao_, messageId);
  }
  // The look's connection: refused while the connection whose session it
  // names lives.
  bool ConnectVersion11(const std::string&, int, const std::string&, const std::string&,
                        const std::string& clientId) override {
    if (BrokerFalso::Consumir(broker_->falharConsultas)) throw EStompError("fake broker: no connection to look");
    std::lock_guard lock(broker_->mutex_);
    for (int viva : broker_->vivas_)
      if (clientId == "sessao-" + std::to_string(viva)) {
        broker_->consultasRecusadas_++;
        return false;
      }
    broker_->consultas_++;
    consulta_ = true;
    geracao_ = broker_->geracao_.load();
    conectado_ = true;
    return true;
  }
  std::vector<StompFrame> Browse(const std::string& destination, int) override {
    if (!consulta_ || !Connected()) throw EStompError("not connected to look");
    std::lock_guard lock(broker_->mutex_);
    std::vector<StompFrame> vistas;
    for (const BrokerFalso::Confirmacao& c : broker_->filas_[destination])
      vistas.push_back(Marca(destination, c));
    return vistas;
  }
  void SendTransaction(const std::string& transaction, const std::vector<StompOutgoing>& frames,
                       const std::string& receipt, const std::string& ack) override {
    if (!Connected()) throw EStompError("not connected");
    int mensagens = 0;
    for (const StompOutgoing& f : frames) mensagens += !BrokerFalso::EhConfirmacao(*f.destination);
    if (mensagens > 1 && broker_->recusarLotes) throw EStompFrameError("fake client refused the write");
    {
      std::lock_guard lock(broker_->mutex_);
      broker_->escritas_.push_back(mensagens);
      if (!ack.empty()) broker_->Reconhecer(conexao_, ack);
    }
    BrokerFalso::Transacao escrita{transaction, receipt, {}, {}, {}, false, ack};
    bool recusada = false;
    for (const StompOutgoing& f : frames) {
      StompHeaders cabecalhos = *f.headers;
      cabecalhos.push_back({"transaction", transaction});
      // A failure here leaves the COMMIT unwritten: nothing of it passes on.
      Send(*f.destination, *f.body, cabecalhos);
      if (BrokerFalso::EhConfirmacao(*f.destination)) {
        escrita.filaConfirmacao = *f.destination;
        for (const StompHeader& h : *f.headers)
          if (h.name == "Transacao") escrita.confirmacao = h.value;
        escrita.confirmacaoPorUltimo = &f == &frames.back();
        continue;
      }
      escrita.corpos.push_back(*f.body);
      recusada = recusada || (broker_->recusar && broker_->recusar(*f.body));
    }
    {
      std::lock_guard lock(broker_->mutex_);
      if (!recusada) {
        broker_->publicados_.insert(broker_->publicados_.end(), escrita.corpos.begin(), escrita.corpos.end());
        if (!escrita.filaConfirmacao.empty() && !broker_->perderConfirmacoes)
          broker_->filas_[escrita.filaConfirmacao].push_back(
              {"m-" + std::to_string(++broker_->proximaConfirmacao_), escrita.confirmacao, 0});
      }
      if (!broker_->perderRecibos)
        broker_->recibos_[conexao_].push_back(
            {{receipt, recusada, recusada ? "fake broker refused it" : ""}, mensagens});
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
  std::vector<StompReceipt> ReceiveReceipts(int waitMs, int wakeFd, std::vector<StompFrame>* messages) override {
    std::unique_lock lock(broker_->mutex_);
    std::deque<std::pair<StompReceipt, int>>& meus = broker_->recibos_[conexao_];
    // As the socket client: after a failed write, what had come can still
    // be read, then the connection's end.
    if (!Connected() && (broker_->reterRecibos || meus.empty())) throw EStompError("not connected");
    auto pronto = [&] {
      return (!broker_->reterRecibos && (!meus.empty() || (messages != nullptr && ConfirmacaoParaMim()))) ||
             !Connected();
    };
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
    // The confirmations of the queue this connection subscribed to, after
    // the receipts (the broker answers a COMMIT before it delivers).
    auto assinada = broker_->assinadas_.find(conexao_);
    if (messages != nullptr && Connected() && assinada != broker_->assinadas_.end())
      for (BrokerFalso::Confirmacao& c : broker_->filas_[assinada->second])
        if (c.dono == 0) {
          c.dono = conexao_;
          messages->push_back(Marca(assinada->second, c));
        }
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
  void Disconnect() noexcept override { Encerrar(); }
  void Abort() noexcept override {
    Encerrar();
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
      Encerrar();
      throw EStompError("fake send failed");
    }
    if (broker_->segurarEnvios) {
      std::unique_lock lock(broker_->mutex_);
      broker_->segurados_++;
      broker_->cv_.wait(lock, [&] { return !broker_->segurarEnvios || !Connected(); });
      broker_->segurados_--;
      if (!Connected()) throw EStompError("fake send aborted");
    }
    if (BrokerFalso::EhConfirmacao(destination)) return;
    if (broker_->aoEnviar) broker_->aoEnviar(body);
    {
      std::lock_guard lock(broker_->mutex_);
      if (broker_->guardarEnvios) broker_->enviados_.push_back({destination, body, headers});
      broker_->quantosEnviados_++;
    }
    broker_->cv_.notify_all();
  }

  // The connection has ended: what it held goes back to the queues.
  void Encerrar() noexcept {
    std::lock_guard lock(broker_->mutex_);
    conectado_ = false;
    if (conexao_ != 0 && !consulta_) broker_->Encerrar(conexao_);
  }
  // Under the broker's mutex: a confirmation waits for this connection.
  bool ConfirmacaoParaMim() const {
    auto assinada = broker_->assinadas_.find(conexao_);
    if (assinada == broker_->assinadas_.end()) return false;
    auto fila = broker_->filas_.find(assinada->second);
    if (fila == broker_->filas_.end()) return false;
    return std::any_of(fila->second.begin(), fila->second.end(),
                       [](const BrokerFalso::Confirmacao& c) { return c.dono == 0; });
  }
  static StompFrame Marca(const std::string& fila, const BrokerFalso::Confirmacao& c) {
    return {"MESSAGE", {{"destination", fila}, {"message-id", c.id}, {"Transacao", c.transacao}}, {}};
  }

  std::shared_ptr<BrokerFalso> broker_;
  std::atomic<bool> conectado_{false};
  std::atomic<int> geracao_{0};
  int conexao_ = 0;
  bool consulta_ = false;  // a connection to look at the confirmations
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
