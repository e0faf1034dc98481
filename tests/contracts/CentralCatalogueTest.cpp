// The central contract's operation catalogue, through the descriptions the
// callers send from, against what is said of it apart from its tables: the
// services with their names, identifiers and counts; the order of the main
// service; which operations carry a date-time, which have neither parameter
// nor result, which only a result; the one out value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/central/Contract.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;

// Groups what the tests need to know of one service, so that they can walk through all services in
// one loop instead of naming each caller type.
struct ServiceEntry {
  // Both this and the caller class are held by reference, so an entry copies nothing and relies on
  // the referenced objects living as long as the list does.
  const c::TROServiceDescription& description;
  const c::TROProxyClass& caller;
  // Kept beside the identifier inside the description so that the two can be checked separately
  // against the same expected value.
  std::string_view interfaceId;  // the generated constant
};

// In the order of the callers' registration.
const std::vector<ServiceEntry>& Services() {
  // Built on first use and kept for the rest of the run, which avoids depending on the order in
  // which other files' static objects are set up. The first test matches these rows by index with
  // its own table, so both must keep the same order.
  static const std::vector<ServiceEntry> services = {
      {ct::TServidorDB_Proxy::Description(), ct::TServidorDB_Proxy::StaticClass(), ct::kServidorDB_InterfaceId},
      {ct::TServiceLogin_Proxy::Description(), ct::TServiceLogin_Proxy::StaticClass(), ct::kServiceLogin_InterfaceId},
      {ct::TServidorAlarme_Proxy::Description(), ct::TServidorAlarme_Proxy::StaticClass(),
       ct::kServidorAlarme_InterfaceId},
      {ct::TServidorPlanoViagem_Proxy::Description(), ct::TServidorPlanoViagem_Proxy::StaticClass(),
       ct::kServidorPlanoViagem_InterfaceId},
      {ct::TServidorRelatorio_Proxy::Description(), ct::TServidorRelatorio_Proxy::StaticClass(),
       ct::kServidorRelatorio_InterfaceId},
      {ct::TServiceTecnologias_Proxy::Description(), ct::TServiceTecnologias_Proxy::StaticClass(),
       ct::kServiceTecnologias_InterfaceId},
      {ct::TServidorRoterizador_Proxy::Description(), ct::TServidorRoterizador_Proxy::StaticClass(),
       ct::kServidorRoterizador_InterfaceId},
      {ct::TServidorMapLink_Proxy::Description(), ct::TServidorMapLink_Proxy::StaticClass(),
       ct::kServidorMapLink_InterfaceId},
      {ct::TServicoPelmora_Proxy::Description(), ct::TServicoPelmora_Proxy::StaticClass(),
       ct::kServicoPelmora_InterfaceId},
      {ct::TServidorRelatorio2_Proxy::Description(), ct::TServidorRelatorio2_Proxy::StaticClass(),
       ct::kServidorRelatorio2_InterfaceId},
      {ct::TServicoTrambel_Proxy::Description(), ct::TServicoTrambel_Proxy::StaticClass(),
       ct::kServicoTrambel_InterfaceId},
  };
  return services;
}

// Every operation as "Service.Operation" that `matches`.
template <class Match>
std::set<std::string> OperationsWhere(Match matches) {
  // A set makes the order of services and operations irrelevant to the comparison. The service
  // name is part of the key because some operations, such as MontarRelatorioDisponibilidade, exist
  // in two services.
  std::set<std::string> found;
  for (const ServiceEntry& s : Services())
    for (const c::TROOperationDescription& op : s.description.operations)
      if (matches(op)) found.insert(std::string(s.description.interfaceName) + "." + std::string(op.name));
  return found;
}

