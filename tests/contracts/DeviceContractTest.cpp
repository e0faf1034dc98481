// The device-service contract as registered at start-up: every class under
// its exact name, found in any letter case, in registration order, with the
// field tables and element types the services exchange, and the behaviour of
// the types the server itself builds and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceContractFixture.h"
#include "contracts/device/Contract.h"
#include "platform/Exceptions.h"

namespace {

namespace c = norvex::contracts;
namespace d = norvex::contracts::device;

// Checks that the device contract's classes enter the registry with the right names, order and
// element types, then that its records and lists copy, refuse and search as expected. One table,
// AllClasses, drives the unit, lookup, order and element-type tests. Tests built on this fixture
// run with the whole contract registered by SetUp, so they can find classes by name.
// DeviceUnitsTest uses no fixture: it registers and removes the units one at a time and needs the
// contract to be absent when it begins. The later tests build object trees with small helpers,
// copy them, and compare values and addresses.
class DeviceContractTest : public c::test::DeviceContractFixture {};

// One row per class, in registration order: unit, class name, the generated
// class, and for a list its element ("Integer", "text", "Variant" or a record
// class name; empty for a record).
struct ClassRow {
  // Must match the unit name used in the per-unit test letter for letter, since rows are picked
  // for a unit by comparing this text.
  std::string_view unit;
  // Compared exactly with ClassInfo::Name(); only the registry lookup ignores letter case.
  std::string_view name;
  // A function, not a pointer to the class data: the tests call it and compare the address of the
  // result, so identity is checked as well as the name.
  c::ClassInfoGetter cls;
  // Being empty is what marks a record here; the element-type test expects IsList() to be the
  // opposite of empty().
  std::string_view element;
};

// The table is built on the first call and shared by reference afterwards. Row order is part of
// the expectation: units follow kContractUnits and classes follow their registration order within
// a unit. A class added to the contract needs its row at the matching position, and the record or
// list count of its unit and the total of 127 in the per-unit test must rise with it.
const std::vector<ClassRow>& AllClasses() {
  static const std::vector<ClassRow> rows{
    {"Mobile_Intf", "TMobile", &d::TMobile::StaticClass, ""},
    {"Mobile_Intf", "TMobileCampos", &d::TMobileCampos::StaticClass, ""},
    {"Mobile_Intf", "ListaMobileCampos", &d::ListaMobileCampos::StaticClass, "TMobileCampos"},
    {"Mobile_Intf", "ListaMobile", &d::ListaMobile::StaticClass, "TMobile"},
    {"DBDispositivos_Intf", "TUsuarioLogado", &d::TUsuarioLogado::StaticClass, ""},
    {"DBDispositivos_Intf", "TLocalizacaoAVLS", &d::TLocalizacaoAVLS::StaticClass, ""},
    {"DBDispositivos_Intf", "TNovaPendenciaDispositivo", &d::TNovaPendenciaDispositivo::StaticClass, ""},
    {"DBDispositivos_Intf", "TPontosBaixaRastreamento", &d::TPontosBaixaRastreamento::StaticClass, ""},
    {"DBDispositivos_Intf", "TVeiculoBaixaHistorico", &d::TVeiculoBaixaHistorico::StaticClass, ""},
    {"DBDispositivos_Intf", "TAcumularBaixaHistorico", &d::TAcumularBaixaHistorico::StaticClass, ""},
    {"DBDispositivos_Intf", "TEstatisticoAVLS", &d::TEstatisticoAVLS::StaticClass, ""},
    {"DBDispositivos_Intf", "TEstatisticoTempoFaixaGiro", &d::TEstatisticoTempoFaixaGiro::StaticClass, ""},
    {"DBDispositivos_Intf", "TEstatisticoTempoFaixaVelocidade", &d::TEstatisticoTempoFaixaVelocidade::StaticClass, ""},
    {"DBDispositivos_Intf", "TEstatisticoAVLS_Eventos", &d::TEstatisticoAVLS_Eventos::StaticClass, ""},
    {"DBDispositivos_Intf", "TMacros_Funcoes", &d::TMacros_Funcoes::StaticClass, ""},
    {"DBDispositivos_Intf", "TMacros_Campos", &d::TMacros_Campos::StaticClass, ""},
    {"DBDispositivos_Intf", "STR_BD", &d::STR_BD::StaticClass, ""},
    {"DBDispositivos_Intf", "TLoginTeclado", &d::TLoginTeclado::StaticClass, ""},
    {"DBDispositivos_Intf", "TComandosEnviados", &d::TComandosEnviados::StaticClass, ""},
    {"DBDispositivos_Intf", "TRetornoConsulta", &d::TRetornoConsulta::StaticClass, ""},
    {"DBDispositivos_Intf", "TMacros_Mascara", &d::TMacros_Mascara::StaticClass, ""},
    {"DBDispositivos_Intf", "TEventosRecebidos", &d::TEventosRecebidos::StaticClass, ""},
    {"DBDispositivos_Intf", "TPeriodicosRecebidos", &d::TPeriodicosRecebidos::StaticClass, ""},
    {"DBDispositivos_Intf", "THistoricoRastreamento", &d::THistoricoRastreamento::StaticClass, ""},
    {"DBDispositivos_Intf", "TEnvioComandos", &d::TEnvioComandos::StaticClass, ""},
    {"DBDispositivos_Intf", "TEstatistico", &d::TEstatistico::StaticClass, ""},
    {"DBDispositivos_Intf", "TMacros_Sequencial", &d::TMacros_Sequencial::StaticClass, ""},
    {"DBDispositivos_Intf", "TAlarmesV2", &d::TAlarmesV2::StaticClass, ""},
    {"DBDispositivos_Intf", "TEventosRecebidosV2", &d::TEventosRecebidosV2::StaticClass, ""},
    {"DBDispositivos_Intf", "TBaixaMacros", &d::TBaixaMacros::StaticClass, ""},
    {"DBDispositivos_Intf", "TDadosMacros", &d::TDadosMacros::StaticClass, ""},
    {"DBDispositivos_Intf", "TVeiculoFusoHorario", &d::TVeiculoFusoHorario::StaticClass, ""},
    {"DBDispositivos_Intf", "TPeso", &d::TPeso::StaticClass, ""},
    {"DBDispositivos_Intf", "TSensorTemperaturaHistorico", &d::TSensorTemperaturaHistorico::StaticClass, ""},
    {"DBDispositivos_Intf", "TAlarmesTecnologia", &d::TAlarmesTecnologia::StaticClass, ""},
    {"DBDispositivos_Intf", "TAlarmesTipoDispositivos", &d::TAlarmesTipoDispositivos::StaticClass, ""},
    {"DBDispositivos_Intf", "TAlarmesEventos", &d::TAlarmesEventos::StaticClass, ""},
    {"DBDispositivos_Intf", "TAlarmesEventosParametros", &d::TAlarmesEventosParametros::StaticClass, ""},
    {"DBDispositivos_Intf", "TVeiculoCRC", &d::TVeiculoCRC::StaticClass, ""},
    {"DBDispositivos_Intf", "TVeiculoCRCDispositivo", &d::TVeiculoCRCDispositivo::StaticClass, ""},
    {"DBDispositivos_Intf", "TDadosVeiculoPelmora", &d::TDadosVeiculoPelmora::StaticClass, ""},
    {"DBDispositivos_Intf", "TDadosMensagem", &d::TDadosMensagem::StaticClass, ""},
    {"DBDispositivos_Intf", "ParametroRetorno", &d::ParametroRetorno::StaticClass, ""},
    {"DBDispositivos_Intf", "TMacros_Veiculo", &d::TMacros_Veiculo::StaticClass, ""},
    {"DBDispositivos_Intf", "TParametrosQuery", &d::TParametrosQuery::StaticClass, ""},
    {"DBDispositivos_Intf", "TResultadoQuery", &d::TResultadoQuery::StaticClass, ""},
    {"DBDispositivos_Intf", "TAPCEventos", &d::TAPCEventos::StaticClass, ""},
    {"DBDispositivos_Intf", "TAPCEventosInfo", &d::TAPCEventosInfo::StaticClass, ""},
    {"DBDispositivos_Intf", "TEstatisticoTempoPedalAcelerador", &d::TEstatisticoTempoPedalAcelerador::StaticClass, ""},
    {"DBDispositivos_Intf", "TConsultaMacrosMobile", &d::TConsultaMacrosMobile::StaticClass, ""},
    {"DBDispositivos_Intf", "TPontoLatLon", &d::TPontoLatLon::StaticClass, ""},
    {"DBDispositivos_Intf", "TGMT", &d::TGMT::StaticClass, ""},
    {"DBDispositivos_Intf", "TEmpresaFusoHorario", &d::TEmpresaFusoHorario::StaticClass, ""},
    {"DBDispositivos_Intf", "TFusos", &d::TFusos::StaticClass, ""},
    {"DBDispositivos_Intf", "PendeciasDeEnvioPV", &d::PendeciasDeEnvioPV::StaticClass, "Integer"},
    {"DBDispositivos_Intf", "ListaNovasPendenciasDispositivos", &d::ListaNovasPendenciasDispositivos::StaticClass, "TNovaPendenciaDispositivo"},
    {"DBDispositivos_Intf", "ListaDispositivos", &d::ListaDispositivos::StaticClass, "text"},
    {"DBDispositivos_Intf", "ListaEventosBaixaHistorico", &d::ListaEventosBaixaHistorico::StaticClass, "Integer"},
    {"DBDispositivos_Intf", "ListaPontosBaixaHistorico", &d::ListaPontosBaixaHistorico::StaticClass, "TPontosBaixaRastreamento"},
    {"DBDispositivos_Intf", "ListaRemoverComandosGrid", &d::ListaRemoverComandosGrid::StaticClass, "text"},
    {"DBDispositivos_Intf", "AcumularBaixaHistorico", &d::AcumularBaixaHistorico::StaticClass, "TAcumularBaixaHistorico"},
    {"DBDispositivos_Intf", "ListaAVLBD", &d::ListaAVLBD::StaticClass, "text"},
    {"DBDispositivos_Intf", "ListaEventosEstatisticos", &d::ListaEventosEstatisticos::StaticClass, "TEstatisticoAVLS_Eventos"},
    {"DBDispositivos_Intf", "ListaEstatisticosAVLS", &d::ListaEstatisticosAVLS::StaticClass, "TEstatisticoAVLS"},
    {"DBDispositivos_Intf", "ListaCampos", &d::ListaCampos::StaticClass, "TMacros_Campos"},
    {"DBDispositivos_Intf", "ListaFuncoes", &d::ListaFuncoes::StaticClass, "TMacros_Funcoes"},
    {"DBDispositivos_Intf", "ListaSTR_BD", &d::ListaSTR_BD::StaticClass, "STR_BD"},
    {"DBDispositivos_Intf", "ListaLocalizacaoAVLS", &d::ListaLocalizacaoAVLS::StaticClass, "TLocalizacaoAVLS"},
    {"DBDispositivos_Intf", "ListaComandosEnviados", &d::ListaComandosEnviados::StaticClass, "TComandosEnviados"},
    {"DBDispositivos_Intf", "ListaParametrosRetorno", &d::ListaParametrosRetorno::StaticClass, "text"},
    {"DBDispositivos_Intf", "ListaMacros_Mascara", &d::ListaMacros_Mascara::StaticClass, "TMacros_Mascara"},
    {"DBDispositivos_Intf", "ListaEventosRecebidos", &d::ListaEventosRecebidos::StaticClass, "TEventosRecebidos"},
    {"DBDispositivos_Intf", "ListaPeriodicosRecebidos", &d::ListaPeriodicosRecebidos::StaticClass, "TPeriodicosRecebidos"},
    {"DBDispositivos_Intf", "ListaHistoricoRastreamento", &d::ListaHistoricoRastreamento::StaticClass, "THistoricoRastreamento"},
    {"DBDispositivos_Intf", "ListaEnvioComandos", &d::ListaEnvioComandos::StaticClass, "TEnvioComandos"},
    {"DBDispositivos_Intf", "ListaEstatistico", &d::ListaEstatistico::StaticClass, "TEstatistico"},
    {"DBDispositivos_Intf", "ListaMacros_Sequencial", &d::ListaMacros_Sequencial::StaticClass, "TMacros_Sequencial"},
    {"DBDispositivos_Intf", "Lista_Inf_Dinamicas", &d::Lista_Inf_Dinamicas::StaticClass, "text"},
    {"DBDispositivos_Intf", "Lista_AlarmesV2", &d::Lista_AlarmesV2::StaticClass, "TAlarmesV2"},
    {"DBDispositivos_Intf", "ListaEventosRecebidosV2", &d::ListaEventosRecebidosV2::StaticClass, "TEventosRecebidosV2"},
    {"DBDispositivos_Intf", "ListaVeiculoBaixaHistorico", &d::ListaVeiculoBaixaHistorico::StaticClass, "TVeiculoBaixaHistorico"},
    {"DBDispositivos_Intf", "ListaBaixaMacros", &d::ListaBaixaMacros::StaticClass, "TBaixaMacros"},
    {"DBDispositivos_Intf", "ListaDadosMacros", &d::ListaDadosMacros::StaticClass, "TDadosMacros"},
    {"DBDispositivos_Intf", "ListaVeiculoFusoHorario", &d::ListaVeiculoFusoHorario::StaticClass, "TVeiculoFusoHorario"},
    {"DBDispositivos_Intf", "ListaSensoresTemperaturaHistorico", &d::ListaSensoresTemperaturaHistorico::StaticClass, "TSensorTemperaturaHistorico"},
    {"DBDispositivos_Intf", "ListaRFID", &d::ListaRFID::StaticClass, "text"},
    {"DBDispositivos_Intf", "ListaAlarmesEventosParam", &d::ListaAlarmesEventosParam::StaticClass, "TAlarmesEventosParametros"},
    {"DBDispositivos_Intf", "ListaAlarmesEventos", &d::ListaAlarmesEventos::StaticClass, "TAlarmesEventos"},
    {"DBDispositivos_Intf", "ListaAlarmesTiposDispositivos", &d::ListaAlarmesTiposDispositivos::StaticClass, "TAlarmesTipoDispositivos"},
    {"DBDispositivos_Intf", "ListaAlarmesTecnologia", &d::ListaAlarmesTecnologia::StaticClass, "TAlarmesTecnologia"},
    {"DBDispositivos_Intf", "ListaVeiculoCRCDispositivo", &d::ListaVeiculoCRCDispositivo::StaticClass, "TVeiculoCRCDispositivo"},
    {"DBDispositivos_Intf", "ListaVeiculoCRC", &d::ListaVeiculoCRC::StaticClass, "TVeiculoCRC"},
    {"DBDispositivos_Intf", "ListaMacros_Veiculo", &d::ListaMacros_Veiculo::StaticClass, "TMacros_Veiculo"},
    {"DBDispositivos_Intf", "ListaParametrosQuery", &d::ListaParametrosQuery::StaticClass, "TParametrosQuery"},
    {"DBDispositivos_Intf", "ListaString", &d::ListaString::StaticClass, "text"},
    {"DBDispositivos_Intf", "ListaVariant", &d::ListaVariant::StaticClass, "Variant"},
    {"DBDispositivos_Intf", "ListaResultadoQuery", &d::ListaResultadoQuery::StaticClass, "TResultadoQuery"},
    {"DBDispositivos_Intf", "ListaAPCEventosInfo", &d::ListaAPCEventosInfo::StaticClass, "TAPCEventosInfo"},
    {"DBDispositivos_Intf", "ListaAPCEventos", &d::ListaAPCEventos::StaticClass, "TAPCEventos"},
    {"DBDispositivos_Intf", "ListaPontosLatLon", &d::ListaPontosLatLon::StaticClass, "TPontoLatLon"},
    {"DBDispositivos_Intf", "ListaEmpresasFusoHorario", &d::ListaEmpresasFusoHorario::StaticClass, "TEmpresaFusoHorario"},
    {"DBDispositivos_Intf", "ListaFusos", &d::ListaFusos::StaticClass, "TFusos"},
    {"ServidorTunel_Intf", "ListaAVLConectado", &d::ListaAVLConectado::StaticClass, "text"},
    {"TipoGeoReferenciamento_Intf", "TPontoPeriodico", &d::TPontoPeriodico::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TComandoDispositivo", &d::TComandoDispositivo::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TStatusComando", &d::TStatusComando::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TPontoStatus", &d::TPontoStatus::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TOperacaoFaixas", &d::TOperacaoFaixas::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TFaixaGiro", &d::TFaixaGiro::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TFaixaHorario", &d::TFaixaHorario::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TFaixaVelocidade", &d::TFaixaVelocidade::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TNovoEstatistico", &d::TNovoEstatistico::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TNotificacaoColetor", &d::TNotificacaoColetor::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TVeiculosAtualizarCG", &d::TVeiculosAtualizarCG::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "TItemReplicacao", &d::TItemReplicacao::StaticClass, ""},
    {"TipoGeoReferenciamento_Intf", "ListaPontoPeriodico", &d::ListaPontoPeriodico::StaticClass, "TPontoPeriodico"},
    {"TipoGeoReferenciamento_Intf", "ListaComandoDispositivo", &d::ListaComandoDispositivo::StaticClass, "TComandoDispositivo"},
    {"TipoGeoReferenciamento_Intf", "ListaStatusComando", &d::ListaStatusComando::StaticClass, "TStatusComando"},
    {"TipoGeoReferenciamento_Intf", "ListaPontosStatus", &d::ListaPontosStatus::StaticClass, "TPontoStatus"},
    {"TipoGeoReferenciamento_Intf", "ListaFaixaGiro", &d::ListaFaixaGiro::StaticClass, "TFaixaGiro"},
    {"TipoGeoReferenciamento_Intf", "ListaFaixaHorario", &d::ListaFaixaHorario::StaticClass, "TFaixaHorario"},
    {"TipoGeoReferenciamento_Intf", "ListaFaixaVelocidade", &d::ListaFaixaVelocidade::StaticClass, "TFaixaVelocidade"},
    {"TipoGeoReferenciamento_Intf", "ListaOperacoesFaixa", &d::ListaOperacoesFaixa::StaticClass, "TOperacaoFaixas"},
    {"TipoGeoReferenciamento_Intf", "ListaNovoEstatistico", &d::ListaNovoEstatistico::StaticClass, "TNovoEstatistico"},
    {"TipoGeoReferenciamento_Intf", "ListaNotificacaoColetor", &d::ListaNotificacaoColetor::StaticClass, "TNotificacaoColetor"},
    {"TipoGeoReferenciamento_Intf", "ListaVeiculosAtualizarCG", &d::ListaVeiculosAtualizarCG::StaticClass, "TVeiculosAtualizarCG"},
    {"TipoGeoReferenciamento_Intf", "ListaItemReplicacao", &d::ListaItemReplicacao::StaticClass, "TItemReplicacao"},
  };
  return rows;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char may hold.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}
// A name such as STR_BD comes back unchanged, so for that row this spelling repeats the original;
// the lower and swapped spellings still differ.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}
// Flips each letter on its own, giving a mixed spelling that neither Lower nor Upper yields:
// "TMobile" becomes "tmOBILE". Characters without case, such as the underscore, pass through
// toupper unchanged.
std::string SwapCase(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    const auto u = static_cast<unsigned char>(ch);
    ch = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
  }
  return out;
}

