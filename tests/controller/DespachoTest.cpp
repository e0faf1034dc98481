// The request dispatcher: function names, member reading, what reaches the
// controller and what a bad body logs.
#include "ControleFixture.h"

namespace norvex::test {
namespace {

// Runs each request on its own thread to the end, then looks at what it left behind in four
// places: the registry events read by Entregas(), the request's log, the controller's log and the
// list from ChamadasEdicao().
class DespachoTest : public ControleTest {
 protected:
  void SetUp() override {
    ControleTest::SetUp();
    // The edition calls are read through a free function, not a member of this fixture, so they
    // are cleared before each test; the table test expects none and the edition test exactly
    // three.
    LimparChamadasEdicao();
    TNorvexLogger::Ambiente ambiente;
    // Both loggers' files are read back from the test's own folder, so the request's logger is
    // rooted there as well.
    ambiente.PastaExecutavel = pasta_;
    logPedido_ = std::make_shared<TNorvexLogger>(ambiente);
    // A separate directory and prefix keep the request's lines apart from the controller's,
    // because the table checks in which of the two logs an error lands.
    logPedido_->SetDiretorio("Logs\\ActiveMQ\\Leitor\\");
    logPedido_->SetPrefixo("pedido_");
  }

  // Runs one request thread to its end.
  void Executar(const std::string& funcao, const std::string& corpo, const std::string& sender = "Tunel-07") {
    auto pedido = MakeThread<TProcessarSolicitacoesTeste>(sender, "0001", "TopicoDoPedido", funcao, corpo, logPedido_);
    pedido->Start();
    // A failed ASSERT returns only from Executar, so after a timeout the test body still goes on
    // to its own checks.
    ASSERT_TRUE(pedido->WaitFor(10000));
  }
  std::string LogPedido() const { return LerLog(pasta_, *logPedido_); }
  std::vector<std::string> Entregas() const {
    std::vector<std::string> entregas;
    // rfind with position 0 can match only at the start, so this is a prefix test:
    // "ProcessarSolicitar 7 A1 ..." is kept, and events that begin otherwise are left out. Order
    // is preserved.
    for (const auto& e : eventos_->Lista())
      if (e.rfind("Processar", 0) == 0) entregas.push_back(e);
    return entregas;
  }

