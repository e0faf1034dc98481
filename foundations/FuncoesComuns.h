#pragma once

// Common helpers: the broker settings record, a pause that serves the main
// loop, the development-environment test, the version caption, form
// positioning, case-insensitive equality, the log-level texts, minutes and
// days, and the date shift applied to device dates.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundations/LogLevel.h"
#include "platform/DateTime.h"

namespace norvex {

// The broker settings the controller hands to the reader and the writer.
struct TConfigServidoresStomp {
  std::string Identificador;  // this server's name on the broker
  std::string IP;             // broker host
  std::string TopicoLeitura;  // the read topic; carried along
  int32_t Porta = 0;          // broker TCP port
  int32_t TempoLimite = 0;    // a time-out in ms
};

// The window side of PosicionarFormulario (the main form implements it).
class IFormulario {
 public:
  virtual ~IFormulario() = default;
  virtual void SetTop(int32_t Top) = 0;
  virtual void SetLeft(int32_t Left) = 0;
};

// Seeds the process-wide random source from the clock. The program calls it
// at start; later calls do nothing.
void InicializarFuncoesComuns();

// Sleeps, then, on the main thread only, serves the pending events once.
void Aguardar(uint16_t Milissegundos);

// True when the environment variable NORVEX_DESENVOLVIMENTO is "1".
bool AmbienteDesenvolvimentoAtivo();

// "[ActiveMQ] a.b.c", plus ".d" when the build number d is not 0; the
// version is the project's.
std::string VersaoSistema();
std::string VersaoSistema(int Major, int Minor, int Release, int Build);

// Nothing when both are -1; otherwise top and left (each at least 0), then
// the pending events are served once. Main thread.
void PosicionarFormulario(IFormulario& Formulario, int32_t Top, int32_t Left);

// Equality without regard to case (ASCII and the Windows-1252 letters).
bool MesmoTexto(std::string_view A, std::string_view B);

TLogLevel StrToLogLevel(std::string_view Texto);
std::string LogLevelToStr(TLogLevel Nivel);

double MinutosParaDias(double Minutos);
double DiasParaMinutos(double Dias);

// A date after 0 moves 100 calendar years on and 7167 days back; 0 or less
// (no date) stays.
void AplicarWeekNumberRollover(TDateTime& DataHora);

}  // namespace norvex
