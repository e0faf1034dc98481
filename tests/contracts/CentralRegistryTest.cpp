// Start-up and exit of the contracts: after RegisterContracts() the device
// units stand first, then the data-access list of texts and then the central
// contract's classes, its records and then its lists in the contract's
// registration order; the three names both contracts use find the device
// classes; the service callers stand under their identifiers and the event
// writers and invokers under their sinks' identifiers and names; the central
// removal leaves the device classes alone; starts and exits are counted, and
// after the exits nothing of the central contract or the data-access unit
// remains.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/central/AllContracts.h"
#include "contracts/central/Contract.h"
#include "contracts/dataabstract/Contract.h"
#include "contracts/device/Contract.h"
#include "platform/Exceptions.h"
#include "support/RecordingMessage.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;
namespace d = norvex::contracts::device;
namespace da = norvex::contracts::dataabstract;

// The central contract's registration order: its 146 records, then its 140
// lists.
const std::vector<std::string_view> kRegistrationOrder = {
      "TUsuarioLogado", "TPeriferico", "TEvento", "TScript", "TParametro", "TComando", "TPontoControle",
      "TEventoAVLS", "TPlanoViagem", "TCercaEletronica", "TPontoVertice", "TPosicaoAVLS", "TNovaPendencia",
      "TPontosVeiculos", "TNovoAlarme", "TRelatorio", "TRelAlarmes", "TRelReferencias", "TRelatorioReferencia",
      "TRelProgramacaoHorarios", "TRelHorariosPassagem", "TAlarme", "TRelatorioChat", "TRelChat", "RastreamentoPlano",
      "RastreamentoCercas", "RastreamentoPontos", "RastreamentoRota", "RastreamentoDispositivo",
      "RastreamentoDispositivoComando", "RastreamentoParametros", "RastreamentoPostoControle", "TMensagem",
      "TVeiculos", "TRelClientes", "TDadosReferencia", "TRelTurno", "TRelEscalas", "TVeiculosPeriodo",
      "TRelClientesCompleto", "TRelPosicoes", "TRelDiasVisitas", "TVeiculosHistorico", "TAlamesEnderecos",
      "TAvisoNovosAlarmes", "TDadosPermanencia", "TExportaXML", "TStatusVeiculo", "TmplPonto", "TmplPontoRoterizado",
      "TmplPontosDistancia", "TmplPontoHistorico", "TEndereco", "TDadosVeiculo", "TTodosAlarmes", "TCidades",
      "TOperacoes", "TComandosOperacao", "TParametrosOperacao", "TTecnologiaOperacao", "TTiposDispositivosOperacao",
      "TComandoVisibilidadeOperacao", "TDispositivosOperacao", "TVeiculosOperacao", "TPlanoViagemOperacao",
      "TVeiculoDispositivosOperacao", "TVeiculosPorOperacao", "TPlanoViagemCercasOperacao", "TPontosOperacao",
      "TPlanoViagemRotasOperacao", "TPlanoViagemPCsOperacao", "TOperacoesClientes", "EntidadesPlano", "TGoogle_Areas",
      "TGoogle_Areas_Coordenadas", "TGoogle_Correcoes", "TGoogle_Correcoes_Coordenadas", "TGoogle_Correcao_Area",
      "TGoogle", "TUsuarios_Formularios", "TVeiculosEstatistico", "TEstatistico", "TEstatisticoEventos",
      "TEstatisticoFaixaGiroMotor", "TEstatisticoFaixaHorarioMov", "TEstatisticoFaixaVelocidade",
      "TEstatisticoDetalhes", "TVorrikVeiculo", "TVorrikArea", "TVorrikPontos", "TRelatorioEstatisticoLogistica",
      "TPermissao", "RastreamentoParadas", "TCidade", "TEstado", "TGruposControle", "TRelatorioEstatisticoTrajeto",
      "TPermissaoTipoUsuario", "TSetor", "TSetoresEmpresa", "TVeiculo", "TStatusSetor", "TRastreamentoVeiculo",
      "TRelatorioMacrosDetalhes", "TVeiculosMacros", "TRelatorioMacros", "TPedidoSocorroListagem",
      "TRastreamentoCompleto", "TAtividade", "TCliRef", "TCliRefLista", "TRetornoZelvio", "TUsuarios",
      "TAlarmeVorrik", "TSetorCumprimentoVorrik", "TInformativos", "TAlarmeTimer", "TParciais", "TAlarmeSetor",
      "TContador", "TRelatorioEstatisticoProducaoEncharutador", "TVorrikSetor", "TMotoristasIntegracao",
      "TVeiculosEstatisticoParcial", "TEstatisticoMotorista", "TAdmUsuarios", "TListaCaminho", "TItemTelemetria",
      "TProgressoTelemetria", "TTelemetria", "TTipoProcessamento", "TVeiculoTelemetria", "TRelDisponibilidade",
      "TRelDispOperacoesSel", "TProgressoDisponibilidade", "TRespostaRelLogsEquipamento", "TAlarmeBus",
      "TAlarmesEventosAlterados", "TRelVeiculosCliRef", "TSetorOperacao", "TSqlDinamico", "THistoricoVeiculo",
      "TComandoDispositivoBus", "TempoRealPosicoes", "TTempoRealPedido", "TTempoReal", "ListaParametros",
      "ListaComandos", "ListaEventos", "ListaPerifericos", "ListaEventosAVLS", "ListaPontosControle",
      "ListaCercasEletronicas", "ListaPontoVertice", "ListaAVLS", "ListaAVLSPosicao", "ListaNovasPendencias",
      "ListaNovasPosicoes", "ListaAlarmesNovos", "ListaVeiculos", "ListaRelAlarmes", "ListaRelReferencias",
      "ListaRelatorioReferencias", "ListaRelProgramacaoHorarios", "ListaRelHorariosPassagem", "ListaAlarmesPendentes",
      "ListaPosicoesAVL", "ListaRelatorioChat", "ListaRelChat", "RastreamentoPontosObjeto",
      "RastreamentoComandosDispositivos", "RastreamentoComandosParametros", "RastreamentoListaCercas",
      "RastreamentoListaRotas", "RastreamentoListaPostosControle", "RastreamentoListaDispositivos", "ListaMensagens",
      "ListaRelClientes", "ListaRelVeiculos", "ListaRelEscalas", "ListaVeiculosPeriodo", "ListaRelRegioes",
      "ListaRelClientesCompleto", "ListaRelPosicoes", "ListaVeiculosHistorico", "ListaRastreamentoPlano",
      "ListaAlarmesEnderecos", "ListaAvisoNovosAlarmes", "ListaDadosPermanencia", "ListaStatusVeiculo", "ListaPontos",
      "ListaPontosRoterizado", "ListaPontosDistancia", "ListaPosicoes", "ListaPontosHistorico", "ListaTodosAlarmes",
      "ListaCidades", "ListaOperacoes", "ListaDispositivosOperacao", "ListaComandosOperacao",
      "ListaParametrosComandos", "ListaCodigo", "ListaTecnologiasOperacao", "ListaTiposDispositivosOperacao",
      "ListaComandosVisibilidadeOperacao", "ListaVeiculosOperacao", "ListaVeiculoDispositivosOperacao",
      "ListaVeiculosPorOperacao", "ListaPontosOperacao", "ListaPlanoViagemCercaOperacao",
      "ListaPlanoViagemRotaOperacao", "ListaPlanoViagemPCOperacao", "ListaOperacoesCliente", "ListaGoogle",
      "Google_ListaAreas", "Google_ListaAreas_Coordenadas", "Google_ListaCorrecoes",
      "Google_ListaCorrecoes_Coordenadas", "Google_ListaCorrecao_Area", "ListaComandosaCancelar",
      "ListaVeiculosEstatistico", "ListaEstatisticoEventos", "ListaEstatisticoFaixaGiroMotor",
      "ListaEstatisticoFaixaHorarioMov", "ListaEstatisticoFaixaVelocidade", "ListaEstatisticos",
      "ListaEstatisticoDetalhes", "ListaVorrikRelatorio", "ListaVorrikAreas", "ListaPermissaoTipoUsuario",
      "ListaPermissao", "BufferCidades", "BufferEstados", "ListaGruposControle", "ListaEstatisticoTrajeto",
      "TListaSetores", "TListaSetoresEmpresa", "ListaRastreamentoVeiculo", "ListaMacrosDetalhes",
      "ListaVeiculosMacros", "ListaMacros", "ListaPedidoSocorro", "TListaAtividades", "ListaRastreamentoCompleto",
      "ListaCliRef", "ArrayZelvio", "ListaUsuarios", "ListaEmpresas", "TListaSetoresCumprimentoVorrik",
      "ListaAlarmesVorrik", "ListaAlarmeTimer", "TListaParciais", "TListaAlarmeSetores", "TListaContador",
      "ListaVorrikSetores", "ListaMotoristasIntegracao", "ListaVeiculosEstatisticoParcial",
      "ListaEstatisticoMotorista", "ListaCodigoItinerarios", "ListaArquivos", "ListaDiretorios", "ListaDrivers",
      "ListaAdmUsuarios", "ListaItensTelemetria", "ListaTelemetria", "ListaVeiculosTelemetria", "ListaSetores",
      "Lista_Inf_Din", "ListaRelDisponibilidade", "ListadeOperacoesSel", "ListaRespostaRelLogsEquipamento",
      "ListaAlarmesEventosAlterados", "ListaSetoresOperacao", "ListaAdicionaisAlarmes", "TListaAlarmesBus",
      "ListaRelVeiculosCliRef", "VetSqlDinamico", "ListaTiposDispositivos", "TListaHistoricoVeiculo", "ListaInteiro",
      "ListaComandoBus", "ListaParametrosComandosBus", "ListaEventosIgnoradosTelemetria", "TempoRealListaPedidos",
      "TempoRealListaPosicoes", "ListaString",
};