// Each unit on its own registers its stated numbers of records and lists,
// exactly its rows of the table above in their order, and removes them
// again; only DBDispositivos_Intf registers an event sink.
TEST(DeviceUnitsTest, EachUnitRegistersItsStatedClassesAndRemovesThem) {
  // The expected counts are written out by hand and not derived from AllClasses, so a class
  // missing from both the contract and the table still shows up as a wrong count.
  const struct {
    std::string_view unit;
    // Plain function pointers, so the loop can run the same steps for the four units without the
    // fixture's RegisterContract.
    void (*registerUnit)();
    void (*unregisterUnit)();
    int records;
    int lists;
    bool eventSink;
  } units[] = {
      {"Mobile_Intf", &d::Mobile_Intf::Register, &d::Mobile_Intf::Unregister, 2, 2, false},
      {"DBDispositivos_Intf", &d::DBDispositivos_Intf::Register, &d::DBDispositivos_Intf::Unregister, 50, 48, true},
      {"ServidorTunel_Intf", &d::ServidorTunel_Intf::Register, &d::ServidorTunel_Intf::Unregister, 0, 1, false},
      {"TipoGeoReferenciamento_Intf", &d::TipoGeoReferenciamento_Intf::Register,
       &d::TipoGeoReferenciamento_Intf::Unregister, 12, 12, false},
  };
  // Stops the test on a mismatch, because the loop uses one index for both this array and
  // kContractUnits.
  ASSERT_EQ(std::size(units), d::kContractUnits.size());
  int total = 0;
  // Registers, inspects and removes one unit per pass, so a unit is looked at without the classes
  // of the others.
  for (std::size_t u = 0; u < std::size(units); ++u) {
    const auto& unit = units[u];
    SCOPED_TRACE(std::string(unit.unit));
    // Ties the position of a unit here to its position in kContractUnits, so a reordering of the
    // units is noticed.
    EXPECT_EQ(d::kContractUnits[u], unit.unit);
    // Holds its own copy of the list of registered classes. Classes from elsewhere may already be
    // in it, so the checks below are made relative to this snapshot and not to an empty registry.
    const std::vector<const c::ClassInfo*> before = c::RegisteredROClasses();
    unit.registerUnit();
    const std::vector<const c::ClassInfo*> after = c::RegisteredROClasses();
    // Has to come before the comparison below: std::equal with three iterators reads as many
    // entries from the second range as the first one has.
    ASSERT_GE(after.size(), before.size());
    // Registration may only append. The old entries must still stand at the front in their old
    // order, or the tail taken next would not be the unit's own classes.
    ASSERT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    // What follows the old entries is what this unit added. For Mobile_Intf that is four classes:
    // two records, then two lists.
    const std::vector<const c::ClassInfo*> added(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                                 after.end());
    int records = 0;
    int lists = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment lands on
    // lists or records.
    for (const c::ClassInfo* cls : added) (cls->IsList() ? lists : records)++;
    EXPECT_EQ(records, unit.records);
    EXPECT_EQ(lists, unit.lists);
    // Gathers the table rows of this unit in table order; the comparison with the added classes
    // then covers membership, order and duplicates at once.
    std::vector<const c::ClassInfo*> rows;
    for (const ClassRow& row : AllClasses())
      if (row.unit == unit.unit) rows.push_back(&row.cls());
    // Compares pointers, so it holds only if the registry keeps the very class objects that the
    // StaticClass functions return. EXPECT_TRUE is used on the result, so a failure prints no
    // lists.
    EXPECT_TRUE(added == rows);
    // Compares two booleans, so the check works both ways: the sink must be present for
    // DBDispositivos_Intf and absent while one of the other units is registered.
    EXPECT_EQ(c::FindEventInvokerClass("EventoServidores") != nullptr, unit.eventSink);
    EXPECT_EQ(c::FindEventWriterClass("{AB30E4AE-1F3B-47F3-B11F-157077BF7FBF}") != nullptr, unit.eventSink);

    // Removal belongs inside the loop: the next pass takes its snapshot afresh and expects no
    // event sink left over from this one.
    unit.unregisterUnit();
    // The whole registry must equal the snapshot, order included, so a unit that removed too much
    // or too little is caught.
    EXPECT_TRUE(c::RegisteredROClasses() == before);
    // Expected for the four units alike, whether or not they registered a sink. This is also why
    // the test cannot run with the contract already registered.
    EXPECT_EQ(c::FindEventInvokerClass("EventoServidores"), nullptr);
    EXPECT_EQ(c::FindEventWriterClass("{AB30E4AE-1F3B-47F3-B11F-157077BF7FBF}"), nullptr);
    // Adds up what was found in the registry, not the expected counts from the array.
    total += records + lists;
  }
  // The units give 4 + 98 + 1 + 24 = 127. The same sum is then held against the contract's own
  // constant and the number of table rows, so neither can drift alone.
  EXPECT_EQ(total, 127);
  EXPECT_EQ(total, d::kContractClassCount);
  EXPECT_EQ(static_cast<int>(AllClasses().size()), total);
}

