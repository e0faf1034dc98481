#pragma once

// What the command threads of both editions share beyond the base: the
// build hook (a command without an identifier, or "PRG", is written as its
// parameters; any other is encoded from its template and then handed to the
// edition's own build), the configuration table of command "256" with its
// two bit masks, the download-count command, and the decoding of a finished
// alarm download. The edition's class names and device kind are parameters.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controller/DataModuleControleDispositivo.h"
#include "controller/uThreadProcessador.h"

namespace norvex {

class TPassos;

struct TTextosThreadSerial {
  // The class name the lines and places start with ("TThreadSerial").
  std::string Classe;
  // The device kind of the alarm reports ("14").
  std::string IdentificadorDispositivo;
};

// The download-count command: the header the encoder built, then the count
// of the first line of InformacaoAdicional as two bytes.
struct TContagem {
  std::string PassoTipoBaixa;    // the first step
  std::string ComandoTipoBaixa;  // the command that is a download (TipoBaixa true)
  std::string PassoMensagem;     // the second step, up to the trimmed text
  bool VazioLimpaTipoBaixa = false;   // an empty text also clears TipoBaixa
  bool ConverterNoPassoValor = false;  // the count is converted under the step "Mensagem := "
  std::string LocalErro;         // the exception place, up to the step
};

class TThreadSerialComum : public TThreadProcessador {
 public:
  static constexpr int kTamanhoCG = 200;
  static constexpr int kTamanhoMascaras = 16;

  TThreadSerialComum(std::shared_ptr<IControleComandos> Controle, std::shared_ptr<TDMControleDispositivo> Principal,
                     TTextosThreadSerial Textos);

  void ProcessarComando() override;

  // Command "256": the table built from InformacaoAdicional, appended to
  // Comando as two bytes of its size and its 200 entries.
  void EnviarCG();
  // The two 8-byte masks from the next lines of Texto.
  void MontarMascaraBits(std::string Texto);
  void TransmitirContagem(const TContagem& Contagem);
  // A finished alarm download, decoded and sent with TipoBaixa.
  void ProcessarAlarme();
  // A finished download under the routine "<Nome>[<serial>]": its parts
  // joined, and when it is complete handed to Enviar with the routine's step
  // logger. A cancelled download does nothing; an error is one exception
  // line on the device's log and one on the main log.
  void ProcessarBaixa(const std::string& Nome,
                      const std::function<void(const std::string& Dados, TPassos& Passo)>& Enviar);

  // The table and the masks as last built.
  const std::string& CG() const { return CG_; }
  const std::string& MascarasCG() const { return MascarasCG_; }

 protected:
  // The edition's build after the encoder, by IdentificadorComando.
  virtual void MontarComandoEdicao() = 0;

  TDMControleDispositivo& Principal() const { return *principal_; }
  const TTextosThreadSerial& Textos() const { return textos_; }

 private:
  const std::shared_ptr<TDMControleDispositivo> principal_;
  const TTextosThreadSerial textos_;
  std::string CG_ = std::string(kTamanhoCG, '\xFF');
  std::string MascarasCG_ = std::string(kTamanhoMascaras, '\0');
};

}  // namespace norvex