// These three also stand in kRegistrationOrder. A look-up of one of them finds the device class,
// so of the 286 central classes only 283 can be reached by name.
const std::vector<std::string_view> kSharedNames = {"TUsuarioLogado", "TEstatistico", "ListaString"};

// The comparison is exact, letter case included, which is enough here because it is asked with
// names as the classes themselves give them.
bool IsShared(std::string_view name) {
  return std::find(kSharedNames.begin(), kSharedNames.end(), name) != kSharedNames.end();
}

// The classes registered after `before`, which the registry must still
// begin with.
std::vector<const c::ClassInfo*> AddedSince(const std::vector<const c::ClassInfo*>& before) {
  // A fresh copy of the whole list in registration order. Since new classes are appended, what a
  // start added is the tail behind the entries of the earlier snapshot.
  const std::vector<const c::ClassInfo*> now = c::RegisteredROClasses();
  EXPECT_GE(now.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin())) << "entries before the start changed";
  if (now.size() < before.size()) return {};
  // The tail starts at index before.size(): with 3 entries before and 5 now, the entries at 3 and
  // 4 are returned. The cast gives the signed distance that iterator arithmetic takes.
  return {now.begin() + static_cast<long>(before.size()), now.end()};
}

// Classes are told apart by address, not by name, so another class of the same name would not be
// counted. The result tells a missing entry (0) from a single one (1) and from a double one (2).
int Count(const std::vector<const c::TROExceptionClass*>& classes, const c::TROExceptionClass& cls) {
  return static_cast<int>(std::count(classes.begin(), classes.end(), &cls));
}