// Relies on the fixture having registered the contract. Lookup has to return the same object as
// the class's own getter, so two classes sharing a name apart from letter case would fail here.
TEST_F(DeviceContractTest, EveryClassIsFoundByItsNameInAnyLetterCase) {
  for (const ClassRow& row : AllClasses()) {
    const c::ClassInfo& expected = row.cls();
    // The exact spelling is checked on the class itself, because the lookups below ignore case and
    // would not reveal a wrongly cased name.
    EXPECT_EQ(expected.Name(), row.name);
    EXPECT_EQ(expected.Origin(), c::ClassOrigin::Contract) << row.name;
    // Four spellings per class: as declared, lower, upper and swapped. For "TGMT" the swapped and
    // lower forms coincide, which merely repeats a lookup.
    for (const std::string& spelling :
         {std::string(row.name), Lower(row.name), Upper(row.name), SwapCase(row.name)}) {
      // Compares addresses; on failure the message shows the spelling that went wrong, not just
      // the class.
      EXPECT_EQ(c::FindROClass(spelling), &expected) << spelling;
    }
  }
}

// Unlike the per-unit test, this one looks at the whole contract registered in one go, so it also
// fixes the order of the units relative to each other.
TEST_F(DeviceContractTest, ClassesAreRegisteredUnitByUnitInDeclarationOrder) {
  std::vector<const c::ClassInfo*> expected;
  for (const ClassRow& row : AllClasses()) expected.push_back(&row.cls());
  std::vector<const c::ClassInfo*> registered;
  // Keeps only classes that the table knows, in registry order, so classes registered from
  // elsewhere do not shift the positions compared below.
  for (const c::ClassInfo* cls : c::RegisteredROClasses()) {
    if (std::find(expected.begin(), expected.end(), cls) != expected.end()) registered.push_back(cls);
  }
  // Catches a class that is absent or registered twice, and guards the loop, which reads both
  // vectors by the same index.
  ASSERT_EQ(registered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The message names both classes, since the pointers alone would tell the reader nothing.
    EXPECT_EQ(registered[i], expected[i]) << "position " << i << ": " << registered[i]->Name() << " instead of "
                                          << expected[i]->Name();
  }
}

