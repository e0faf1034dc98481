/*
 * Checks how a THorarioGMTArea, built from a received TGMT list, turns a serial number, an instant
 * and a position into an offset in hours, and which line it logs on the way. Fixture builds the
 * list through AddVehicle and AddZone, Lookups holds the expected answers, and the fixture class
 * supplies the main loop, the clock and the loggers. The same look-ups run on a resolver and on
 * its clone, so a field lost in copying shows up as a wrong offset. Further tests cover long
 * lists, independence from the source list, the summary text and null list elements.
 */
#include "foundations/gmt/uHorarioGMTArea.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ScreenLines.h"
#include "support/TestSupport.h"
#include "foundations/NorvexLogger.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/MainLoop.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
using contracts::device::ListaPontosLatLon;
using contracts::device::TEmpresaFusoHorario;
using contracts::device::TFusos;
using contracts::device::TGMT;
using contracts::device::TVeiculoFusoHorario;

using test::ScreenLines;

struct Vertex {
  double lat, lng;  // degrees
};

// The two dates bound the summer period of the vehicle's own rule, which counts when operacao is
// true; with false the offset comes from the company's zones or default. Zero for both dates
// leaves the official offset in force.
void AddVehicle(TGMT& gmt, const std::string& serial, int empresa, bool operacao, TDateTime inicio, TDateTime fim,
                int oficial, int verao) {
  TVeiculoFusoHorario& v = *gmt.GetListaVeiculos()->Add();
  v.SetNumeroSerie(serial);
  v.SetCodigoEmpresa(empresa);
  v.SetUsarGMTOperacao(operacao);
  v.SetHorarioVeraoInicioAVL(inicio);
  v.SetHorarioVeraoFimAVL(fim);
  v.SetFusoHorarioOficial(oficial);
  v.SetFusoHorarioVerao(verao);
}

// The order of calls matters, since an earlier zone wins where two overlap. A zero inicio means
// the zone has no time window, and its fim then plays no part.
void AddZone(TEmpresaFusoHorario& empresa, TDateTime inicio, TDateTime fim, int fuso, std::vector<Vertex> vertices) {
  TFusos& zona = *empresa.GetFusos()->Add();
  zona.SetDataHoraInicio(inicio);
  zona.SetDataHoraFim(fim);
  zona.SetFuso(fuso);
  for (const Vertex& p : vertices) {
    auto& ponto = *zona.GetListaPontos()->Add();
    // Points are held as whole microdegrees, so -20 degrees becomes -20000000. The cast drops any
    // fraction, and the corners used here have none.
    ponto.SetLatitude(static_cast<int32_t>(p.lat * 1000000));
    ponto.SetLongitude(static_cast<int32_t>(p.lng * 1000000));
  }
}

// Corners follow the outline and the first is not repeated at the end. The point -15, -45 used in
// most look-ups lies in the middle of this square.
const std::vector<Vertex> kSquare = {{-20, -50}, {-20, -40}, {-10, -40}, {-10, -50}};
const std::vector<Vertex> kOnEquator = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) { return EncodeDateTime(y, m, d, h, n, s, 0); }

// The received list: a vehicle with its own rule, one of company 1, one of a
// company the list lacks; company 1 with two overlapping zones (the first
// only in March 2026, the second at any instant), a zone on the equator and
// a default of -3; company 2 with no zones.
std::unique_ptr<TGMT> Fixture() {
  auto gmt = TGMT::Create();
  AddVehicle(*gmt, "OPR1", 1, true, At(2026, 1, 10), At(2026, 2, 10), -3, -2);
  AddVehicle(*gmt, "AVL1", 1, false, 0, 0, 0, 0);
  AddVehicle(*gmt, "AVL9", 99, false, 0, 0, 0, 0);
  AddVehicle(*gmt, "AVL2", 2, false, 0, 0, 0, 0);
  TEmpresaFusoHorario& um = *gmt->GetListaEmpresas()->Add();
  um.SetCodigo(1);
  um.SetFusoDefault(-3);
  AddZone(um, At(2026, 3, 1), At(2026, 4, 1), -4, kSquare);
  AddZone(um, 0, At(2000, 1, 1), -5, kSquare);
  AddZone(um, 0, 0, 2, kOnEquator);
  TEmpresaFusoHorario& dois = *gmt->GetListaEmpresas()->Add();
  dois.SetCodigo(2);
  dois.SetFusoDefault(7);
  return gmt;
}