// What the registries keyed by text hold.
struct KeyedEntries {
  // Each list keeps the order its registry reports, and the tests rely on that order as well as on
  // the contents.
  std::vector<std::string> proxies, writers, invokers;
  // The defaulted comparison goes through the three vectors element by element, so a changed order
  // or a doubled key makes two snapshots differ, not just a missing key.
  bool operator==(const KeyedEntries&) const = default;
};

KeyedEntries Keyed() {
  // The values fill the members by position: proxies, writers, invokers. All three are lists of
  // text, so a swapped pair would still compile and only show up as odd test failures.
  return {c::RegisteredProxyIds(), c::RegisteredEventWriterIds(), c::RegisteredEventInvokerNames()};
}

// The callers' registration, in its order: identifier and service name.
const std::vector<std::pair<std::string, std::string>> kCallers = {
    {"{4F434C13-B33A-4548-AA48-A09661BD59FC}", "ServidorDB"},
    {"{A3D86575-C46C-4F45-B98B-A24AEB2E2518}", "ServiceLogin"},
    {"{08335A62-2DA1-4B2C-A2B1-5AE6CC4F96E0}", "ServidorAlarme"},
    {"{D1A974EA-90CF-4091-BC08-AF8005CA3106}", "ServidorPlanoViagem"},
    {"{BE7E3E75-EF59-4909-AD5C-43D273265A09}", "ServidorRelatorio"},
    {"{6BEA81F9-2975-477B-96CC-C1DB5B947921}", "ServiceTecnologias"},
    {"{645C6F0D-46CE-4707-84BB-20F75FB59E8A}", "ServidorRoterizador"},
    {"{0DA101EB-4FA5-4E7A-AE16-4C1A61C3D05B}", "ServidorMapLink"},
    {"{EA67CA61-4F20-4514-9FA7-24E448DDEA4D}", "ServicoPelmora"},
    {"{347271D2-3EA8-48A1-BDC3-E3CD7ACB2525}", "ServidorRelatorio2"},
    {"{1E6F17FE-BDEB-4E00-8601-D31813223EC9}", "ServicoTrambel"},
};
// The identifiers of the two event sinks, spelled as the registry reports them, because one test
// compares them as plain text. The order of registration is tracking first, then login.
const char* const kTrackingId = "{21E4835C-3C58-4F4C-9B6A-37E94A470E59}";
const char* const kLoginId = "{13129CC6-A769-49B4-9B5C-711290F4C86B}";