// Walks the table and checks that the runtime description of a list agrees with its element
// column; records only have to say that they are not lists.
TEST_F(DeviceContractTest, ListsHaveTheirElementTypes) {
  for (const ClassRow& row : AllClasses()) {
    const c::ClassInfo& cls = row.cls();
    // Asserted for records too, before they are skipped, so a record that claims to be a list
    // fails here.
    ASSERT_EQ(cls.IsList(), !row.element.empty()) << row.name;
    if (!cls.IsList()) continue;
    const c::TROItemType* item = cls.ItemType();
    // Must stop the test on null, because the checks below read through this pointer.
    ASSERT_NE(item, nullptr) << row.name;
    // Only Variant lists expect 16; integers, text and records share 4. The size therefore cannot
    // tell those three apart, which is left to the kind checked next.
    EXPECT_EQ(cls.ItemSize(), row.element == "Variant" ? 16 : 4) << row.name;
    if (row.element == "Integer" || row.element == "text" || row.element == "Variant") {
      // Reached only for the three element names tested just above, so the final branch can stand
      // for "Variant" without a further comparison.
      const c::ItemKind kind = row.element == "Integer" ? c::ItemKind::Integer
                               : row.element == "text"  ? c::ItemKind::Text
                                                        : c::ItemKind::Variant;
      EXPECT_EQ(item->kind, kind) << row.name;
      // Elements that are not records have no class of their own, so the item class must be null.
      EXPECT_EQ(cls.ItemClass(), nullptr) << row.name;
    } else {
      // An element name outside the three simple ones is taken as a record class name;
      // ListaMobile, for instance, must report the record TMobile.
      EXPECT_EQ(item->kind, c::ItemKind::Record) << row.name;
      EXPECT_EQ(item->name, row.element) << row.name;
      // The element class must be the registered object itself, not merely one with the same name.
      EXPECT_EQ(cls.ItemClass(), c::FindROClass(row.element)) << row.name;
      // Without this the comparison above would also hold if both the list's item class and the
      // lookup were null.
      EXPECT_NE(cls.ItemClass(), nullptr) << row.name;
    }
  }
}