  std::shared_ptr<TNorvexLogger> logPedido_;
};

// One request and its expected traces. The name becomes the test's suffix, so it must be unique
// and made only of characters valid in a test name.
struct CasoDespacho {
  const char* nome;
  const char* funcao;
  const char* corpo;
  // Field order differs by operation: ProcessarSolicitar shows code, serial, sender, result,
  // timeout and rollover, while ProcessarEscrever shows code, serial, result and then the sender.
  const char* entrega;        // what reaches the registry; nullptr for nothing
  const char* linhaPedido;    // a line of the request's logger; nullptr for none expected
  // The ReceberComandos rows with a missing member or a body that is not JSON expect their error
  // here; the other failing rows expect theirs in the request's log.
  const char* linhaControle;  // a line of the controller's logger; nullptr for none expected
};

// WithParamInterface adds the parameter to a fixture that is already a test class; TestWithParam
// would bring in a second Test base.
class DespachoTabelaTest : public DespachoTest, public ::testing::WithParamInterface<CasoDespacho> {};

TEST_P(DespachoTabelaTest, EntregaOuLoga) {
  const CasoDespacho& caso = GetParam();
  Criar();
  Executar(caso.funcao, caso.corpo);
  if (caso.entrega != nullptr) {
    // Comparing the whole list also fails when the same request is delivered twice.
    EXPECT_EQ(Entregas(), std::vector<std::string>{caso.entrega});
  } else {
    EXPECT_TRUE(Entregas().empty());
  }
  const std::string logPedido = LogPedido();
  if (caso.linhaPedido != nullptr) {
    EXPECT_EQ(LinhasCom(logPedido, caso.linhaPedido).size(), 1u) << logPedido;
  } else {
    // Only error lines are ruled out here; other lines in the request's log do not fail the case.
    EXPECT_TRUE(LinhasCom(logPedido, "Erro em").empty()) << logPedido;
  }
  if (caso.linhaControle != nullptr) {
    EXPECT_EQ(LinhasCom(Log(), caso.linhaControle).size(), 1u) << Log();
  }
  // No row names one of the edition's own functions, so the dispatcher must not have called any of
  // them.
  EXPECT_TRUE(ChamadasEdicao().empty());
}

// Function names match in any letter case. The result is cut to its low byte: 260 gives 4, 262
// gives 6 and -1 gives 255. Halves round to the even neighbour, so 2.5 gives 2, 3.5 gives 4 and
// -2.5 gives -2, while 1e10 exceeds 32 bits and raises. Absent members of Solicitar read as 0,
// empty text or False, but a member of the wrong type raises EInvalidCast. Accented log text is
// written as Windows-1252 bytes, such as \xE3 for the a with tilde.
INSTANTIATE_TEST_SUITE_P(
    Casos, DespachoTabelaTest,
    ::testing::Values(
        CasoDespacho{"SolicitarEmMinusculas", "solicitar",
                     R"({"NumeroSerie":"A1","CodigoComando":7,"Resultado":260,"TimeOut":3})",
                     "ProcessarSolicitar 7 A1 Tunel-07 4 3 False", nullptr, nullptr},
        CasoDespacho{"SolicitarComRollover", "Solicitar",
                     R"({"NumeroSerie":"A1","CodigoComando":7,"Resultado":0,"TimeOut":3,"WeekNumberRollover":true})",
                     "ProcessarSolicitar 7 A1 Tunel-07 0 3 True", nullptr, nullptr},
        CasoDespacho{"SolicitarRolloverEmTextoEhErro", "Solicitar",
                     R"({"NumeroSerie":"A1","CodigoComando":7,"WeekNumberRollover":"True"})", nullptr,
                     "= (EInvalidCast)", nullptr},
        CasoDespacho{"SolicitarArredondaAoPar", "Solicitar",
                     R"({"NumeroSerie":"A1","CodigoComando":2.5,"Resultado":-1,"TimeOut":3.5})",
                     "ProcessarSolicitar 2 A1 Tunel-07 255 4 False", nullptr, nullptr},
        CasoDespacho{"SolicitarMeioNegativo", "Solicitar", R"({"NumeroSerie":"A1","CodigoComando":-2.5,"TimeOut":2.6})",
                     "ProcessarSolicitar -2 A1 Tunel-07 0 3 False", nullptr, nullptr},
        CasoDespacho{"SolicitarAlemDe32Bits", "Solicitar", R"({"NumeroSerie":"A1","CodigoComando":1e10})", nullptr,
                     "= (EConvertError) : '10000000000' is not a valid integer value", nullptr},
        CasoDespacho{"SolicitarSerieNumericaEhErro", "Solicitar", R"({"NumeroSerie":5,"CodigoComando":1})", nullptr,
                     "= (EInvalidCast)", nullptr},
        CasoDespacho{"SolicitarSemMembros", "Solicitar", "{}", "ProcessarSolicitar 0  Tunel-07 0 0 False", nullptr,
                     nullptr},
        CasoDespacho{"SolicitarCorpoQueNaoEhJSON", "Solicitar", "{\"NumeroSerie\":", nullptr,
                     "= (EConvertError) : Corpo da mensagem n\xE3o \xE9 um objeto JSON", nullptr},
        CasoDespacho{"SolicitarCorpoLista", "Solicitar", "[1,2]", nullptr, "= (EInvalidCast)", nullptr},
        CasoDespacho{"Escrever", "Escrever", R"({"NumeroSerie":"B2","CodigoComando":9,"Resultado":1})",
                     "ProcessarEscrever 9 B2 1 Tunel-07", nullptr, nullptr},
        CasoDespacho{"EscreverRegiaoDispositivo", "ESCREVERREGIAODISPOSITIVO",
                     R"({"NumeroSerie":"B2","CodigoComando":9,"Resultado":262})", "ProcessarEscrever 9 B2 6 Tunel-07",
                     nullptr, nullptr},
        CasoDespacho{"ReceberComandos", "ReceberComandos",
                     R"({"Comandos":[{"NumeroSerie":"C1","Codigo":1},{"NumeroSerie":"C2","Codigo":2}]})",
                     "ProcessarComandoACT_MQ 2 True C1 C2", nullptr, nullptr},
        CasoDespacho{"ReceberComandosSemMembro", "ReceberComandos", R"({"Mensagem":[]})", nullptr, nullptr,
                     "Erro em (TProcessarSolicitacoesPeriferico.ReceberComandos) = (EInvalidOperation) : Membro "
                     "Comandos ausente"},
        CasoDespacho{"ReceberComandosCorpoInvalido", "ReceberComandos", "nada", nullptr, nullptr,
                     "Erro em (TProcessarSolicitacoesPeriferico.ReceberComandos) = (EConvertError)"},
        CasoDespacho{"GetDadosMensagem", "getDadosMensagem",
                     R"({"Mensagem":{"CodigoComandoDispositivo":5,"Dados":"xyz","OffSet":2}})",
                     "ProcessarDadosMensagem 5 xyz 2", nullptr, nullptr},
        CasoDespacho{"GetDadosMensagemSemMembro", "getDadosMensagem", "{}", nullptr,
                     "= (EInvalidOperation) : Membro Mensagem ausente", nullptr},
        CasoDespacho{"ListaHorarioSemMembro", "getListaHorarioGMT", R"({"Lista":{}})", nullptr,
                     "= (EInvalidOperation) : Membro Mensagem ausente", nullptr},
        CasoDespacho{"ListaIgnoradosSemMembro", "ListaIgnorados", "{}", nullptr,
                     "= (EInvalidOperation) : Membro Mensagem ausente", nullptr},
        CasoDespacho{"FuncaoDesconhecida", "Desconhecida", "{}", nullptr,
                     "WARNING Fun\xE7\xE3o n\xE3o identificada: [Desconhecida]", nullptr}),
    [](const ::testing::TestParamInfo<CasoDespacho>& info) { return std::string(info.param.nome); });

TEST_F(DespachoTest, FuncoesDaEdicaoRecebemSenderECorpo) {
  Criar();
  const std::string corpo = A(R"({"Mensagem":"[\u0000 ção"})"_ansi);
  Executar("Processar", corpo, "TunelPelmora-3");
  Executar("ACUMULAR", "{}", "TunelPelmora-4");
  // An empty body is accepted here because the edition's functions receive plain text; Solicitar,
  // which reads members, logs an error when its body is not JSON.
  Executar("informarpacotesenviados", "", "TunelPelmora-5");
  const auto chamadas = ChamadasEdicao();
  // Must be an ASSERT: the lines below index the three calls.
  ASSERT_EQ(chamadas.size(), 3u);
  EXPECT_EQ(chamadas[0].Handler, "Processar");
  EXPECT_EQ(chamadas[0].Sender, "TunelPelmora-3");
  EXPECT_EQ(chamadas[0].Texto, corpo);
  // The recorded name is the handler's own spelling, although the request came as ACUMULAR.
  EXPECT_EQ(chamadas[1].Handler, "Acumular");
  EXPECT_EQ(chamadas[1].Sender, "TunelPelmora-4");
  EXPECT_EQ(chamadas[2].Handler, "InformarPacotesEnviados");
  EXPECT_TRUE(Entregas().empty());
}

TEST_F(DespachoTest, TestarConexaoComCorpoVazio) {
  Criar();
  Executar("TestarConexao", "");
  // The loop is advanced before the controller's log is read, so that work waiting on it can run.
  loop_.Advance(1000);
  EXPECT_EQ(LinhasCom(Log(), A("Conexão vinda do DBDispositivos as"_ansi)).size(), 1u);
}

TEST_F(DespachoTest, ListaIgnoradosSubstituiALista) {
  Configurar("[Configuracao]\nReplicado=1\nTimeOutDB=00:00:00\n");
  Criar();
  // With Replicado=1 and no list received yet, every device counts as replicated, which is the
  // starting point for the changes below.
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000003"));
  Executar("ListaIgnorados", R"({"Mensagem":[{"NumeroSerie":"00000003"},{"NumeroSerie":"A000"}]})");
  EXPECT_TRUE(controle_->ListaIgnoradosRecebida());
  EXPECT_FALSE(controle_->ReplicadoNaoIgnorado("00000003"));
  EXPECT_FALSE(controle_->ReplicadoNaoIgnorado("A000"));
  // Serial numbers compare by exact case, so ignoring A000 leaves a000 replicated.
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("a000"));
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000004"));
  EXPECT_EQ(LinhasCom(Log(), A("Adicionando Número Série para Lista de Ignorados: 00000003"_ansi)).size(), 1u);
  // A later list replaces it whole.
  Executar("ListaIgnorados", R"({"Mensagem":[{"NumeroSerie":"00000004"}]})");
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000003"));
  EXPECT_FALSE(controle_->ReplicadoNaoIgnorado("00000004"));
  // An empty one: every device replicated again.
  Executar("ListaIgnorados", R"({"Mensagem":[]})");
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000004"));
}

TEST_F(DespachoTest, ListaHorarioNaEsperaViraResolvedor) {
  Criar();
  loop_.Advance(1500);
  // The answer is meant to arrive during the wait for the time zones, so the test stops if
  // advancing 1500 has not brought the controller there.
  ASSERT_TRUE(controle_->AguardandoHorarioGMT());
  Executar("getListaHorarioGMT",
           R"({"Mensagem":{"ListaVeiculos":[{"NumeroSerie":"00000003","UsarGMTOperacao":"True","FusoHorarioOficial":-1}],"ListaEmpresas":[]}})");
  // The list arrives on the request's thread; the wait is seen to end only after the loop has
  // advanced.
  loop_.Advance(100);
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  // The -1 comes from FusoHorarioOficial in the body. The date 46188.5 is noon, as the fraction is
  // the part of the day.
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.5, 0, 0, 5), -1);
}

}  // namespace
}  // namespace norvex::test