// No offset in Fixture is -1, so this result there means that the look-up fell back to the
// server's own offset.
constexpr int16_t kFusoServidor = -1;

class HorarioGMTAreaTest : public ::testing::Test {
 protected:
  // The loop is installed before a test makes its logger and taken out again in TearDown, before
  // the member it points to is destroyed.
  void SetUp() override {
    SetMainLoop(&loop_);  // screen lines are shown on the main thread only
    folder_ = test::MakeTempFolder("gmt");
  }
  void TearDown() override {
    SetMainLoop(nullptr);
    std::filesystem::remove_all(folder_);
  }
  // The logger keeps the address of screen, so screen must outlive it: the tests declare the
  // screen first.
  std::unique_ptr<TNorvexLogger> MakeLogger(TLogLevel threshold, ScreenLines& screen) {
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = folder_;
    ambiente.Versao = "1.0.0.0";
    auto logger = std::make_unique<TNorvexLogger>(ambiente);
    logger->SetDiretorio("Logs");
    // Without the date and time in front, a screen line can be compared whole with a fixed text.
    logger->SetMostrarDataHora(false);
    logger->SetLogLevel(threshold);
    logger->SetLinhasTela(&screen);
    return logger;
  }

  VirtualClockLoop loop_;
  // The clock stands before installed_, which refers to it: members are built in this order and
  // destroyed in reverse, so the clock is still there when installed_ goes.
  ManualClock clock_{At(2026, 3, 15, 8, 0, 0)};
  ScopedClock installed_{clock_};
  std::string folder_;
};

// One question to the resolver with the offset it must give, and the level and full text of the
// line it must log. tipo shows up in that line as the word in brackets, such as Alarme for 5, and
// as empty brackets for 16.
struct Lookup {
  const char* name;
  std::string serial;
  TDateTime when;
  Vertex where;
  uint8_t tipo;
  int32_t offset;
  TLogLevel level;
  std::string_view line;
};

