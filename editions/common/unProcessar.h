#pragma once

// TProcessar: the one-shot thread that decodes one device message. The
// "Processar" handler makes one per message and lets it go; it holds the
// controller while it runs and frees itself when its body ends. The body
// enters its routine on LogProcessar, restarts the time-out of the command
// the message belongs to and hands the header byte to the edition's
// dispatch; what escapes the dispatch is one exception line naming the
// current step.
//
// The blocks both editions share are here too, with their senders, device
// kind, command and texts as parameters: the firmware version and checksum
// report, and the alarm (event) packet that is decoded at once, fed to the
// device's running download or starts a new one.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/LogarExcecao.h"
#include "controller/uDMTunelMQ.h"
#include "controller/uRegistroThreads.h"
#include "foundations/NorvexLogger.h"
#include "messaging/uProcessarSolicitacoes.h"
#include "platform/Thread.h"

namespace norvex {

// The step logger of one operation: each step becomes the prefix followed by
// the step's text, is kept as the operation's current step and is written
// at stDebug, to the file only.
class TPassos {
 public:
  TPassos(std::shared_ptr<TNorvexLogger> Logger, std::string Prefixo);
  void operator()(const std::string& Passo);
  // The current step line; empty before the first step.
  const std::string& Atual() const { return atual_; }

 private:
  std::shared_ptr<TNorvexLogger> logger_;
  std::string prefixo_;
  std::string atual_;
};

// The firmware version and configuration checksum of a location/status
// message: the version is bytes 3-10 trimmed, the checksum bytes 11-12 (one
// byte when the message ends at byte 11, 0 when it is shorter).
struct TLocalizacaoEStatus {
  // The step lines' format, with the serial number: "...[%s].".
  std::string FormatoPasso;
  std::function<void(const std::string& NumeroSerie, const std::string& Versao)> AtualizarVersao;
  std::function<void(const std::string& NumeroSerie, int32_t CRC)> VerificarCRC;
};

// An alarm (event) packet: one of one is decoded and sent at once; another
// goes to the device's running download, or starts a new collector.
struct TReceberDados {
  // The operation's name: its first line, its steps and its exception place.
  std::string Nome;
  // APC: step lines around the reading of the packet numbers.
  bool PassosLeitura = false;
  // The step that names a new collector's code, up to the code.
  std::string TextoCriando;
  // The command of a new collector.
  std::string IdentificadorColetor;
  // The exception line asks for the screen line.
  bool TelaErro = false;
  // A transfer of one packet: its records (bytes 11 to the end).
  std::function<void(const std::string& NumeroSerie, const std::string& Registros)> UmPacote;
};

// The bound on decode threads running at once, process-wide. A message
// beyond it waits, on the thread that hands it over, for one to end: the
// request threads behind it wait in turn and the reader at its own bound,
// so the broker holds the rest. A wait longer than kEsperaVagaProcessarMs
// starts the thread all the same (with a line): a message is never lost to
// the bound.
inline constexpr int kLimiteProcessarVivos = 256;
inline constexpr uint32_t kEsperaVagaProcessarMs = 10000;

class TVagasProcessar {
 public:
  explicit TVagasProcessar(int Limite) : limite_(Limite) {}
  static TVagasProcessar& Processo();

  // Takes a place, waiting at most EsperaMs for one at the bound; false when
  // none came (the place is taken all the same). Logger gets the lines of
  // the bound reached, cleared (at half) and overrun.
  bool Ocupar(uint32_t EsperaMs, TNorvexLogger* Logger);
  void Liberar();
  int Vivas() const;

 private:
  const int limite_;
  mutable std::mutex mutex_;
  std::condition_variable liberada_;
  int vivas_ = 0;
  bool noLimite_ = false;
};

class TProcessar : public TThread {
 public:
  TProcessar(std::shared_ptr<TDMControleDispositivo> Controle, int64_t IDThread, std::string NumeroSerie,
             int32_t Periferico, std::string Mensagem, int32_t CodigoComando);

  // Makes a thread of the edition's class with the message and starts it;
  // the thread frees itself. Given the request thread that hands the
  // message over, it is started as that one's last act (its body then runs
  // on the request thread's OS thread, with no wake-up), else at once.
  template <class T>
  static std::shared_ptr<T> Criar(std::shared_ptr<TDMControleDispositivo> Controle, int64_t IDThread,
                                  std::string NumeroSerie, int32_t Periferico, std::string Mensagem,
                                  int32_t CodigoComando, TProcessarSolicitacoes* Solicitacao = nullptr) {
    std::shared_ptr<T> thread = MakeThread<T>(std::move(Controle), IDThread, std::move(NumeroSerie), Periferico,
                                              std::move(Mensagem), CodigoComando);
    // The message is part of the request's body: it keeps the body's room
    // in the reader's budget until it has been decoded.
    if (Solicitacao != nullptr) thread->reservaCorpo_ = Solicitacao->ReservaCorpo();
    TVagasProcessar& vagas = TVagasProcessar::Processo();
    vagas.Ocupar(kEsperaVagaProcessarMs, &thread->LogProcessar());
    try {
      if (Solicitacao != nullptr)
        Solicitacao->IniciarAoFim(thread, [&vagas] { vagas.Liberar(); });
      else
        thread->Start();
    } catch (...) {
      vagas.Liberar();
      throw;
    }
    return thread;
  }

  int64_t IDThread() const { return IDThread_; }
  const std::string& NumeroSerie() const { return NumeroSerie_; }
  int32_t Periferico() const { return Periferico_; }
  const std::string& Mensagem() const { return Mensagem_; }
  int32_t CodigoComando() const { return CodigoComando_; }

 protected:
  void Execute() override;
  // The edition's dispatch on the header byte (byte 2).
  virtual void ProcessarCabecalho(uint8_t Cabecalho) = 0;

  // A step of Execute ("TProcessar.Execute[<serial>].<step>").
  void PassoExecute(const std::string& Passo) { passoExecute_(Passo); }

  TDMControleDispositivo& Controle() const { return *controle_; }
  // The controller's registry; EInvalidOperation when it has none.
  TRegistroThreads& Registro() const;
  TNorvexLogger& LogProcessar() const { return *controle_->LogProcessar(); }
  // A step logger on LogProcessar whose prefix is the format applied to the
  // serial number (and Periferico and CodigoComando when the format asks).
  TPassos Passos(const std::string& Prefixo) const { return TPassos(controle_->LogProcessar(), Prefixo); }

  void InformarLocalizacaoEStatus(const TLocalizacaoEStatus& Parametros);
  void ReceberDados(const TReceberDados& Parametros, uint8_t Cabecalho);

 private:
  const std::shared_ptr<TDMControleDispositivo> controle_;
  const int64_t IDThread_;
  const std::string NumeroSerie_;
  const int32_t Periferico_;
  const std::string Mensagem_;
  const int32_t CodigoComando_;
  TPassos passoExecute_;
  std::shared_ptr<const void> reservaCorpo_;  // let go as the body ends
};

// The packet number (bytes 3-4) and total (bytes 5-6) of a transfer packet;
// a message too short for them raises EConvertError.
int32_t PacoteAtualDe(const std::string& Mensagem);
int32_t PacoteTotalDe(const std::string& Mensagem);

}  // namespace norvex
