/*
 * Requests for the time-zone list run on the main thread in a fixed path: Pedir sends one,
 * VerificarEspera polls for the answer or the deadline, and Concluir turns the outcome into a new
 * area object and the tick of the next request. Receber works from another thread and shares with
 * that path only the slot lista_ and a few atomics. Look-ups take their own reference to the
 * current area, so a reload never pulls it from under them. Iniciar must run first, since it
 * supplies the semaphore that guards area_.
 */
#include "controller/ConsultaHorarioGMT.h"

#include <limits>
#include <utility>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/DataModuleControleDispositivo.h"
#include "controller/LogarExcecao.h"
#include "foundations/gmt/uHorarioGMTArea.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::TGMT;

namespace {

constexpr int64_t kUmMinutoMs = 60000;
constexpr int64_t kCincoMinutosMs = 5 * kUmMinutoMs;
constexpr int64_t kUmaHoraMs = 60 * kUmMinutoMs;

// A wait given in days, in ms within 0 .. the 32-bit maximum.
int64_t DiasParaEsperaMs(TDateTime dias) {
  // One minute is 1/1440 of a day, which gives 60000 ms. The negated test below also sends a NaN
  // to 0, and the cap keeps the later sum with the tick count far from overflow.
  const double ms = dias * kMSecsPerDay;
  if (!(ms > 0)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(ms + 0.5);
}

}  // namespace

TConsultaHorarioGMT::TConsultaHorarioGMT(TDMControleDispositivo& Controle, ITimer& Espera, TCopiar Copiar,
                                         std::function<void()> AoEncerrar)
    : controle_(Controle), espera_(Espera), copiar_(std::move(Copiar)), aoEncerrar_(std::move(AoEncerrar)) {}

TConsultaHorarioGMT::~TConsultaHorarioGMT() = default;

void TConsultaHorarioGMT::Iniciar(std::unique_ptr<TNorvexSemaphore> Semaforo) {
  esperando_ = false;
  limiteEspera_ = 0;
  semaforo_ = std::move(Semaforo);
  // One minute in the past, so the strict comparison in Pedir holds at once. The cast to signed
  // lets the result go below zero soon after the clock starts instead of wrapping.
  proximaConsulta_ = static_cast<int64_t>(controle_.Ambiente().Ticks()) - kUmMinutoMs;
}

void TConsultaHorarioGMT::Pedir() {
  if (esperando_) return;
  const TAmbienteControle& ambiente = controle_.Ambiente();
  const int64_t agora = static_cast<int64_t>(ambiente.Ticks());
  if (!(agora > proximaConsulta_.load())) return;

  TNorvexLogger& logger = *controle_.Logger();
  logger.IniciarRotina("PedirHorarioGMT", false, true, stDebug);
  // Set before the send, because a failed copy in Receber shortens the deadline only while this is
  // true.
  esperando_ = true;
  try {
    const TDateTime espera = controle_.TimeOutDB();
    limiteEspera_ = agora + DiasParaEsperaMs(espera);
    logger.Log(std::string("PedirHorarioGMT - Consultar lista de horário de verão - TimeOut: "_ansi) +
                   FormatDateTime("dd.mm hh:nn:ss", ambiente.Agora() + espera),
               false, {}, stWarning);
    {
      // The slot is emptied before the send: a leftover answer would pass for the new one, and
      // Receber drops a list that finds the slot full.
      std::lock_guard lock(listaMutex_);
      lista_.reset();
    }
    controle_.SolicitarListaHorarioGMT();
  } catch (...) {
    // A failed send is concluded at once; the wait timer is not started.
    Concluir(std::current_exception(), true);
    return;
  }
  // The first check at once, then every 100 ms on the loop.
  if (!VerificarEspera()) espera_.SetEnabled(true);
}

bool TConsultaHorarioGMT::VerificarEspera() {
  bool chegou;
  {
    std::lock_guard lock(listaMutex_);
    chegou = lista_ != nullptr;
  }
  // Arrival is tested before the deadline, so a list already in the slot is used even when the
  // time has run out.
  if (!chegou && static_cast<int64_t>(controle_.Ambiente().Ticks()) < limiteEspera_.load()) return false;
  Concluir({}, false);
  return true;
}

bool TConsultaHorarioGMT::TickEspera() {
  // A tick that finds no request turns the timer off and returns false, so the caller does not
  // complete the registration for it.
  if (!esperando_) {
    espera_.SetEnabled(false);
    return false;
  }
  return VerificarEspera();
}

void TConsultaHorarioGMT::Concluir(const std::exception_ptr& ErroEnvio, bool FalhouEnvio) {
  espera_.SetEnabled(false);
  std::unique_ptr<TGMT> lista;
  {
    std::lock_guard lock(listaMutex_);
    // Taken out under the mutex and processed outside it, so building the area does not hold up
    // Receber.
    lista = std::move(lista_);
  }
  const std::shared_ptr<TNorvexLogger>& logger = controle_.Logger();
  auto ticks = [this] { return static_cast<int64_t>(controle_.Ambiente().Ticks()); };
  // With an area in place the old data keeps serving and the retry waits 300000 ms; without one
  // the next request is due immediately, and the log shows 0 min.
  auto falha = [&](const std::exception_ptr& e) {
    const bool temArea = areaPresente_.load();
    LogarExcecao(*logger, e,
                 Format("PedirHorarioGMT - Recarregar lista de horário GMT - Próxima tentativa de carga: %d min."_ansi,
                        {temArea ? 5 : 0}),
                 true);
    const int64_t agora = ticks();
    proximaConsulta_ = temArea ? agora + kCincoMinutosMs : agora - kUmMinutoMs;
  };
  if (FalhouEnvio) {
    falha(ErroEnvio);
  } else {
    try {
      // An empty slot here means either no answer in time or an answer that Receber could not
      // copy.
      if (!lista)
        throw Exception(std::string("PedirHorarioGMT Timeout ao aguardar resposta da lista de horário GMT!"_ansi));
      if (lista->GetListaEmpresas()->GetCount() > 0 || lista->GetListaVeiculos()->GetCount() > 0) {
        logger->Log("Processar Resposta GMT", true, {}, stDebug);
        std::shared_ptr<const THorarioGMTArea> nova(
            THorarioGMTArea::Create(*lista, controle_.FusoHorarioPadrao(), logger.get()));
        // Read before the swap, because afterwards nova holds the old area, which may be null.
        const std::string resumo = nova->Resumo();
        {
          TNorvexSemaphoreLock guarda(*semaforo_);
          area_.swap(nova);
          // Raised after the swap and under the semaphore, so a look-up that sees it also finds an
          // area.
          areaPresente_ = true;
        }
        nova.reset();  // the old resolver, outside the lock
        logger->LogFmt("PedirHorarioGMT - Lista de horário de GMT OK [%s]"_ansi, {resumo}, true, stError);
        // A TempoConsulta of 2 gives 7200000 ms; the product is made in 64 bits.
        proximaConsulta_ = ticks() + static_cast<int64_t>(controle_.TempoConsulta()) * kUmaHoraMs;
      } else {
        logger->Log(std::string("PedirHorarioGMT - Lista de horário GMT retornou vazia e deve ser recarregada!"_ansi),
                    false, {}, stError);
        proximaConsulta_ = ticks() - kUmMinutoMs;
      }
    } catch (...) {
      falha(std::current_exception());
    }
  }
  EncerrarPedido();
}

void TConsultaHorarioGMT::Encerrar() {
  if (esperando_) EncerrarPedido();
}

void TConsultaHorarioGMT::EncerrarPedido() {
  espera_.SetEnabled(false);
  esperando_ = false;
  limiteEspera_ = 0;
  // Called after esperando_ is cleared, so the callback sees no request in progress.
  if (aoEncerrar_) aoEncerrar_();
  std::unique_ptr<TGMT> lista;
  {
    std::lock_guard lock(listaMutex_);
    // Discards an answer that came after Concluir took the slot, or one left when the stop cuts a
    // wait short.
    lista = std::move(lista_);
  }
  lista.reset();
  controle_.Logger()->FinalizarRotina(false, stDebug);
}

void TConsultaHorarioGMT::Receber(const TGMT& Lista) {
  TNorvexLogger& logger = *controle_.Logger();
  logger.Log(std::string("INFORMANDO LISTA HORÁRIO GMT"_ansi), true, {}, stDebug);
  {
    std::lock_guard lock(listaMutex_);
    // Spares the copy when the slot is taken. The test is repeated after copying, since another
    // thread may have filled it meanwhile.
    if (lista_) return;
  }
  try {
    std::unique_ptr<TGMT> copia = copiar_(Lista);
    // Published only whole, and only into an empty slot.
    std::lock_guard lock(listaMutex_);
    if (!lista_) lista_ = std::move(copia);
  } catch (const std::exception& e) {
    logger.LogErro(&e, "ProcessarRespostaHorarioVerao", true);
    // Ends a wait in progress at its next check; an idle request stays idle.
    if (esperando_) limiteEspera_ = static_cast<int64_t>(controle_.Ambiente().Ticks()) - 1000;
  }
}

// Below every tick count, so the next Pedir passes its time test. A request that ends later
// overwrites this with its own time.
void TConsultaHorarioGMT::Forcar() { proximaConsulta_ = std::numeric_limits<int64_t>::min(); }

int32_t TConsultaHorarioGMT::RetornaFusoServidor(const std::string& NumeroSerie, TDateTime DataHora,
                                                 int32_t Latitude, int32_t Longitude, uint8_t Tipo) {
  const TAmbienteControle& ambiente = controle_.Ambiente();
  // Outside -12 .. 12 on purpose: when the search fails, the range test at the end replaces it
  // with the default zone.
  int32_t resultado = -99;
  std::string passo("AguardarCriaçãoClasse"_ansi);
  try {
    // A single pause gives the first list a chance to arrive; if it has not, the look-up goes on
    // and ends in the default zone.
    if (!areaPresente_) ambiente.PausaConsulta(static_cast<uint32_t>(ambiente.Aleatorio(400) + 150));
    passo = "Clonar";
    std::shared_ptr<const THorarioGMTArea> area;
    if (semaforo_) {
      TNorvexSemaphoreLock guarda(*semaforo_);
      // Copies the pointer only. The shared ownership keeps this area alive if Concluir swaps in
      // another during the search.
      area = area_;
    }
    if (!area) throw EInvalidOperation("AreaGMT ausente");
    passo = "ProcurarGMT";
    resultado = area->GMTAplicado(NumeroSerie, DataHora, Latitude, Longitude, Tipo);
  } catch (...) {
    // A date outside the calendar is shown as its number: the look-up never raises.
    std::string quando;
    try {
      quando = FormatDateTime("dd.mm hh:nn:ss", DataHora);
    } catch (...) {
      quando = Format("%g", {DataHora});
    }
    LogarExcecao(*controle_.Logger(), std::current_exception(),
                 Format("TDMControleDispositivo.RetornaFusoServidor[%s].%s às %s"_ansi, {NumeroSerie, passo, quando}),
                 true);
  }
  if (resultado < -12 || resultado > 12) resultado = controle_.FusoHorarioPadrao();
  return resultado;
}

}  // namespace norvex