// The registries are reached through free functions, so their contents outlast a single test. The
// fixture therefore measures each test against a snapshot instead of expecting empty registries,
// and each test that starts the contracts must make the matching exits before it ends.
class CentralRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both snapshots come before any registration of this test; taken later, they would count the
    // device classes as having been there from the start.
    before_ = c::RegisteredROClasses();
    keyedBefore_ = Keyed();
    // What the device contract alone registers, to tell its part apart.
    d::RegisterContract();
    // Keeps the device classes in their registration order, so that a test can find where they end
    // in the joint list and the next unit begins.
    deviceOnly_ = AddedSince(before_);
    // The device contract has to be taken out again here. Left in, its classes would already stand
    // in the registry when a test starts the contracts, and the slice behind before_ would be
    // wrong.
    d::UnregisterContract();
    // A fatal failure in SetUp() keeps the test body from running, so no test works from a
    // registry that the trial start has left changed.
    ASSERT_EQ(c::RegisteredROClasses(), before_);
  }

  // After the exits: nothing of the central contract or the data-access unit.
  void ExpectNothingLeft() {
    // The whole lists are compared, not just their lengths, so an exit that removed a foreign
    // entry and left one of its own would be noticed too.
    EXPECT_EQ(c::RegisteredROClasses(), before_);
    EXPECT_EQ(Keyed(), keyedBefore_);
    // The exception classes are not part of the snapshots, so the central contract's one is looked
    // for on its own.
    EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 0);
    EXPECT_EQ(c::FindROClass("StringArray"), nullptr);
  }

  // Class descriptions are held by address and compared by address throughout; the fixture owns
  // none of them.
  std::vector<const c::ClassInfo*> before_;
  KeyedEntries keyedBefore_;
  std::vector<const c::ClassInfo*> deviceOnly_;
};

