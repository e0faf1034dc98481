#pragma once

// TProcessarSolicitacoesPeriferico: the request thread of both editions. It
// dispatches a received message by its function name (without regard to
// case), reads the JSON body and hands the values or the contract object it
// carries to the controller (DMPrincipal). "Acumular",
// "InformarPacotesEnviados" and "Processar" belong to the edition's subclass.
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/Json.h"
#include "messaging/uProcessarSolicitacoes.h"

namespace norvex {

class TProcessarSolicitacoesPeriferico : public TProcessarSolicitacoes {
 public:
  using TProcessarSolicitacoes::TProcessarSolicitacoes;

 protected:
  void ProcessarRespostaComando() override;

  // The edition's handlers.
  virtual void Acumular() = 0;
  virtual void InformarPacotesEnviados() = 0;
  virtual void Processar() = 0;

  // The controller's handlers.
  void getListaHorarioGMT();
  void Solicitar();
  void Escrever();
  void ReceberComandos();
  void getDadosMensagem();
  void ReceberListaIgnorados();

  // The body as a JSON object: EConvertError when it is not valid JSON,
  // EInvalidCast when it is JSON but no object.
  json::Value ObterCorpo() const;
};

// Member readers of the request bodies: an absent member gives 0, "" or
// false; a member of another JSON type raises EInvalidCast.
namespace corpo {
std::string LerTexto(const json::Value& Objeto, std::string_view Nome);
// Any number, rounded to the nearest integer (ties to even); outside 32 bits
// EConvertError.
int32_t LerInteiro(const json::Value& Objeto, std::string_view Nome);
// Only the JSON literals true and false.
bool LerBooleano(const json::Value& Objeto, std::string_view Nome);
}  // namespace corpo

}  // namespace norvex