// The rows fix the order of decisions: the vehicle's own rule, then the first zone that fits, then
// the company's default, then the server's offset. Period bounds are exclusive. At 2026-03-01
// 00:00:00 the -4 zone does not apply yet and the zone without a start gives -5; at 2026-02-10 the
// vehicle's summer is over, and its own -3 still beats that zone.
std::vector<Lookup> Lookups() {
  const TDateTime march15 = At(2026, 3, 15, 12, 30, 45);
  return {
      {"own rule, summer", "OPR1", At(2026, 1, 20, 6, 0, 0), {-15, -45}, 2, -2, stWarning,
       "[OPR1] THorarioGMTArea.GMTAplicado[Histórico] OPERAÇÃO -> [OPR1] às 20.01.26 06:00:00 "
       "[-15.000000 -45.000000] = -2"_ansi},
      {"own rule, at summer start", "OPR1", At(2026, 1, 10), {-15, -45}, 2, -3, stWarning,
       "[OPR1] THorarioGMTArea.GMTAplicado[Histórico] OPERAÇÃO -> [OPR1] às 10.01.26 00:00:00 "
       "[-15.000000 -45.000000] = -3"_ansi},
      {"own rule, at summer end, inside a zone", "OPR1", At(2026, 2, 10), {-15, -45}, 5, -3, stWarning,
       "[OPR1] THorarioGMTArea.GMTAplicado[Alarme] OPERAÇÃO -> [OPR1] às 10.02.26 00:00:00 "
       "[-15.000000 -45.000000] = -3"_ansi},
      {"zone window, earlier zone wins", "AVL1", march15, {-15, -45}, 5, -4, stError,
       "[AVL1] THorarioGMTArea.GMTAplicado[Alarme] MAPA -> [AVL1] às 15.03.26 12:30:45 "
       "[-15.000000 -45.000000] = -4"_ansi},
      {"at window start: zone without start", "AVL1", At(2026, 3, 1), {-15, -45}, 5, -5, stError,
       "[AVL1] THorarioGMTArea.GMTAplicado[Alarme] MAPA -> [AVL1] às 01.03.26 00:00:00 "
       "[-15.000000 -45.000000] = -5"_ansi},
      {"at window end: zone without start", "AVL1", At(2026, 4, 1), {-15, -45}, 5, -5, stError,
       "[AVL1] THorarioGMTArea.GMTAplicado[Alarme] MAPA -> [AVL1] às 01.04.26 00:00:00 "
       "[-15.000000 -45.000000] = -5"_ansi},
      {"zone on the equator", "AVL1", march15, {5, 5.25}, 9, 2, stError,
       "[AVL1] THorarioGMTArea.GMTAplicado[Periodico] MAPA -> [AVL1] às 15.03.26 12:30:45 "
       "[5.000000 5.250000] = 2"_ansi},
      {"outside every zone", "AVL1", march15, {-15, -35}, 16, -3, stError,
       "[AVL1] THorarioGMTArea.GMTAplicado[] DEFAULT EMPRESA -> [AVL1] às 15.03.26 12:30:45 "
       "[-15.000000 -35.000000] = -3"_ansi},
      {"company without zones", "AVL2", march15, {-15, -45}, 0, 7, stError,
       "[AVL2] THorarioGMTArea.GMTAplicado[Desconhecido] DEFAULT EMPRESA -> [AVL2] às 15.03.26 12:30:45 "
       "[-15.000000 -45.000000] = 7"_ansi},
      {"company missing", "AVL9", march15, {-15.5, -45.123456}, 5, kFusoServidor, stError,
       "[AVL9] THorarioGMTArea.GMTAplicado[Alarme] EMPRESA NÃO ENCONTRADA: [99] -> [AVL9] às 15.03.26 12:30:45 "
       "[-15.500000 -45.123456] = -1 <Fuso Horário Padrão Servidor>"_ansi},
      {"serial differs in case", "avl1", march15, {-15, -45}, 5, kFusoServidor, stError,
       "[avl1] THorarioGMTArea.GMTAplicado[Alarme] VEÍCULO NÃO ENCONTRADO -> [] às 15.03.26 12:30:45 "
       "[-15.000000 -45.000000] = -1 <Fuso Horário Padrão Servidor>"_ansi},
  };
}

TEST_F(HorarioGMTAreaTest, ResolvesAndLogsEachOutcome) {
  const auto origem = Fixture();
  // stDebug lets both line levels through, while stError holds back the stWarning line of a
  // vehicle's own rule. The offset must be the same at either threshold.
  for (TLogLevel threshold : {stDebug, stError}) {
    ScreenLines screen;
    const auto logger = MakeLogger(threshold, screen);
    const auto area = THorarioGMTArea::Create(*origem, kFusoServidor, logger.get());
    // The clone is made from the resolver and not from the received list, so it tests the second
    // way of copying.
    const auto clone = THorarioGMTArea::Clonar(*area);
    for (const THorarioGMTArea* resolver : {area.get(), clone.get()}) {
      for (const Lookup& c : Lookups()) {
        SCOPED_TRACE(std::string(c.name) + (resolver == clone.get() ? " (clone)" : "") +
                     (threshold == stError ? " at stError" : ""));
        // Emptied before each look-up, so the comparison below sees the line of this one alone and
        // would notice a second line.
        screen.lines.clear();
        EXPECT_EQ(resolver->GMTAplicado(c.serial, c.when, static_cast<int32_t>(c.where.lat * 1000000),
                                        static_cast<int32_t>(c.where.lng * 1000000), c.tipo),
                  c.offset);
        // A stWarning line is filtered out at an stError threshold.
        if (threshold == stError && c.level != stError) {
          EXPECT_TRUE(screen.lines.empty());
        } else {
          EXPECT_EQ(screen.lines, std::vector<std::string>{std::string(c.line)});
        }
      }
    }
  }
}