// Places in the added part, with D device classes: 0 to D-1 are the device's, D is StringArray,
// and D+1+i is the central class number i. With D = 10, the first central class would be at 11 and
// the last, i = 285, at 296.
TEST_F(CentralRegistryTest, DeviceUnitsFirstThenTheCentralRecordsAndListsInContractOrder) {
  // 146 records and 140 lists make 286. This constant belongs to the contract itself, so it is
  // checked before the registry is looked at.
  EXPECT_EQ(ct::kContractClassCount, 286);
  EXPECT_EQ(std::vector<std::string_view>(ct::kContractUnits.begin(), ct::kContractUnits.end()),
            std::vector<std::string_view>{"ServidorDataBase_Intf"});
  // Fatal, because the places used further down are all counted from the number of device classes.
  ASSERT_EQ(static_cast<int>(deviceOnly_.size()), d::kContractClassCount);

  c::RegisterContracts();
  const std::vector<const c::ClassInfo*> added = AddedSince(before_);
  // The 1 is the data-access list between the two contracts. The check is fatal because the
  // following lines index into the added part up to its last place.
  ASSERT_EQ(added.size(), deviceOnly_.size() + 1 + kRegistrationOrder.size());
  EXPECT_TRUE(std::equal(deviceOnly_.begin(), deviceOnly_.end(), added.begin())) << "device classes first";
  // Compared by address, so a class of another unit that merely bears the same name would not
  // pass.
  EXPECT_EQ(added[deviceOnly_.size()], &da::StringArray::StaticClass()) << "then the data-access list";
  for (std::size_t i = 0; i < kRegistrationOrder.size(); ++i) {
    // Skips the device classes and the single data-access list, so that i runs along
    // kRegistrationOrder from 0.
    const c::ClassInfo& cls = *added[deviceOnly_.size() + 1 + i];
    EXPECT_EQ(cls.Name(), kRegistrationOrder[i]) << "place " << i;
    // Places 0 to 145 are records and 146 to 285 lists: TTempoReal at 145 is the last record,
    // ListaParametros at 146 the first list. A record added to the contract moves this border, so
    // the number must change along with the table.
    EXPECT_EQ(cls.IsList(), i >= 146) << cls.Name();
    EXPECT_EQ(cls.Origin(), c::ClassOrigin::Contract) << cls.Name();
  }
  const auto exceptions = c::RegisteredExceptionClasses();
  // Exactly one entry is wanted; a second registration of the same exception class would give 2
  // and fail as well.
  EXPECT_EQ(Count(exceptions, ct::ExceptionSession::StaticClass()), 1);

  c::UnregisterContracts();
  ExpectNothingLeft();
}