// The sink is kept apart from the ordinary classes: a plain class lookup finds nothing, the
// invoker is found by the sink's name and the writer by its identifier in braces.
TEST_F(DeviceContractTest, EventSinkIsRegisteredOnlyWithTheEventRegistries) {
  EXPECT_EQ(c::FindROClass("EventoServidores"), nullptr);
  EXPECT_EQ(c::FindEventInvokerClass("EventoServidores"), &d::TEventoServidores_Invoker::StaticClass());
  EXPECT_EQ(c::FindEventWriterClass("{AB30E4AE-1F3B-47F3-B11F-157077BF7FBF}"),
            &d::TEventoServidores_Writer::StaticClass());
}

TEST_F(DeviceContractTest, NotificationStatusIsAnEnumerationStartingAtReady) {
  // The field is reached through the class's field table and not through a typed accessor, so the
  // test sees the same description that generic code would.
  const c::FieldInfo* status = d::TNotificacaoColetor::StaticClass().FindField("Status");
  // These three assertions go from the outside in, since each later line reads through what the
  // earlier ones established.
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->kind, c::FieldKind::Enumeration);
  ASSERT_NE(status->enumInfo, nullptr);
  EXPECT_EQ(status->enumInfo->name, "StatusNotificacao");
  // Copied into a vector of views so that it can be compared whole, which fixes the number of
  // values and their order as well as their names.
  const std::vector<std::string_view> values(status->enumInfo->values.begin(), status->enumInfo->values.end());
  EXPECT_EQ(values, (std::vector<std::string_view>{"StatusNotificacao_Pronto", "StatusNotificacao_AguardandoHistorico",
                                                   "StatusNotificacao_Informado"}));
  // A freshly made object must report ordinal 0, which is the first name in the list above,
  // StatusNotificacao_Pronto. Putting another value first would change what an untouched
  // notification means.
  d::TNotificacaoColetor notification;
  EXPECT_EQ(status->GetOrdinal(notification), 0);
}

// Assign between classes that are not the same class (nor derived) is
// refused, even where both sides hold the same element type or fields.
struct AssignRefusal {
  // Stays a name until the test body runs: parameters are made before SetUp, when the fixture has
  // not yet registered the contract.
  std::string_view source;  // empty: no source
  // Looked up in the registry by the test, so it has to be a registered class name.
  std::string_view target;
  // The full text, compared exactly; for a missing source it says "nil" in place of the class
  // name.
  std::string_view message;
};

// Taking DeviceContractTest as a base brings its SetUp along, so both names of a pair can be
// resolved when the body runs.
class DeviceAssignRefusalTest : public DeviceContractTest, public testing::WithParamInterface<AssignRefusal> {};

// Creates both objects from their class names alone, so lists and records go through the same
// steps, and then expects Assign to throw without having touched the target.
TEST_P(DeviceAssignRefusalTest, RaisesConvertErrorAndKeepsTheTarget) {
  const AssignRefusal& param = GetParam();
  const c::ClassInfo* targetClass = c::FindROClass(param.target);
  ASSERT_NE(targetClass, nullptr);
  auto target = targetClass->Create();
  // Left null when the parameter names no source; the null pointer then goes to Assign, which must
  // refuse it with the same kind of error.
  std::unique_ptr<c::TROComplexType> source;
  if (!param.source.empty()) {
    const c::ClassInfo* sourceClass = c::FindROClass(param.source);
    ASSERT_NE(sourceClass, nullptr);
    source = sourceClass->Create();
  }
  // Null when the target is a record, as with TFusos; the count is then neither prepared nor
  // checked.
  auto* targetList = dynamic_cast<c::TROArray*>(target.get());
  // One element makes damage visible: the sources are new, unfilled lists, so an Assign that
  // cleared or copied first would change the count from 1.
  if (targetList != nullptr) targetList->Resize(1);
  // An exception of another type is not caught here and fails the test through the framework; the
  // line after Assign is reached only if nothing was thrown.
  try {
    target->Assign(source.get());
    ADD_FAILURE() << "no error";
  } catch (const norvex::EConvertError& e) {
    EXPECT_EQ(e.Message(), param.message);
  }
  // Read after the exception has been handled, so it shows the state in which the failed Assign
  // left the target.
  if (targetList != nullptr) {
    EXPECT_EQ(targetList->GetCount(), 1);
  }
}