// The expected values are literals, independent of the contract's tables, so a slip in a table
// cannot also change what it is compared with.
TEST(CentralCatalogueTest, ElevenServicesWithTheirNamesIdentifiersAndCounts) {
  // The registration table: interface name, caller class, identifier; and
  // each service's number of operations.
  const struct {
    const char* name;
    const char* caller;
    const char* id;
    // Counts the service's own operations. Those of the data-access entry are not part of these
    // descriptions.
    std::size_t operations;
  } expected[] = {
      {"ServidorDB", "TServidorDB_Proxy", "{4F434C13-B33A-4548-AA48-A09661BD59FC}", 100},
      {"ServiceLogin", "TServiceLogin_Proxy", "{A3D86575-C46C-4F45-B98B-A24AEB2E2518}", 9},
      {"ServidorAlarme", "TServidorAlarme_Proxy", "{08335A62-2DA1-4B2C-A2B1-5AE6CC4F96E0}", 20},
      {"ServidorPlanoViagem", "TServidorPlanoViagem_Proxy", "{D1A974EA-90CF-4091-BC08-AF8005CA3106}", 9},
      {"ServidorRelatorio", "TServidorRelatorio_Proxy", "{BE7E3E75-EF59-4909-AD5C-43D273265A09}", 36},
      {"ServiceTecnologias", "TServiceTecnologias_Proxy", "{6BEA81F9-2975-477B-96CC-C1DB5B947921}", 1},
      {"ServidorRoterizador", "TServidorRoterizador_Proxy", "{645C6F0D-46CE-4707-84BB-20F75FB59E8A}", 1},
      {"ServidorMapLink", "TServidorMapLink_Proxy", "{0DA101EB-4FA5-4E7A-AE16-4C1A61C3D05B}", 9},
      {"ServicoPelmora", "TServicoPelmora_Proxy", "{EA67CA61-4F20-4514-9FA7-24E448DDEA4D}", 1},
      {"ServidorRelatorio2", "TServidorRelatorio2_Proxy", "{347271D2-3EA8-48A1-BDC3-E3CD7ACB2525}", 2},
      {"ServicoTrambel", "TServicoTrambel_Proxy", "{1E6F17FE-BDEB-4E00-8601-D31813223EC9}", 1},
  };
  // Has to stop the test on a mismatch, because the loop uses one index for both tables.
  ASSERT_EQ(Services().size(), std::size(expected));
  std::size_t total = 0;
  for (std::size_t i = 0; i < Services().size(); ++i) {
    const ServiceEntry& s = Services()[i];
    EXPECT_EQ(s.description.interfaceName, expected[i].name);
    EXPECT_EQ(s.caller.name, expected[i].caller) << expected[i].name;
    EXPECT_EQ(s.description.interfaceId, expected[i].id) << expected[i].name;
    // The constant and the description could drift apart, as each is a value of its own; comparing
    // both with the literal keeps them equal.
    EXPECT_EQ(s.interfaceId, expected[i].id) << expected[i].name;
    EXPECT_EQ(s.description.libraryName, "ServidorDataBase") << expected[i].name;
    EXPECT_EQ(s.description.operations.size(), expected[i].operations) << expected[i].name;
    total += s.description.operations.size();
  }
  // The sum of the column above: 100 + 9 + 20 + 9 + 36 + 1 + 1 + 9 + 1 + 2 + 1 = 189.
  EXPECT_EQ(total, 189u);
}

// Names in name order: letters folded to upper case, then by character
// code; a name that begins another comes first.
std::string Folded(std::string_view name) {
  std::string folded(name);
  // std::toupper is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast to unsigned char before the call.
  for (char& ch : folded) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return folded;
}

// The order of the table is part of what is checked, so an operation added to the main service
// belongs at its alphabetical place and not at the end.
TEST(CentralCatalogueTest, TheMainServiceIsAlphabeticalUpToItsLastTwo) {
  const auto operations = ct::TServidorDB_Proxy::Description().operations;
  // Stops the test before the fixed indexes up to 99 are used.
  ASSERT_EQ(operations.size(), 100u);
  // Compares neighbours from 0 and 1 up to 96 and 97, the first 98 names. The strict comparison
  // also rules out two names that differ in case alone. The message counts places from one.
  for (std::size_t i = 1; i < 98; ++i)
    EXPECT_LT(Folded(operations[i - 1].name), Folded(operations[i].name)) << "place " << i + 1;
  // The last two stand outside the order: SolicitarLogs comes before AlterarNivelLogs, and after
  // names that would follow it alphabetically.
  EXPECT_EQ(operations[98].name, "SolicitarLogs");
  EXPECT_EQ(operations[99].name, "AlterarNivelLogs");
  // Index 43 is place 44. Compared without folding, the small g would sort after all capital
  // letters; folded to GETCODIGO it falls among the other Get names.
  EXPECT_EQ(operations[43].name, "getCodigoUsuariosGruposControle");
}