TEST_F(CentralRegistryTest, CallersWritersAndInvokersStandUnderTheirKeys) {
  norvex::test::CallLog log;
  norvex::test::RecordingMessage message(log);
  norvex::test::RecordingChannel channel(log);
  norvex::test::RecordingRepository repository(log);

  c::RegisterContracts();
  const KeyedEntries added = Keyed();
  // The expected list is what stood there before, followed by the eleven central callers. As the
  // device contract is started too, this also shows that it adds no service caller of its own.
  std::vector<std::string> proxies = keyedBefore_.proxies;
  for (const auto& [id, name] : kCallers) proxies.push_back(id);
  EXPECT_EQ(added.proxies, proxies);
  for (const auto& [id, name] : kCallers) {
    const c::TROProxyClass* cls = c::FindProxyClass(id);
    // Fatal, since the next lines read through the pointer; an identifier that is not registered
    // is found as null.
    ASSERT_NE(cls, nullptr) << name;
    // The class name is derived from the service name: ServidorDB gives TServidorDB_Proxy.
    EXPECT_EQ(cls->name, "T" + name + "_Proxy");
    // The caller is built through the registered factory and not by naming its class, so the test
    // proves that identifier, factory and service belong together.
    const std::shared_ptr<c::TROProxy> caller = cls->create(message, channel);
    EXPECT_EQ(caller->GetInterfaceName(), name);
    EXPECT_EQ(caller->InterfaceName(), name);
  }
  // The device contract's sink first, then the central ones in their order.
  ASSERT_GE(added.writers.size(), 2u);
  // Only the last two entries are compared, because the device contract's sink, and whatever was
  // registered earlier, comes before them. The identifiers and the names must end in the same
  // order of sinks.
  EXPECT_EQ(std::vector<std::string>(added.writers.end() - 2, added.writers.end()),
            (std::vector<std::string>{kTrackingId, kLoginId}));
  EXPECT_EQ(std::vector<std::string>(added.invokers.end() - 2, added.invokers.end()),
            (std::vector<std::string>{"EventosRastreamento", "EventoLogin"}));
  // One row for each central sink. The classes are held by reference so that the checks below can
  // compare addresses with what the registries return.
  const struct {
    const char* id;
    const char* name;
    const c::TROEventWriterClass& writer;
    const c::TROEventInvokerClass& invoker;
  } sinks[] = {{kTrackingId, "EventosRastreamento", ct::TEventosRastreamento_Writer::StaticClass(),
                ct::TEventosRastreamento_Invoker::StaticClass()},
               {kLoginId, "EventoLogin", ct::TEventoLogin_Writer::StaticClass(),
                ct::TEventoLogin_Invoker::StaticClass()}};
  for (const auto& sink : sinks) {
    // Writers are found by the identifier of the sink but invokers by its name, so the two
    // look-ups take different keys for the same sink.
    ASSERT_EQ(c::FindEventWriterClass(sink.id), &sink.writer) << sink.name;
    ASSERT_EQ(c::FindEventInvokerClass(sink.name), &sink.invoker) << sink.name;
    // The way round is closed here: an object made by the registered factory must report the very
    // class it was looked up under. A factory wired to the wrong sink would pass the look-up and
    // fail at this point.
    EXPECT_EQ(&c::FindEventWriterClass(sink.id)->create(message, repository)->GetWriterClass(), &sink.writer);
    // The invoker is created with null because nothing is invoked through it; only its class is
    // asked for.
    EXPECT_EQ(&c::FindEventInvokerClass(sink.name)->create(nullptr)->GetInvokerClass(), &sink.invoker);
  }
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 1);

  c::UnregisterContracts();
  ExpectNothingLeft();
}

// The first registration under an identifier wins. The contract's own start must then skip that
// one caller and still register the others.
TEST_F(CentralRegistryTest, AnIdentifierAlreadyRegisteredKeepsItsFirstClass) {
  // The factory is null because this entry is only compared by address and never used to create a
  // caller. The registry hands back the address of this local object, so the entry must be gone
  // before the test returns, which the exit below sees to.
  const c::TROProxyClass first{"TPrimeiro_Proxy", nullptr};
  // Written in lower case on purpose, while the contract registers the same identifier in upper
  // case. The two count as one key only because identifiers are compared without regard to letter
  // case.
  c::RegisterProxyClass("{4f434c13-b33a-4548-aa48-a09661bd59fc}", first);
  c::RegisterContracts();
  EXPECT_EQ(c::FindProxyClass(kCallers[0].first), &first);
  // The next identifier in the order gets its own class as usual, so the one already taken did not
  // stop the registration half-way.
  EXPECT_EQ(c::FindProxyClass(kCallers[1].first), &ct::TServiceLogin_Proxy::StaticClass());
  c::UnregisterContracts();
  // The exit removes the entry of the identifier, whoever registered it.
  ExpectNothingLeft();
}

