// The remote operations both editions send, and the controller's own
// senders through its manager.
#include <functional>
#include <sstream>

#include "ControleFixture.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uFuncoesDBD.h"

namespace norvex::test {
namespace {

using contracts::device::Lista_AlarmesV2;

// Joins each value with its type, as in "Integer:17;String:X;", so a value sent with the right
// text but the wrong type still fails. An empty string shows as "String:;" and is not lost.
std::string Texto(const std::vector<Variant>& valores) {
  std::ostringstream saida;
  for (const auto& v : valores) saida << VarTypeName(v.Type()) << ":" << v.AsString() << ";";
  return saida.str();
}

// One remote operation and the single send it must produce. The names and the values run in
// parallel: the first name belongs to the first "type:value;" piece.
struct CasoRemoto {
  const char* nome;
  // Takes only the manager, so the free functions run without a controller.
  std::function<void(IGerenteComunicacao&)> enviar;
  const char* tipo;
  const char* topico;
  const char* funcao;
  std::vector<std::string> nomes;
  const char* valores;
  std::vector<std::string> objetos;
};

// Needs no controller fixture, since a recording manager stands in for the real connection.
class OperacaoRemotaTest : public ::testing::TestWithParam<CasoRemoto> {};

TEST_P(OperacaoRemotaTest, TopicoFuncaoECorpo) {
  GerenteGravador gerente;
  GetParam().enviar(gerente);
  const auto envios = gerente.Envios();
  // Exactly one send per operation; the ASSERT also guards the envios[0] reads below.
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0].Tipo, GetParam().tipo);
  // Receiver and Texto are empty for every operation here: the topic alone addresses the message,
  // and its content travels as named values or objects.
  EXPECT_EQ(envios[0].Receiver, "");
  EXPECT_EQ(envios[0].Topico, GetParam().topico);
  EXPECT_EQ(envios[0].Funcao, GetParam().funcao);
  EXPECT_EQ(envios[0].Texto, "");
  EXPECT_EQ(envios[0].Nomes, GetParam().nomes);
  EXPECT_EQ(Texto(envios[0].Valores), GetParam().valores);
  EXPECT_EQ(envios[0].NomesObjetos, GetParam().objetos);
}

// Mind the order of the two neighbouring strings "14" (device identifier) and "10" (technology):
// InserirBaixaAlarmes takes the technology first, while InserirPendencia and
// AtualizarStatusPendencia take the identifier first. Both are strings, so the compiler accepts a
// swap and only these expected names and values reveal it. The timeout 0 is sent as a Date and
// prints as 30/12/99, day zero of that type.
INSTANTIATE_TEST_SUITE_P(
    Casos, OperacaoRemotaTest,
    ::testing::Values(
        CasoRemoto{"AtualizarStatusPendencia",
                   [](IGerenteComunicacao& g) {
                     AtualizarStatusPendencia(g, 17, "X", 0, "Srv1", "00000003", "14", "10");
                   },
                   "Parametros", "DBClient", "AtualizarStatusPendencia",
                   {"CodigoPendencia", "StatusPendencia", "TempoTimeout", "IdentificadorServidor", "NumeroSerie",
                    "IdentificadorDispositivo", "IdentificadorTecnologia"},
                   "Integer:17;String:X;Date:30/12/99;String:Srv1;String:00000003;String:14;String:10;",
                   {}},
        CasoRemoto{"SolicitarListaHorarioGMT", [](IGerenteComunicacao& g) { SolicitarListaHorarioGMT(g); }, "Mensagem",
                   "DBDispositivos", "getListaHorarioGMT", {}, "", {}},
        CasoRemoto{"InserirBaixaAlarmes",
                   [](IGerenteComunicacao& g) {
                     auto lista = Lista_AlarmesV2::Create();
                     InserirBaixaAlarmes(g, "00000003", "10", "14", *lista, "info", true);
                   },
                   "Objetos", "DBDispositivos", "InserirBaixaAlarmes",
                   {"NumeroSerie", "Tecnologia", "IdentificadorDispositivo", "InformacaoAdicional", "TipoBaixa"},
                   "String:00000003;String:10;String:14;String:info;Boolean:True;",
                   {"ListaAlarmes"}},
        CasoRemoto{"InserirPendencia",
                   [](IGerenteComunicacao& g) { InserirPendencia(g, "00000003", "14", "10", "", "pAB"); },
                   "Parametros", "DBDispositivos", "InserirPendencia",
                   {"NumeroSerie", "IdentificadorDispositivo", "Tecnologia", "Comando", "Parametros"},
                   "String:00000003;String:14;String:10;String:;String:pAB;", {}},
        CasoRemoto{"NotificarFinalizacaoBHR", [](IGerenteComunicacao& g) { NotificarFinalizacaoBHR(g, "00000003", 41); },
                   "Parametros", "DBDispositivosHistorico", "NotificarFinalizacaoBHR", {"NumeroSerie", "CodigoComando"},
                   "String:00000003;Integer:41;", {}},
        CasoRemoto{"SolicitarListaIgnorados", [](IGerenteComunicacao& g) { SolicitarListaIgnorados(g); }, "Mensagem",
                   "DBDispositivos", "SolicitarListaIgnorados", {}, "", {}}),
    [](const ::testing::TestParamInfo<CasoRemoto>& info) { return std::string(info.param.nome); });

class OperacoesControleTest : public ControleTest {
 protected:
  void SetUp() override {
    ControleTest::SetUp();
    // The controller can be created here because no test of this fixture sets a configuration
    // first.
    Criar();
  }
};

TEST_F(OperacoesControleTest, OperacoesDoControleUsamSeuGerente) {
  // The controller's methods take the same arguments as the free functions, minus the manager; the
  // sends must show up in the fixture's gerente_, in call order.
  controle_->AtualizarStatusPendencia(5, "E", 0, "Srv", "1", "14", "10");
  controle_->NotificarFinalizacaoBHR("1", 5);
  controle_->InserirPendencia("1", "14", "10", "", "p");
  controle_->InserirBaixaAlarmes("1", "10", "14", *Lista_AlarmesV2::Create(), "", false);
  const auto envios = gerente_->Envios();
  ASSERT_EQ(envios.size(), 4u);
  EXPECT_EQ(envios[0].Funcao, "AtualizarStatusPendencia");
  EXPECT_EQ(envios[1].Funcao, "NotificarFinalizacaoBHR");
  EXPECT_EQ(envios[2].Funcao, "InserirPendencia");
  EXPECT_EQ(envios[3].Funcao, "InserirBaixaAlarmes");
  // This is the class of the object sent, whereas the table above checks the name it is sent
  // under, ListaAlarmes.
  EXPECT_EQ(envios[3].ClassesObjetos, std::vector<std::string>{"Lista_AlarmesV2"});
}

}  // namespace
}  // namespace norvex::test