// In a long list a serial number is found where it first appears, and only
// as written; the look-up does not depend on the list's length.
TEST_F(HorarioGMTAreaTest, AVehicleIsFoundWhereItFirstAppearsInALongList) {
  auto gmt = TGMT::Create();
  // With both dates zero the official offset -(i % 5) applies: N42 gets -2 and N4999 gets -4. The
  // duplicate's -11 lies outside the range 0 to -4, so finding it by mistake could not go
  // unnoticed.
  for (int i = 0; i < 5000; ++i) AddVehicle(*gmt, "N" + std::to_string(i), 0, true, 0, 0, -(i % 5), 0);
  AddVehicle(*gmt, "N42", 0, true, 0, 0, -11, 0);  // a later duplicate is never found
  for (const auto& area : {THorarioGMTArea::Create(*gmt, kFusoServidor, nullptr),
                           THorarioGMTArea::Clonar(*THorarioGMTArea::Create(*gmt, kFusoServidor, nullptr))}) {
    EXPECT_EQ(-2, area->GMTAplicado("N42", At(2026, 3, 15), 0, 0, 1));
    EXPECT_EQ(-4, area->GMTAplicado("N4999", At(2026, 3, 15), 0, 0, 1));
    // Neither another case nor a trailing space matches, and both end in the server's offset.
    EXPECT_EQ(kFusoServidor, area->GMTAplicado("n42", At(2026, 3, 15), 0, 0, 1));
    EXPECT_EQ(kFusoServidor, area->GMTAplicado("N42 ", At(2026, 3, 15), 0, 0, 1));
  }
}

TEST_F(HorarioGMTAreaTest, CopiesDeeplyWithAreaZones) {
  auto origem = Fixture();
  ScreenLines screen;
  const auto logger = MakeLogger(stDebug, screen);
  const auto area = THorarioGMTArea::Create(*origem, kFusoServidor, logger.get());
  const auto clone = THorarioGMTArea::Clonar(*area);

  // Later changes to the received list reach neither copy.
  origem->GetListaVeiculos()->GetItems(1)->SetCodigoEmpresa(2);
  // Vehicle 1 is AVL1, now moved to company 2, and company 1 has lost its zones. A resolver that
  // shared these objects would answer 7, the default of company 2, where a true copy still gives
  // -4.
  origem->GetListaEmpresas()->GetItems(0)->GetFusos()->Clear();

  for (const THorarioGMTArea* resolver : {area.get(), clone.get()}) {
    EXPECT_EQ(resolver->FusoServidor(), kFusoServidor);
    EXPECT_EQ(resolver->Logger(), logger.get());
    EXPECT_EQ(resolver->Resumo(), "02 Empresas e 04 Veículos"_ansi);
    const auto& fusos = *resolver->GetListaEmpresas()->GetItems(0)->GetFusos();
    ASSERT_EQ(fusos.GetCount(), 3);
    for (int i = 0; i < fusos.GetCount(); ++i) {
      // The source zones are TFusos. The copy must make them TFusosArea, the class that has
      // ContemPonto, and the clone must keep that class.
      EXPECT_EQ(fusos.GetItems(i)->ClassName(), "TFusosArea");
      EXPECT_EQ(fusos.GetItems(i)->GetListaPontos()->GetCount(), 4);
    }
    EXPECT_EQ(resolver->GMTAplicado("AVL1", At(2026, 3, 15), -15000000, -45000000, 5), -4);
  }
  EXPECT_EQ(area->ClassName(), "THorarioGMTArea");
}