// The pairs cover two text lists, a missing source, two integer lists, lists of different records,
// and two record classes. Equal element types are therefore shown not to be enough for an
// assignment.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DeviceAssignRefusalTest,
    testing::Values(
        AssignRefusal{"ListaDispositivos", "Lista_Inf_Dinamicas",
                      "Cannot assign a ListaDispositivos to a Lista_Inf_Dinamicas"},
        AssignRefusal{"", "Lista_Inf_Dinamicas", "Cannot assign a nil to a Lista_Inf_Dinamicas"},
        AssignRefusal{"ListaDispositivos", "ListaString", "Cannot assign a ListaDispositivos to a ListaString"},
        AssignRefusal{"PendeciasDeEnvioPV", "ListaEventosBaixaHistorico",
                      "Cannot assign a PendeciasDeEnvioPV to a ListaEventosBaixaHistorico"},
        AssignRefusal{"ListaFaixaGiro", "ListaFaixaVelocidade",
                      "Cannot assign a ListaFaixaGiro to a ListaFaixaVelocidade"},
        AssignRefusal{"TGMT", "TFusos", "Cannot assign a TGMT to a TFusos"}),
    [](const testing::TestParamInfo<AssignRefusal>& info) {
      // Test names may hold only letters, digits and underscores and must be unique. An empty
      // source is spelled "nil", giving "nil_to_Lista_Inf_Dinamicas".
      const std::string source = info.param.source.empty() ? "nil" : std::string(info.param.source);
      return source + "_to_" + std::string(info.param.target);
    });

// A time-zone data set: two vehicle rules, one company with two zones.
std::unique_ptr<d::TGMT> MakeTimeZoneSet() {
  // The values are formulas of the loop indexes, so an element that is swapped, repeated or left
  // out shows up. ExpectTimeZoneSet repeats the same formulas; a change to one of the two
  // functions has to be made in the other.
  auto gmt = d::TGMT::Create();
  for (int i = 0; i < 2; ++i) {
    // Add appends a new record and returns it, so the rule is filled in place inside the list and
    // needs no separate insertion.
    d::TVeiculoFusoHorario* rule = gmt->GetListaVeiculos()->Add();
    rule->SetCodigoEmpresa(7);
    rule->SetFusoHorarioOficial(-3 - i);
    rule->SetFusoHorarioVerao(-2 - i);
    // Quarters and halves are exact in binary floating point, which lets the check compare these
    // doubles with plain equality.
    rule->SetHorarioVeraoInicioAVL(45000.25 + i);
    rule->SetHorarioVeraoFimAVL(45100.5 + i);
    rule->SetNumeroSerie("AVL" + std::to_string(i));
    // Only the second rule is set to true, so the copy has to carry both states of the flag.
    rule->SetUsarGMTOperacao(i == 1);
  }
  d::TEmpresaFusoHorario* company = gmt->GetListaEmpresas()->Add();
  company->SetCodigo(7);
  company->SetFusoDefault(-3);
  for (int z = 0; z < 2; ++z) {
    d::TFusos* zone = company->GetFusos()->Add();
    zone->SetDataHoraInicio(44000.0 + z);
    zone->SetDataHoraFim(46000.0 + z);
    zone->SetFuso(-4 + z);
    // Points sit four levels down: set, company, zone, point. Zone 1, point 2 gets latitude
    // -23000000 + 1000 + 2 = -22998998 and longitude -46001002.
    for (int p = 0; p < 3; ++p) {
      d::TPontoLatLon* point = zone->GetListaPontos()->Add();
      point->SetLatitude(-23000000 + 1000 * z + p);
      point->SetLongitude(-46000000 - 1000 * z - p);
    }
  }
  return gmt;
}

// Uses only const access. An ASSERT in here ends this function but not the calling test, which
// carries on with its next line after a failure.
void ExpectTimeZoneSet(const d::TGMT& gmt) {
  const d::ListaVeiculoFusoHorario& rules = *gmt.GetListaVeiculos();
  // The count is settled before the elements are read, so a short list ends the check instead of
  // being indexed past its end.
  ASSERT_EQ(rules.GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const d::TVeiculoFusoHorario& rule = *rules.GetItems(i);
    // Shows that the copied elements have the record's own class, not just matching values.
    EXPECT_EQ(rule.ClassName(), "TVeiculoFusoHorario");
    EXPECT_EQ(rule.CodigoEmpresa(), 7);
    EXPECT_EQ(rule.FusoHorarioOficial(), -3 - i);
    EXPECT_EQ(rule.FusoHorarioVerao(), -2 - i);
    EXPECT_EQ(rule.HorarioVeraoInicioAVL(), 45000.25 + i);
    EXPECT_EQ(rule.HorarioVeraoFimAVL(), 45100.5 + i);
    EXPECT_EQ(rule.NumeroSerie(), "AVL" + std::to_string(i));
    EXPECT_EQ(rule.UsarGMTOperacao(), i == 1);
  }
  const d::ListaEmpresasFusoHorario& companies = *gmt.GetListaEmpresas();
  ASSERT_EQ(companies.GetCount(), 1);
  const d::TEmpresaFusoHorario& company = *companies.GetItems(0);
  EXPECT_EQ(company.Codigo(), 7);
  EXPECT_EQ(company.FusoDefault(), -3);
  // Lists are counted anew at each level, since the loops below index with fixed bounds.
  ASSERT_EQ(company.GetFusos()->GetCount(), 2);
  for (int z = 0; z < 2; ++z) {
    const d::TFusos& zone = *company.GetFusos()->GetItems(z);
    EXPECT_EQ(zone.ClassName(), "TFusos");
    EXPECT_EQ(zone.DataHoraInicio(), 44000.0 + z);
    EXPECT_EQ(zone.DataHoraFim(), 46000.0 + z);
    EXPECT_EQ(zone.Fuso(), -4 + z);
    ASSERT_EQ(zone.GetListaPontos()->GetCount(), 3);
    for (int p = 0; p < 3; ++p) {
      const d::TPontoLatLon& point = *zone.GetListaPontos()->GetItems(p);
      EXPECT_EQ(point.Latitude(), -23000000 + 1000 * z + p);
      EXPECT_EQ(point.Longitude(), -46000000 - 1000 * z - p);
    }
  }
}

