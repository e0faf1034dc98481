// Start-up and exit of the contracts: after RegisterContracts() the device
// units stand first, then the data-access list of texts and then the central
// contract's classes, its records and then its lists in the contract's
// registration order; the three names both contracts use find the device
// classes; the central removal leaves the device classes alone; starts and
// exits are counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/central/AllContracts.h"
#include "contracts/central/Contract.h"
#include "contracts/dataabstract/Contract.h"
#include "contracts/device/Contract.h"
#include "platform/Exceptions.h"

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

const std::vector<std::string_view> kSharedNames = {"TUsuarioLogado", "TEstatistico", "ListaString"};

bool IsShared(std::string_view name) {
  return std::find(kSharedNames.begin(), kSharedNames.end(), name) != kSharedNames.end();
}

// The classes registered after `before`, which the registry must still
// begin with.
std::vector<const c::ClassInfo*> AddedSince(const std::vector<const c::ClassInfo*>& before) {
  const std::vector<const c::ClassInfo*> now = c::RegisteredROClasses();
  EXPECT_GE(now.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin())) << "entries before the start changed";
  if (now.size() < before.size()) return {};
  return {now.begin() + static_cast<long>(before.size()), now.end()};
}

int Count(const std::vector<const c::TROExceptionClass*>& classes, const c::TROExceptionClass& cls) {
  return static_cast<int>(std::count(classes.begin(), classes.end(), &cls));
}

class CentralRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    before_ = c::RegisteredROClasses();
    // What the device contract alone registers, to tell its part apart.
    d::RegisterContract();
    deviceOnly_ = AddedSince(before_);
    d::UnregisterContract();
    ASSERT_EQ(c::RegisteredROClasses(), before_);
  }

  std::vector<const c::ClassInfo*> before_;
  std::vector<const c::ClassInfo*> deviceOnly_;
};

TEST_F(CentralRegistryTest, DeviceUnitsFirstThenTheCentralRecordsAndListsInContractOrder) {
  EXPECT_EQ(ct::kContractClassCount, 286);
  EXPECT_EQ(std::vector<std::string_view>(ct::kContractUnits.begin(), ct::kContractUnits.end()),
            std::vector<std::string_view>{"ServidorDataBase_Intf"});
  ASSERT_EQ(static_cast<int>(deviceOnly_.size()), d::kContractClassCount);

  c::RegisterContracts();
  const std::vector<const c::ClassInfo*> added = AddedSince(before_);
  ASSERT_EQ(added.size(), deviceOnly_.size() + 1 + kRegistrationOrder.size());
  EXPECT_TRUE(std::equal(deviceOnly_.begin(), deviceOnly_.end(), added.begin())) << "device classes first";
  EXPECT_EQ(added[deviceOnly_.size()], &da::StringArray::StaticClass()) << "then the data-access list";
  for (std::size_t i = 0; i < kRegistrationOrder.size(); ++i) {
    const c::ClassInfo& cls = *added[deviceOnly_.size() + 1 + i];
    EXPECT_EQ(cls.Name(), kRegistrationOrder[i]) << "place " << i;
    EXPECT_EQ(cls.IsList(), i >= 146) << cls.Name();
    EXPECT_EQ(cls.Origin(), c::ClassOrigin::Contract) << cls.Name();
  }
  const auto exceptions = c::RegisteredExceptionClasses();
  EXPECT_EQ(Count(exceptions, ct::ExceptionSession::StaticClass()), 1);

  c::UnregisterContracts();
  EXPECT_EQ(c::RegisteredROClasses(), before_);
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 0);
}

TEST_F(CentralRegistryTest, SharedNamesFindTheDeviceClassesAndOthersTheCentralOnes) {
  c::RegisterContracts();
  // Each name in its own spelling and in others: look-ups ignore letter case.
  struct Lookup {
    std::vector<std::string_view> spellings;
    const c::ClassInfo& expected;
  };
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
  const std::vector<const c::ClassInfo*> all = c::RegisteredROClasses();
  for (const c::ClassInfo* cls : central) {
    const auto device = std::find(all.begin(), all.end(), c::FindROClass(cls->Name()));
    const auto own = std::find(all.begin(), all.end(), cls);
    ASSERT_NE(own, all.end()) << cls->Name();
    EXPECT_LT(device, own) << cls->Name();
    EXPECT_NE(*device, cls) << cls->Name();
  }
  // The lists' element types as found by name.
  EXPECT_EQ(c::FindROClass("ListaRelRegioes")->ItemType()->kind, c::ItemKind::Integer);
  EXPECT_EQ(c::FindROClass("ListaSetores")->ItemType()->kind, c::ItemKind::Integer);
  EXPECT_EQ(c::FindROClass("TListaSetores")->ItemClass(), &ct::TSetor::StaticClass());
  c::UnregisterContracts();
}

TEST_F(CentralRegistryTest, EveryOtherCentralClassIsCreatedByItsName) {
  c::RegisterContracts();
  const std::vector<const c::ClassInfo*> added = AddedSince(before_);
  ASSERT_EQ(added.size(), deviceOnly_.size() + 1 + kRegistrationOrder.size());
  int created = 0;
  for (std::size_t i = deviceOnly_.size() + 1; i < added.size(); ++i) {
    const c::ClassInfo& cls = *added[i];
    if (IsShared(cls.Name())) continue;
    const c::ClassInfo* found = c::FindROClass(cls.Name());
    ASSERT_EQ(found, &cls) << cls.Name();
    const auto object = found->Create();
    EXPECT_EQ(&object->GetClass(), &cls) << cls.Name();
    EXPECT_EQ(object->ClassName(), cls.Name());
    ++created;
  }
  EXPECT_EQ(created, 283);
  c::UnregisterContracts();
}

TEST_F(CentralRegistryTest, CentralRemovalLeavesTheDeviceClasses) {
  c::RegisterContracts();
  ct::UnregisterContract();
  std::vector<const c::ClassInfo*> left = deviceOnly_;
  left.push_back(&da::StringArray::StaticClass());
  EXPECT_EQ(AddedSince(before_), left);
  EXPECT_EQ(c::FindROClass("TUsuarioLogado"), &d::TUsuarioLogado::StaticClass());
  EXPECT_EQ(c::FindROClass("TRelatorio"), nullptr);
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 0);
  da::UnregisterContract();
  d::UnregisterContract();
  EXPECT_EQ(c::RegisteredROClasses(), before_);
}

TEST_F(CentralRegistryTest, ASecondStartChangesNothingAndRemovalWaitsForAsManyExits) {
  c::RegisterContracts();
  const std::vector<const c::ClassInfo*> once = c::RegisteredROClasses();
  c::RegisterContracts();
  EXPECT_EQ(c::RegisteredROClasses(), once);
  EXPECT_EQ(Count(c::RegisteredExceptionClasses(), ct::ExceptionSession::StaticClass()), 1);
  c::UnregisterContracts();
  EXPECT_EQ(c::RegisteredROClasses(), once);
  c::UnregisterContracts();
  EXPECT_EQ(c::RegisteredROClasses(), before_);
}

TEST_F(CentralRegistryTest, TheExceptionCarriesItsClassNameAndMessage) {
  try {
    ct::ExceptionSession::StaticClass().raise("sessao expirada");
    ADD_FAILURE() << "no error";
  } catch (const norvex::EROException& e) {
    EXPECT_EQ(norvex::ExceptionClassName(e), "ExceptionSession");
    EXPECT_EQ(e.Message(), "sessao expirada");
  }
}

}  // namespace