// Checks in both directions: which operations carry a date-time, and that the attribute is set on
// those values and on no others.
TEST(CentralCatalogueTest, DateTimeValuesAreThoseTheServicesListAndCarryTheirAttribute) {
  // Inputs and reads are both searched, because some operations have a date-time just as their
  // answer, such as ServiceLogin.Ping, and others just as an input.
  const auto hasDateTime = [](const c::TROOperationDescription& op) {
    const auto isDateTime = [](const c::TROValueDescription& v) { return v.kind == c::TypeKind::DateTime; };
    return std::any_of(op.inputs.begin(), op.inputs.end(), isDateTime) ||
           std::any_of(op.reads.begin(), op.reads.end(), isDateTime);
  };
  // Grouped by service for the reader; the set sorts the names itself, so the grouping has no
  // effect on the comparison.
  const std::set<std::string> expected = {
      // the main service, operations 1 to 58
      "ServidorDB.AbrirSetorManual", "ServidorDB.AlterarOperacaoTecnologiaPrimariaGrupoControle",
      "ServidorDB.GetCliRefRastreamento", "ServidorDB.GetColaboradoresKovrena", "ServidorDB.GetSetorControle",
      "ServidorDB.GetSetoresExportadosPainel",
      // operations 59 to 100 and the login service
      "ServiceLogin.Ping", "ServidorDB.InformaCumprimentoSetor", "ServidorDB.SetSetoresColetaProcessado",
      "ServidorDB.UpdateInconformidadeApoio", "ServidorDB.UpdateInconformidadeSetor",
      "ServidorDB.VerificarParadasRastreamento", "ServidorDB.SolicitarLogs", "ServidorDB.TempoMedioPermanencia",
      // the report services
      "ServidorRelatorio.AtualizarRD", "ServidorRelatorio.CalcularHodometroRelPeriodicos",
      "ServidorRelatorio.GetMotoristasIntegracao", "ServidorRelatorio.GetRastreamentoCompleto",
      "ServidorRelatorio.GetRastreamentoEmColeta", "ServidorRelatorio.MontarRelatorioChat",
      "ServidorRelatorio.MontarRelatorioDisponibilidade", "ServidorRelatorio2.MontarRelatorioDisponibilidade",
      "ServidorRelatorio.MontarRelatorioEstatisticoLogistica",
      "ServidorRelatorio.MontarRelatorioEstatisticoProducaoEncharutador",
      "ServidorRelatorio.MontarRelatorioEstatisticoTrajeto", "ServidorRelatorio.MontarRelatorioLogsEquipamento",
      "ServidorRelatorio.MontarRelatorioVisitaClientePeriodo",
      // alarm, trip-plan, map and single-operation services
      "ServidorPlanoViagem.IniciarEnvioPV", "ServidorAlarme.FinalizarTipoAlarmesData",
      "ServidorAlarme.FinalizarTodosAlarmesData", "ServidorAlarme.TratarAlarmeData",
  };
  // Equality of the sets reports a missing operation as well as one too many, so a parameter that
  // changes to or from a date-time is noticed either way.
  EXPECT_EQ(OperationsWhere(hasDateTime), expected);

  // Attribute set 1 for every date-time, written or read, 0 for all else.
  for (const ServiceEntry& s : Services())
    for (const c::TROOperationDescription& op : s.description.operations)
      for (const auto values : {op.inputs, op.reads})
        for (const c::TROValueDescription& v : values)
          EXPECT_EQ(v.attributes, v.kind == c::TypeKind::DateTime ? c::kParamAttributeDateTime
                                                                  : c::kParamAttributeNone)
              << op.name << "." << v.name;
}