// Checks a deep copy in three ways: equal values, different addresses, and values that survive
// changes to the source and its destruction.
TEST_F(DeviceContractTest, TimeZoneSetCopiesDeeply) {
  auto source = MakeTimeZoneSet();
  d::TGMT target;
  target.Assign(source.get());
  ExpectTimeZoneSet(target);

  // Addresses are compared at the top list, at one of its elements and at the deepest point. Equal
  // values alone would not reveal an object shared by both sets.
  EXPECT_NE(target.GetListaVeiculos(), source->GetListaVeiculos());
  EXPECT_NE(target.GetListaVeiculos()->GetItems(0), source->GetListaVeiculos()->GetItems(0));
  EXPECT_NE(target.GetListaEmpresas()->GetItems(0)->GetFusos()->GetItems(1)->GetListaPontos()->GetItems(2),
            source->GetListaEmpresas()->GetItems(0)->GetFusos()->GetItems(1)->GetListaPontos()->GetItems(2));

  // Changing and then freeing the source leaves the copy as it was.
  source->GetListaVeiculos()->GetItems(0)->SetNumeroSerie("changed");
  // The changes hit different places: a text in the first list, a number at the deepest level, a
  // zone removed and a rule added. A shared object or list would show as a wrong value or count.
  source->GetListaEmpresas()->GetItems(0)->GetFusos()->GetItems(0)->GetListaPontos()->GetItems(0)->SetLatitude(1);
  source->GetListaEmpresas()->GetItems(0)->GetFusos()->Delete(1);
  source->GetListaVeiculos()->Add();
  // Frees the source while the copy lives on; the check that follows reads the whole copy again,
  // so anything still pointing into the source would be a use after free.
  source.reset();
  ExpectTimeZoneSet(target);
}

// Nothing is assigned before reading: the getters themselves must supply the nested objects, empty
// or zero.
TEST_F(DeviceContractTest, StatisticsNestedObjectsComeIntoBeingOnFirstRead) {
  d::TEstatisticoAVLS statistics;
  d::ListaEventosEstatisticos* events = statistics.GetEventos();
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->ClassName(), "ListaEventosEstatisticos");
  EXPECT_EQ(events->GetCount(), 0);
  // The second read must return the same object; a getter that made a new one each time would lose
  // whatever was added through the first pointer.
  EXPECT_EQ(statistics.GetEventos(), events);

  // Held through their common base, so the three different record types can go through one loop.
  const c::TROComplexType* bands[] = {statistics.GetTempoFaixaGiro(), statistics.GetTempoFaixaVelocidade(),
                                      statistics.GetTempoPedalAcelerador()};
  for (const c::TROComplexType* band : bands) {
    ASSERT_NE(band, nullptr);
    // Goes through the class's field table instead of naming the accessors, so fields added later
    // are covered too. They are read as integers, so a field of another kind would need its own
    // check.
    for (const c::FieldInfo* field : band->GetClass().Fields()) {
      EXPECT_EQ(field->GetInteger(*band), 0) << band->ClassName() << "." << field->name;
    }
  }
}

TEST_F(DeviceContractTest, StatisticsCopyHoldsNewEventRecords) {
  auto source = d::TEstatisticoAVLS::Create();
  for (int i = 0; i < 3; ++i) {
    // Three separate number ranges (10, 20 and 30 upwards) keep the fields apart: a copy that
    // mixed up two of them could not match.
    d::TEstatisticoAVLS_Eventos* event = source->GetEventos()->Add();
    event->SetIdentificador(10 + i);
    event->SetQuantidade(20 + i);
    event->SetTempo(30 + i);
  }
  // Sets a value in a single nested record as well, so the copy is tested beyond the event list.
  source->GetTempoFaixaVelocidade()->SetTempoFaixaVelocidade6(66);
  d::TEstatisticoAVLS target;
  target.Assign(source.get());
  ASSERT_EQ(target.GetEventos()->GetCount(), 3);
  // Has to run before the source is freed, because it reads the source's elements to compare their
  // addresses.
  for (int i = 0; i < 3; ++i) EXPECT_NE(target.GetEventos()->GetItems(i), source->GetEventos()->GetItems(i));
  source.reset();

  // The source is gone by now, so these values can only come from records that the copy owns.
  for (int i = 0; i < 3; ++i) {
    const d::TEstatisticoAVLS_Eventos* event = target.GetEventos()->GetItems(i);
    EXPECT_EQ(event->ClassName(), "TEstatisticoAVLS_Eventos");
    EXPECT_EQ(event->Identificador(), 10 + i);
    EXPECT_EQ(event->Quantidade(), 20 + i);
    EXPECT_EQ(event->Tempo(), 30 + i);
  }
  EXPECT_EQ(target.GetTempoFaixaVelocidade()->TempoFaixaVelocidade6(), 66);
}

// Field entries nest through their own list: raiz holds filho (holding neto1
// and neto2) and irmao.
std::unique_ptr<d::TMacros_Campos> MakeFieldTree() {
  // The finished tree is written by DescribeFieldTree as raiz(filho(neto1(),neto2()),irmao()). The
  // root owns the whole of it through its nested lists, so returning the root hands over
  // everything.
  auto raiz = d::TMacros_Campos::Create();
  raiz->SetValor("raiz");
  d::TMacros_Campos* filho = raiz->GetLista_Campos()->Add();
  filho->SetValor("filho");
  // Add returns the new entry, so its value can be set in the same expression.
  filho->GetLista_Campos()->Add()->SetValor("neto1");
  filho->GetLista_Campos()->Add()->SetValor("neto2");
  raiz->GetLista_Campos()->Add()->SetValor("irmao");
  return raiz;
}

// Writes an entry as its value followed by its children in brackets, depth first, calling itself
// for each child. An entry without children ends the recursion and gives "neto1()". One string
// thus shows both the values and the shape of the tree.
std::string DescribeFieldTree(const d::TMacros_Campos& campo) {
  std::string out = campo.Valor() + "(";
  const d::ListaCampos& lista = *campo.GetLista_Campos();
  for (int i = 0; i < lista.GetCount(); ++i) out += (i > 0 ? "," : "") + DescribeFieldTree(*lista.GetItems(i));
  return out + ")";
}

