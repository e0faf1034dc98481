#pragma once

// TDMPrincipal: the controller of either edition. What tells one edition's
// controller from the other's is data (TEdicaoControle): the read topic, the
// main logger's prefix and folder, the hooks' values and classes, and
// whether the stop serves the pending events; the edition part of the
// creation (after the controller's) and of the stop is the same in both.
#include <memory>
#include <string>

#include "controller/DataModuleControleDispositivo.h"

namespace norvex {

// The main logger's prefix and the folder of the main logger and of
// LogProcessar.
struct TLogsEdicao {
  std::string Prefixo;
  std::string Diretorio;
};

// One edition's controller.
struct TEdicaoControle {
  std::string TopicoLeitura;  // also the application's name in the window
  TLogsEdicao Logs;
  // The stop serves the pending events once before it stores the window's
  // position.
  bool ServirEventosAoDestruir = false;
  std::string IdentificadorDispositivo;
  std::string IdentificadorTecnologia;
  std::string Dispositivo;  // the one element of RetornaListaDispositivos
  // The command thread of every command, whatever the device kind.
  TClasseThread ClasseThread;
  TClasseSolicitacoes ClasseSolicitacoes;
};

class TDMPrincipal : public TDMControleDispositivo {
 public:
  explicit TDMPrincipal(TEdicaoControle Edicao, TAmbienteControle Ambiente = {});

  void DataModuleCreate() override;
  void DataModuleDestroy() override;

  TClasseThread RetornaClasseThread(const std::string& IdentificadorDispositivo) const override;
  std::string RetornaIdentificadorDispositivo() const override;
  std::string RetornaIdentificadorTecnologia() const override;
  // A new list, the caller's.
  std::unique_ptr<contracts::device::ListaDispositivos> RetornaListaDispositivos() const override;
  TClasseSolicitacoes RetornaClasseProcessarSolicitacoes() const override;
  std::string RetornaTopicoLeitura() const override;

 private:
  const TEdicaoControle edicao_;
  bool destruido_ = false;
};

}  // namespace norvex