TEST(CentralCatalogueTest, OperationsWithoutParametersAreTheListedOnes) {
  // These are the operations whose callers leave out the unsetting of the channel. Giving one of
  // them a parameter or a result changes its clean-up as well as its place in this list.
  const std::set<std::string> bare = {
      "ServidorDB.AlterouVeiculosOperacao", "ServidorDB.AtualizarEmails",   "ServidorDB.DeletarMacros",
      "ServidorDB.TestarConexaoDB",         "ServiceLogin.Logout",          "ServiceLogin.TimeOutSessao",
      "ServidorAlarme.LiberarAlarmesLogout",
  };
  // The condition is negated: the description answers whether there is any value in either
  // direction, and the bare operations are those with none.
  EXPECT_EQ(OperationsWhere([](const c::TROOperationDescription& op) { return !op.HasParameterOrResult(); }), bare);

  // These do have a value to read, so they are not bare, and their callers run both clean-up
  // steps. The two lists cannot overlap.
  const std::set<std::string> onlyAResult = {
      "ServidorDB.EnviarOSRoterizadaKovrena",
      "ServidorDB.GetCidades",
      "ServidorDB.getCodigoUsuariosGruposControle",
      "ServidorDB.GetDriver",
      "ServidorDB.GetEstados",
      "ServidorDB.GetGoogle",
      "ServidorDB.GetUsuarios",
      "ServidorDB.TotalTecnologias",
      "ServiceLogin.Ping",
      "ServidorRelatorio.GetProgressoRelatorioTelemetria",
      "ServidorRelatorio.GetProgressoRelDisponibilidade",
      "ServidorRelatorio2.GetProgressoRelDisponibilidade",
      "ServicoPelmora.getZelvio",
  };
  // No inputs alone would also match the bare operations; asking for a result as well leaves them
  // out.
  EXPECT_EQ(OperationsWhere([](const c::TROOperationDescription& op) {
              return op.inputs.empty() && op.HasResult();
            }),
            onlyAResult);
}

// A second out value elsewhere would fail the first comparison. The rest of the test then looks at
// the one operation in detail.
TEST(CentralCatalogueTest, OneOutValueInTheWholeContract) {
  EXPECT_EQ(OperationsWhere([](const c::TROOperationDescription& op) { return !op.OutValues().empty(); }),
            (std::set<std::string>{"ServidorRelatorio.GetMotoristasIntegracao"}));
  const auto& operations = ct::TServidorRelatorio_Proxy::Description().operations;
  // Looked up by name and not by index, so the test does not depend on where the operation stands
  // in its service.
  const auto at = std::find_if(operations.begin(), operations.end(),
                               [](const c::TROOperationDescription& op) { return op.name == "GetMotoristasIntegracao"; });
  // Has to stop the test, since the lines below read through the iterator.
  ASSERT_NE(at, operations.end());
  // The result and the out value share one list, in the order in which they are read from the
  // reply: Result at 0, IntegracaoErro at 1.
  ASSERT_EQ(at->reads.size(), 2u);
  EXPECT_EQ(at->reads[0].name, "Result");
  // The description stores the function that yields the class and not the class itself, so two
  // function addresses are compared here.
  EXPECT_EQ(at->reads[0].objectClass, &ct::ListaMotoristasIntegracao::StaticClass);
  EXPECT_EQ(at->reads[1].name, "IntegracaoErro");
  EXPECT_EQ(at->reads[1].kind, c::TypeKind::Text);
  // Nothing else reads a value other than "Result".
  EXPECT_EQ(OperationsWhere([](const c::TROOperationDescription& op) {
              // Checking the first read is enough, because any value after Result counts as an out
              // value and was covered above. An operation with out values but no result would show
              // up here.
              return !op.reads.empty() && op.reads.front().name != "Result";
            }),
            std::set<std::string>{});
}

}  // namespace