// Where two classes have one name, the one registered first is found. As the device contract
// starts before the central one, its class answers for the shared names, and turning the start
// order round would change what these look-ups return.
TEST_F(CentralRegistryTest, SharedNamesFindTheDeviceClassesAndOthersTheCentralOnes) {
  c::RegisterContracts();
  // Each name in its own spelling and in others: look-ups ignore letter case.
  struct Lookup {
    // Every spelling in a row must lead to the same class.
    std::vector<std::string_view> spellings;
    // The namespace of the expected class carries the point of the row: d for the shared names, ct
    // for the others.
    const c::ClassInfo& expected;
  };
  // The last two rows belong together. ListaSetores and TListaSetores differ by one leading letter
  // and are separate classes, so ignoring letter case must not be loosened into ignoring the
  // prefix.
  const Lookup lookups[] = {
      {{"TUsuarioLogado", "tusuariologado", "TUSUARIOLOGADO", "tUSUARIOlOGADO"}, d::TUsuarioLogado::StaticClass()},
      {{"TEstatistico", "testatistico", "TESTATISTICO"}, d::TEstatistico::StaticClass()},
      {{"ListaString", "listastring", "LISTASTRING", "lISTAsTRING"}, d::ListaString::StaticClass()},
      {{"TRelatorio", "trelatorio"}, ct::TRelatorio::StaticClass()},
      {{"ListaEstatisticos", "LISTAESTATISTICOS"}, ct::ListaEstatisticos::StaticClass()},
      {{"ListaRelRegioes", "listarelregioes"}, ct::ListaRelRegioes::StaticClass()},
      {{"ListaSetores", "LISTASETORES"}, ct::ListaSetores::StaticClass()},
      {{"TListaSetores", "tlistasetores"}, ct::TListaSetores::StaticClass()},
  };
  for (const Lookup& l : lookups)
    for (std::string_view spelling : l.spellings) EXPECT_EQ(c::FindROClass(spelling), &l.expected) << spelling;
  // Both classes of each shared name are registered, the central one later.
  const c::ClassInfo* const central[] = {&ct::TUsuarioLogado::StaticClass(), &ct::TEstatistico::StaticClass(),
                                         &ct::ListaString::StaticClass()};
  // The hidden central classes cannot be reached by name, so they are looked for by address in the
  // full list.
  const std::vector<const c::ClassInfo*> all = c::RegisteredROClasses();
  for (const c::ClassInfo* cls : central) {
    // The look-up by name yields the device class, and its place is then found by address. The two
    // iterators point into the same vector, so comparing them compares places in the registration
    // order.
    const auto device = std::find(all.begin(), all.end(), c::FindROClass(cls->Name()));
    const auto own = std::find(all.begin(), all.end(), cls);
    ASSERT_NE(own, all.end()) << cls->Name();
    EXPECT_LT(device, own) << cls->Name();
    // Without this line, two look-ups that ended at the same class would not be told apart from a
    // proper pair.
    EXPECT_NE(*device, cls) << cls->Name();
  }
  // The lists' element types as found by name.
  EXPECT_EQ(c::FindROClass("ListaRelRegioes")->ItemType()->kind, c::ItemKind::Integer);
  // The near-equal names hide different contents: ListaSetores holds plain integers, TListaSetores
  // holds TSetor records. Code that picks the wrong one gets elements of another kind.
  EXPECT_EQ(c::FindROClass("ListaSetores")->ItemType()->kind, c::ItemKind::Integer);
  EXPECT_EQ(c::FindROClass("TListaSetores")->ItemClass(), &ct::TSetor::StaticClass());
  c::UnregisterContracts();
}

// Goes by the registered classes themselves and takes each through look-up and creation, so a
// class whose name leads to another class, or whose factory makes something else, is named in the
// failure.
TEST_F(CentralRegistryTest, EveryOtherCentralClassIsCreatedByItsName) {
  c::RegisterContracts();
  const std::vector<const c::ClassInfo*> added = AddedSince(before_);
  ASSERT_EQ(added.size(), deviceOnly_.size() + 1 + kRegistrationOrder.size());
  int created = 0;
  // Starts behind the device classes and the one data-access list, at the first central class.
  for (std::size_t i = deviceOnly_.size() + 1; i < added.size(); ++i) {
    const c::ClassInfo& cls = *added[i];
    // For a shared name the look-up gives the device class, so the comparison with the central one
    // would fail here by design.
    if (IsShared(cls.Name())) continue;
    const c::ClassInfo* found = c::FindROClass(cls.Name());
    ASSERT_EQ(found, &cls) << cls.Name();
    const auto object = found->Create();
    // The class is asked of the new object, not of the description it was made from, which catches
    // a factory that builds an object of another class.
    EXPECT_EQ(&object->GetClass(), &cls) << cls.Name();
    EXPECT_EQ(object->ClassName(), cls.Name());
    ++created;
  }
  // 286 classes less the 3 shared names. The total keeps the loop honest: if more names were
  // skipped than intended, each single check would still pass but this number would be smaller.
  EXPECT_EQ(created, 283);
  c::UnregisterContracts();
}

