#pragma once

// TProcessarSolicitacoesEdicao: what the request threads of both editions do
// with the three functions the controller's dispatcher leaves to the
// edition. "Acumular" feeds a packet the tunnel collected to its download,
// "InformarPacotesEnviados" is read and changes nothing, "Processar" starts
// the thread that decodes one device message. Each edition's class says only
// what tells it apart (TEdicaoSolicitacoes): the download intake's header
// bytes and collector command, the order in which it reads the members of
// its bodies, and its device-message thread. A body is read whole, and
// freed, before the controller is called; what a member reader raises
// leaves the handler for the request thread's line.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/uDMTunelMQ.h"
#include "controller/uProcessarSolicitacoesPeriferico.h"
#include "editions/common/unProcessar.h"

namespace norvex {

class TDMControleDispositivo;

// The controller (DMPrincipal); EInvalidOperation when there is none.
std::shared_ptr<TDMControleDispositivo> ControleAtual();

// A member of a "Processar" or "InformarPacotesEnviados" body: the texts
// "NumeroSerieAVL", "NumeroSerieMobile", "Mensagem", "TunelOrigem" and
// "Pacotes", the integers "Periferico" and "CodigoComando".
// "NumeroSerieMobile" and "TunelOrigem" are read (so a member of another
// type raises) and not used.
enum class TMembroCorpo : uint8_t {
  NumeroSerieAVL,
  NumeroSerieMobile,
  Mensagem,
  TunelOrigem,
  Pacotes,
  Periferico,
  CodigoComando
};

// What the handlers read of a body.
struct TCorpoEdicao {
  int64_t IDThread = 0;
  std::string NumeroSerie;  // "NumeroSerieAVL"
  std::string Mensagem;
  std::string Pacotes;
  int32_t Periferico = 0;
  int32_t CodigoComando = 0;
};

struct TEdicaoSolicitacoes {
  // "Acumular": the download intake's header bytes and collector command.
  TParametrosAcumular Acumular;
  // "Processar": the members after "IDThread" (a decimal text, always read
  // first), in the edition's order.
  std::vector<TMembroCorpo> MembrosProcessar;
  // "InformarPacotesEnviados": the members in the edition's order.
  std::vector<TMembroCorpo> MembrosPacotesEnviados;
  // Starts the edition's device-message thread with the message, as the
  // request thread's last act.
  void (*IniciarProcessar)(std::shared_ptr<TDMControleDispositivo> Controle, TCorpoEdicao Mensagem,
                           TProcessarSolicitacoes* Solicitacao) = nullptr;
};

// IniciarProcessar for the device-message thread class T.
template <class T>
void IniciarProcessar(std::shared_ptr<TDMControleDispositivo> Controle, TCorpoEdicao Mensagem,
                      TProcessarSolicitacoes* Solicitacao) {
  TProcessar::Criar<T>(std::move(Controle), Mensagem.IDThread, std::move(Mensagem.NumeroSerie), Mensagem.Periferico,
                       std::move(Mensagem.Mensagem), Mensagem.CodigoComando, Solicitacao);
}

class TProcessarSolicitacoesEdicao : public TProcessarSolicitacoesPeriferico {
 public:
  using TProcessarSolicitacoesPeriferico::TProcessarSolicitacoesPeriferico;

 protected:
  // The edition's values; they live as long as the program.
  virtual const TEdicaoSolicitacoes& Edicao() const = 0;

  // The members in the order the tunnel writes them: "IDThread" (a decimal
  // text), "NumeroSerie", "NumeroSerieMobile", "Mensagem", "Informacao",
  // "TunelOrigem", "Periferico", "CodigoComando"; then a TdmTunelMQ of the
  // controller with the edition's parameters.
  void Acumular() override;
  void InformarPacotesEnviados() override;
  void Processar() override;
};

}  // namespace norvex
