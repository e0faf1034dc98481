#include "foundations/FuncoesComuns.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "ProjectVersion.h"
#include "platform/Format.h"
#include "platform/MainLoop.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace norvex {

namespace {

// Serves the pending events once when called on the main loop's thread.
// Other threads never touch the loop itself: IsMainThread asks it under the
// lock that guards its installation, so a loop being uninstalled and
// destroyed by the main thread is never reached from a worker.
void ServirEventosPendentes() {
  if (!IsMainThread()) return;
  if (IMainLoop* loop = GetMainLoop()) loop->ProcessMessages();
}

}  // namespace

void InicializarFuncoesComuns() {
  static std::once_flag seeded;
  std::call_once(seeded, [] { Randomize(); });
}

void Aguardar(uint16_t Milissegundos) {
  SleepMs(Milissegundos);
  // Worker threads only pause; their events belong to the main thread.
  ServirEventosPendentes();
}

bool AmbienteDesenvolvimentoAtivo() {
  const char* value = std::getenv("NORVEX_DESENVOLVIMENTO");
  return value != nullptr && std::string_view(value) == "1";
}

std::string VersaoSistema(int Major, int Minor, int Release, int Build) {
  std::string versao = Format("[ActiveMQ] %d.%d.%d", {Major, Minor, Release});
  if (Build != 0) versao += Format(".%d", {Build});
  return versao;
}

std::string VersaoSistema() { return VersaoSistema(kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild); }

void PosicionarFormulario(IFormulario& Formulario, int32_t Top, int32_t Left) {
  if (Top == -1 && Left == -1) return;
  Formulario.SetTop(std::max(Top, 0));
  Formulario.SetLeft(std::max(Left, 0));
  ServirEventosPendentes();
}

bool MesmoTexto(std::string_view A, std::string_view B) { return SameText(A, B); }

TLogLevel StrToLogLevel(std::string_view Texto) {
  if (MesmoTexto(Texto, "stError")) return stError;
  if (MesmoTexto(Texto, "stWarning")) return stWarning;
  return stDebug;
}

std::string LogLevelToStr(TLogLevel Nivel) {
  switch (Nivel) {
    case stWarning:
      return "stWarning";
    case stError:
      return "stError";
    default:
      return "stDebug";
  }
}

double MinutosParaDias(double Minutos) { return Minutos / kMinsPerDay; }

double DiasParaMinutos(double Dias) { return Dias * kMinsPerDay; }

void AplicarWeekNumberRollover(TDateTime& DataHora) {
  if (DataHora <= 0) return;
  // The devices count on exactly 7167 days here (not the 1024 weeks, 7168).
  DataHora = IncYear(DataHora, 100) - 7167;
}

}  // namespace norvex