TEST_F(CentralRegistryTest, CentralRemovalLeavesTheDeviceClasses) {
  c::RegisterContracts();
  // Only the central contract makes its exit here, not the joint one, so the device contract and
  // the data-access unit stay started.
  ct::UnregisterContract();
  std::vector<const c::ClassInfo*> left = deviceOnly_;
  left.push_back(&da::StringArray::StaticClass());
  // What is left must be the device classes and then StringArray, in the old order, with no gaps
  // or leftovers where the central classes stood.
  EXPECT_EQ(AddedSince(before_), left);
  const c::ClassInfo* const device[] = {&d::TUsuarioLogado::StaticClass(), &d::TEstatistico::StaticClass(),
                                        &d::ListaString::StaticClass()};
  // The names shared with the central contract are the risky ones: a removal that went by name
  // instead of by class would take the device's entry away, as that is the one a look-up finds.
  for (const c::ClassInfo* cls : device) EXPECT_EQ(c::FindROClass(cls->Name()), cls) << cls->Name();
  // From here on, one sample from each registry shows that the central entries are gone: a class,
  // a caller, an event writer, an invoker and the exception.
  EXPECT_EQ(c::FindROClass("TRelatorio"), nullptr);
  EXPECT_EQ(c::FindProxyClass(kCallers[0].first), nullptr);
  EXPECT_EQ(c::FindEventWriterClass(kTrackingId), nullptr);
  EXPECT_EQ(c::FindEventInvokerClass("EventoLogin"), nullptr);
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 0);
  EXPECT_EQ(c::FindROClass("StringArray"), &da::StringArray::StaticClass());
  // The two remaining exits are made one by one, in the reverse of the start order, because the
  // central contract has already made its own.
  da::UnregisterContract();
  d::UnregisterContract();
  ExpectNothingLeft();
}

// Two starts need two exits. The count goes 1, 2, 1, 0, and the registries may change only at the
// first start and at the last exit.
TEST_F(CentralRegistryTest, ASecondStartChangesNothingAndRemovalWaitsForAsManyExits) {
  c::RegisterContracts();
  // The state after one start is the measure for the second start and also for the first exit.
  const std::vector<const c::ClassInfo*> once = c::RegisteredROClasses();
  const KeyedEntries keyedOnce = Keyed();
  c::RegisterContracts();
  EXPECT_EQ(c::RegisteredROClasses(), once);
  EXPECT_EQ(Keyed(), keyedOnce);
  // Counted separately, because the list of exception classes could hold the same class twice
  // without the other comparisons noticing.
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 1);
  c::UnregisterContracts();
  // One start is still open, so the first of the two exits must leave each entry in place.
  EXPECT_EQ(c::RegisteredROClasses(), once);
  EXPECT_EQ(Keyed(), keyedOnce);
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 1);
  c::UnregisterContracts();
  ExpectNothingLeft();
}

// No contract is started here: the class description can raise its exception without being
// registered.
TEST_F(CentralRegistryTest, TheExceptionCarriesItsClassNameAndMessage) {
  try {
    // Raises through the class description and not with a throw of the concrete type, so the name
    // that is read back below must have come from that description.
    ct::ExceptionSession::StaticClass().raise("sessao expirada");
    // Reached only if raise() returns; without this line the test would pass when nothing is
    // thrown.
    ADD_FAILURE() << "no error";
  } catch (const norvex::EROException& e) {
    // The exception is caught by its base type, and the class name must still be the one it was
    // raised under, so callers can tell errors apart by name without knowing the concrete type.
    EXPECT_EQ(norvex::ExceptionClassName(e), "ExceptionSession");
    EXPECT_EQ(e.Message(), "sessao expirada");
  }
}

}  // namespace