// Assign from an object that the target owns, or that owns the target: the
// copy is whole before the target's old content goes (the sanitizer run
// shows a use after free otherwise).
TEST_F(DeviceContractTest, AssignFromAnObjectTheTargetOwnsOrThatOwnsTheTarget) {
  const struct {
    const char* name;
    // Works on the tree it is handed, so source and target are always parts of the same object,
    // which is the point of these cases.
    std::function<void(d::TMacros_Campos& raiz)> assign;
    const char* expected;
  } cases[] = {
      {"record from its own element",
       [](d::TMacros_Campos& raiz) { raiz.Assign(raiz.GetLista_Campos()->GetItems(0)); }, "filho(neto1(),neto2())"},
      {"record from an element of its element",
       [](d::TMacros_Campos& raiz) { raiz.Assign(raiz.GetLista_Campos()->GetItems(0)->GetLista_Campos()->GetItems(1)); },
       "neto2()"},
      {"list from the list of its own element",
       [](d::TMacros_Campos& raiz) {
         // Only the list is assigned, not the record, so the root keeps its value and takes over
         // the two grandchildren: raiz(neto1(),neto2()).
         raiz.GetLista_Campos()->Assign(raiz.GetLista_Campos()->GetItems(0)->GetLista_Campos());
       },
       "raiz(neto1(),neto2())"},
      {"list from the empty list of its last element",
       [](d::TMacros_Campos& raiz) {
         // Element 1 is irmao, whose list is empty, so the root ends up without children. The
         // source list belongs to an element that this very assignment removes.
         raiz.GetLista_Campos()->Assign(raiz.GetLista_Campos()->GetItems(1)->GetLista_Campos());
       },
       "raiz()"},
      {"element from the record that holds it",
       [](d::TMacros_Campos& raiz) { raiz.GetLista_Campos()->GetItems(0)->Assign(&raiz); },
       "raiz(raiz(filho(neto1(),neto2()),irmao()),irmao())"},
  };
  for (const auto& c : cases) {
    // A new tree for each case, because the assignment rearranges it. In the last case filho
    // becomes a copy of the whole tree as it stood before, so the result is nested once and does
    // not contain itself.
    auto raiz = MakeFieldTree();
    c.assign(*raiz);
    EXPECT_EQ(DescribeFieldTree(*raiz), c.expected) << c.name;
  }
}

// The ignore list is searched by serial number.
struct SerialSearch {
  // Index of the first element looked at; the element at this index takes part in the search.
  int start;
  // Passed straight to GetIndex: either kGetIndexAsText or 0.
  int options;
  // Index in the whole list, not counted from start, or -1 when nothing matches.
  int expected;
};

class DeviceIgnoreListSearchTest : public DeviceContractTest, public testing::WithParamInterface<SerialSearch> {};

TEST_P(DeviceIgnoreListSearchTest, FindsBySerialNumber) {
  // Two serials that differ only in letter case, the wrong one first. A search that ignored case
  // would stop at index 0, while "ABC123" stands at index 1.
  d::ListaVeiculoCRC list;
  list.Add()->SetNumeroSerie("abc123");
  list.Add()->SetNumeroSerie("ABC123");
  const SerialSearch& param = GetParam();
  EXPECT_EQ(list.GetIndex("NumeroSerie", norvex::Variant("ABC123"), param.start, param.options), param.expected);
}

// Starting at 0 skips "abc123" and gives 1; starting at 1 gives 1 as well, as the start is
// included; starting at 2, one past the end, gives -1 and no error. The last row expects the same
// hit without the text option.
INSTANTIATE_TEST_SUITE_P(Searches, DeviceIgnoreListSearchTest,
                         testing::Values(SerialSearch{0, c::kGetIndexAsText, 1}, SerialSearch{1, c::kGetIndexAsText, 1},
                                         SerialSearch{2, c::kGetIndexAsText, -1}, SerialSearch{0, 0, 1}),
                         [](const testing::TestParamInfo<SerialSearch>& info) {
                           // Builds names such as "From0_Options0". A minus sign is not allowed in
                           // a test name, so a negative start cannot simply be added as a row
                           // here.
                           return "From" + std::to_string(info.param.start) + "_Options" +
                                  std::to_string(info.param.options);
                         });

// The two ends are treated differently: a start past the last element just finds nothing, while a
// negative one raises an error, even though the list holds the serial searched for.
TEST_F(DeviceContractTest, IgnoreListSearchFromANegativeIndexIsOutOfBounds) {
  d::ListaVeiculoCRC list;
  list.Add()->SetNumeroSerie("ABC123");
  try {
    list.GetIndex("NumeroSerie", norvex::Variant("ABC123"), -1, c::kGetIndexAsText);
    ADD_FAILURE() << "no error";
  } catch (const norvex::EROException& e) {
    // The message carries the offending index, so both the text and the number are checked.
    EXPECT_EQ(e.Message(), "Array index out of bounds (-1).");
  }
}

// Lists of text hold their texts by value: the same text stored again
// changes nothing, and a search by field never finds anything.
TEST_F(DeviceContractTest, ListsOfTextHoldTextsByValueAndNeverFindByField) {
  d::ListaDispositivos devices;
  d::ListaAVLConectado connected;
  // Both list classes are handled through their shared text base, so the two have to behave alike.
  c::TROTextArray* lists[] = {&devices, &connected};
  for (c::TROTextArray* list : lists) {
    SCOPED_TRACE(std::string(list->ClassName()));
    list->Add("ABC123");
    list->Add("XYZ789");
    // Stores an equal text from a separate string object; text and count must stay as they were.
    list->SetItems(0, std::string("ABC123"));
    EXPECT_EQ(list->GetItems(0), "ABC123");
    EXPECT_EQ(list->GetCount(), 2);
    // Storage runs ahead of the count: two texts are held while the storage length is 4, so the
    // two numbers must not be taken for each other.
    EXPECT_EQ(list->GetStorageLength(), 4);
    // A change in letter case alone is a real change and must be stored.
    list->SetItems(0, "abc123");
    EXPECT_EQ(list->GetItems(0), "abc123");
    // The first three searches use texts that the list does hold, so -1 comes from the kind of
    // list and not from a missing value. The fourth starts at -1 and still returns -1, where the
    // record list above raises an error.
    const struct {
      const char* field;
      norvex::Variant value;
      int start;
      int options;
    } searches[] = {
        {"NumeroSerie", norvex::Variant("abc123"), 0, c::kGetIndexAsText},
        {"NumeroSerie", norvex::Variant("XYZ789"), 0, 0},
        {"", norvex::Variant("XYZ789"), 1, c::kGetIndexAsText},
        {"Texto", norvex::Variant(), -1, 0},
    };
    for (const auto& search : searches) {
      EXPECT_EQ(list->GetIndex(search.field, search.value, search.start, search.options), -1) << search.field;
    }
  }
}

}  // namespace
