#pragma once

// The settings page of the main window as plain values, and what its
// buttons do: Restaurar copies the controller's settings into the page,
// Aplicar checks the page, asks the operator where a change is risky, then
// applies the settings to the controller, the loggers and the running broker
// threads and writes them to the configuration file. The window shows the
// values and the boxes; everything here runs on the main thread.
#include <cstdint>
#include <string>

#include "controller/DataModuleControleDispositivo.h"

namespace norvex {

// Modal message boxes. Texts are Windows-1252; a CR shows as a line break.
class IPrompt {
 public:
  virtual ~IPrompt() = default;
  // A plain message with OK.
  virtual void Mensagem(const std::string& Texto) = 0;
  // An error box with OK.
  virtual void Erro(const std::string& Texto) = 0;
  // A warning box with Yes and No; true for Yes.
  virtual bool Confirmar(const std::string& Texto) = 0;
};

// The spin edits' limits: a value outside them shows as the nearer one.
inline constexpr int32_t kTimeOutMinimoMin = 1;
inline constexpr int32_t kTimeOutMaximoMin = 5;
inline constexpr int32_t kIntervaloMinimoHoras = 1;
inline constexpr int32_t kIntervaloMaximoHoras = 48;

// The broker log-level choice, in list order.
inline constexpr const char* kNiveisLogBroker[] = {"stError", "stWarning", "stDebug"};

// What the page's controls hold.
struct TPaginaConfiguracao {
  std::string Host;            // broker host, as typed
  std::string Porta;           // broker port, as typed
  std::string Identificador;   // server identifier, as typed
  std::string NivelLogBroker;  // the broker level choice's text (where the page has it)
  std::string Aplicacao;       // the read topic, shown only
  int32_t NivelLog = 0;        // the main level choice: item index = TLogLevel value
  int32_t TimeOutTunel = kTimeOutMinimoMin;  // minutes
  int32_t TimeOutDBD = kTimeOutMinimoMin;    // minutes
  std::string TextoTimeOutTunel;             // the spin edits' texts
  std::string TextoTimeOutDBD;
  int32_t IntervaloHorarioVerao = kIntervaloMinimoHoras;  // hours
  bool Replicado = false;
};

// Where an edition's settings code differs.
struct TVarianteConfiguracao {
  // True: the page has its own broker level choice, which Aplicar writes to
  // [ActiveMQ] LogLevel and hands to the broker threads. False: the main
  // level serves all four loggers and [ActiveMQ] LogLevel is never written.
  bool NivelLogBrokerProprio = true;
  // The message for a tunnel time-out that does not read as a time.
  std::string TimeOutTunelInvalido;
};

// The page's fields that Aplicar may send the operator to.
enum class TCampoConfiguracao { TimeOutDBD, TimeOutTunel };

// The page as the buttons see it (the window implements it).
class IPaginaConfiguracao {
 public:
  virtual ~IPaginaConfiguracao() = default;
  virtual TPaginaConfiguracao Ler() const = 0;
  virtual void Escrever(const TPaginaConfiguracao& Pagina) = 0;
  // Enables or disables " Aplicar" and " Restaurar".
  virtual void SetAlterada(bool Alterada) = 0;
  virtual void Focar(TCampoConfiguracao Campo) = 0;
};

// The checks of a new broker address and identifier, in order, each refusal
// with its box: the port below 1024, an empty identifier, an empty host;
// then a changed identifier (compared without regard to case) asks once,
// and otherwise a changed host or port asks once.
bool ValidarConfiguracao(const TDMControleDispositivo& Controle, IPrompt& Prompt, const std::string& Identificador,
                         const std::string& Host, int32_t Porta);

// The controller's settings as the page shows them.
TPaginaConfiguracao RestaurarConfiguracao(const TDMControleDispositivo& Controle, bool NivelLogBrokerProprio);

// Validates the page's broker fields and, when they pass, applies every
// setting and writes the configuration keys. False when refused (nothing
// changed). A write that fails raises to the caller; what was applied before
// it stays applied.
bool AplicarConfiguracao(TDMControleDispositivo& Controle, const TPaginaConfiguracao& Pagina, IPrompt& Prompt,
                         const TVarianteConfiguracao& Variante);

// True when the text reads as a time of day; a whole number of hours from 0
// to 23 does.
bool LeComoHora(const std::string& Texto);

// The buttons.
void BotaoRestaurar(const TDMControleDispositivo& Controle, IPaginaConfiguracao& Pagina, bool NivelLogBrokerProprio);
void BotaoAplicar(TDMControleDispositivo& Controle, IPaginaConfiguracao& Pagina, IPrompt& Prompt,
                  const TVarianteConfiguracao& Variante);

}  // namespace norvex