// Counts are padded to at least two digits and never cut: 3 gives "03", 100 stays "100".
TEST_F(HorarioGMTAreaTest, Resumo) {
  struct Case {
    int empresas, veiculos;
    std::string_view text;
  };
  const Case cases[] = {
      {0, 0, "00 Empresas e 00 Veículos"_ansi},
      {3, 12, "03 Empresas e 12 Veículos"_ansi},
      {100, 7, "100 Empresas e 07 Veículos"_ansi},
  };
  for (const Case& c : cases) {
    auto gmt = TGMT::Create();
    for (int i = 0; i < c.empresas; ++i) gmt->GetListaEmpresas()->Add()->SetCodigo(i);
    for (int i = 0; i < c.veiculos; ++i) gmt->GetListaVeiculos()->Add();
    EXPECT_EQ(THorarioGMTArea::Create(*gmt, 0, nullptr)->Resumo(), c.text);
  }
}

// A null company or zone is refused with a message that names its list and index. A null vehicle
// or point is accepted and keeps its place in the list.
TEST_F(HorarioGMTAreaTest, MissingListElements) {
  struct Case {
    const char* name;
    void (*hole)(TGMT&);
    const char* refusal;  // nullptr: copied as an empty element
  };
  const Case cases[] = {
      {"company", [](TGMT& g) { g.GetListaEmpresas()->SetItems(1, nullptr); }, "ListaEmpresas[1] ausente"},
      {"zone", [](TGMT& g) { g.GetListaEmpresas()->GetItems(0)->GetFusos()->SetItems(2, nullptr); },
       "Fusos[2] ausente"},
      {"vehicle", [](TGMT& g) { g.GetListaVeiculos()->SetItems(1, nullptr); }, nullptr},
      {"point",
       [](TGMT& g) { g.GetListaEmpresas()->GetItems(0)->GetFusos()->GetItems(0)->GetListaPontos()->SetItems(3, nullptr); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gmt = Fixture();
    c.hole(*gmt);
    if (c.refusal != nullptr) {
      try {
        // The result is dropped because the call has to throw. An exception of another type is not
        // caught here and fails the test as well.
        THorarioGMTArea::Create(*gmt, 0, nullptr);
        ADD_FAILURE() << "accepted";
      } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.Message(), c.refusal);
      }
    } else {
      const auto area = THorarioGMTArea::Create(*gmt, 0, nullptr);
      // Vehicle 1 is null in one of these cases, yet the count stays at 4, since the empty element
      // that replaces it is counted too.
      EXPECT_EQ(area->Resumo(), "02 Empresas e 04 Veículos"_ansi);
    }
  }
}

// Tests the geometry alone, with no dates, logger or loop. The outside points leave the square
// along one axis each, first by longitude and then by latitude, and a zone without corners
// contains nothing.
TEST(FusosAreaTest, ContemPontoInMicrodegrees) {
  struct Case {
    std::vector<Vertex> vertices;
    int32_t lat, lng;
    bool inside;
  };
  const Case cases[] = {
      {kSquare, -15000000, -45000000, true},
      {kSquare, -15000000, -35000000, false},
      {kSquare, -5000000, -45000000, false},
      {kOnEquator, 5000000, 5000000, true},
      {{}, 0, 0, false},
  };
  for (const Case& c : cases) {
    auto zona = TFusos::Create();
    for (const Vertex& p : c.vertices) {
      auto& ponto = *zona->GetListaPontos()->Add();
      ponto.SetLatitude(static_cast<int32_t>(p.lat * 1000000));
      ponto.SetLongitude(static_cast<int32_t>(p.lng * 1000000));
    }
    EXPECT_EQ(TFusosArea::Create(*zona)->ContemPonto(c.lat, c.lng), c.inside) << c.lat << "," << c.lng;
  }
}

}  // namespace
}  // namespace norvex
