// The registration tick: broker start, the time-zone request and its wait,
// the ignore-list request, re-arming; the time-out timer, the connection
// test, exceptions that reach the loop and the stop.
#include <thread>

#include "ControleFixture.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "platform/Exceptions.h"

namespace norvex::test {
namespace {

using contracts::device::ListaVeiculoCRC;
using contracts::device::TGMT;


size_t Quantos(const std::vector<ChamadaEnvio>& envios) { return envios.size(); }

class RegistroServidorTest : public ControleTest {
 protected:
  // The counters read the sends recorded under one function name. They are totals since the start
  // of the test, so a value that stays the same means no new request.
  size_t PedidosGMT() const { return Quantos(gerente_->Envios("getListaHorarioGMT")); }
  size_t PedidosIgnorados() const { return Quantos(gerente_->Envios("SolicitarListaIgnorados")); }
};

// The clock is moved to 1499 and then by 1, which pins the first tick to 1500 exactly.
// TimeOutDB=00:00:00 lets the wait for the time-zone list end at once, so the whole tick runs
// inside one Advance; other tests here use the same setting for that.
TEST_F(RegistroServidorTest, PrimeiroTiqueAos1500ComOsDadosDoBroker) {
  Configurar(
      "[ActiveMQ]\nIP=10.9.8.7\nPorta=61700\nIdentificador=Srv1\nUsuario=operador\nSenha=s3nh4-n40-l0g4d4\n"
      "[Configuracao]\nTimeOutDB=00:00:00\n");
  Criar();
  loop_.Advance(1499);
  EXPECT_TRUE(gerente_->Inicios().empty());
  loop_.Advance(1);
  const auto inicios = gerente_->Inicios();
  ASSERT_EQ(inicios.size(), 1u);
  EXPECT_TRUE(inicios[0].ComClasse);
  EXPECT_EQ(inicios[0].TopicoLeitura, "TestePelmora");
  EXPECT_EQ(inicios[0].Identificador, "Srv1");
  EXPECT_EQ(inicios[0].Host, "10.9.8.7");
  EXPECT_EQ(inicios[0].Porta, 61700);
  EXPECT_EQ(inicios[0].TempoLimite, 60000);
  EXPECT_EQ(inicios[0].LogEscritor, controle_->logEscritor());
  EXPECT_EQ(inicios[0].LogLeitor, controle_->logLeitor());
  EXPECT_EQ(inicios[0].Credenciais.Login, "operador");
  EXPECT_EQ(inicios[0].Credenciais.Passcode, "s3nh4-n40-l0g4d4");

  const std::string log = Log();
  EXPECT_EQ(LinhasCom(log, "Iniciando gerenciamento ActiveMQ").size(), 1u);
  EXPECT_EQ(LinhasCom(log, "Gerenciamento de ActiveMQ OK").size(), 1u);
  EXPECT_EQ(PedidosGMT(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 1u);
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 10000u);

  // Stop and destruction come first, so the lines they log are searched for the password too.
  EncerrarDMPrincipal();
  controle_.reset();
  EXPECT_EQ(LerTudo(pasta_ + "Logs").find("s3nh4-n40-l0g4d4"), std::string::npos);
}

TEST_F(RegistroServidorTest, ComunicacaoAtivaNaoReinicia) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  gerente_->Ativa = true;
  Criar();
  loop_.Advance(1500);
  EXPECT_TRUE(gerente_->Inicios().empty());
  EXPECT_TRUE(LinhasCom(Log(), "Gerenciamento de ActiveMQ").empty());
  EXPECT_EQ(PedidosIgnorados(), 1u);
}

TEST_F(RegistroServidorTest, InicioQueFalhaLogaFALHOUAntesDoErroERearmaCom3000) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  // The start is recorded even though it throws, so Inicios counts failed attempts too: one here,
  // two after the retry.
  gerente_->AtivarAoIniciar = false;
  gerente_->AoIniciar = [] { throw EInOutError("sem broker"); };
  Criar();
  loop_.Advance(1500);
  const std::string log = Log();
  const size_t falhou = log.find("Gerenciamento de ActiveMQ FALHOU");
  const size_t erro = log.find(A("Erro em (Iniciar comunicação com o ActiveMQ) = (EInOutError) : sem broker"_ansi));
  ASSERT_NE(falhou, std::string::npos);
  ASSERT_NE(erro, std::string::npos);
  EXPECT_LT(falhou, erro);
  // The rest of the tick did not run.
  EXPECT_EQ(PedidosGMT(), 0u);
  EXPECT_EQ(PedidosIgnorados(), 0u);
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 3000u);

  gerente_->AoIniciar = nullptr;
  gerente_->AtivarAoIniciar = true;
  // The retry interval counts from the failure at 1500: nothing new at 4499, the second start at
  // 4500.
  loop_.Advance(2999);
  EXPECT_EQ(gerente_->Inicios().size(), 1u);
  loop_.Advance(1);
  EXPECT_EQ(gerente_->Inicios().size(), 2u);
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 10000u);
}

// A braked start waits on the loop, which goes on serving its timers; the
// start is made, without braking again, once the manager allows it (when
// the timer comes, the wait it then gives is waited too), and the rest of
// the tick follows.
TEST_F(RegistroServidorTest, InicioFreadoEsperaNoLacoAteOInicioPermitido) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  // Caught by reference, so the test can move the permitted moment while the wait runs. It starts
  // at 61500, and at 1500 the manager therefore answers 60000.
  uint64_t permitido = 1500 + 60000;
  gerente_->EsperaInicio = [&] { return static_cast<uint32_t>(permitido > loop_.NowMs() ? permitido - loop_.NowMs() : 0); };
  Criar();
  loop_.Advance(1500);
  EXPECT_EQ(gerente_->Frenagens.load(), 1);
  EXPECT_EQ(LinhasCom(Log(), "Iniciando gerenciamento ActiveMQ").size(), 1u);
  EXPECT_FALSE(controle_->tmrRegistrarServidorMQ()->Enabled());
  loop_.Advance(30000);
  // The clock is at 31500 and the permitted moment becomes 66500. The timer still comes at 61500,
  // is told to wait 5000 more, and the next step stops at 66499, one short of the start.
  permitido += 5000;
  loop_.Advance(34999);
  EXPECT_TRUE(gerente_->Inicios().empty());
  EXPECT_TRUE(LinhasCom(Log(), "Gerenciamento de ActiveMQ").empty());
  EXPECT_EQ(PedidosIgnorados(), 0u);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), 13u);  // the 5-second check runs meanwhile
  loop_.Advance(1);
  EXPECT_EQ(gerente_->Inicios().size(), 1u);
  EXPECT_EQ(gerente_->Frenagens.load(), 1);
  EXPECT_EQ(LinhasCom(Log(), "Gerenciamento de ActiveMQ OK").size(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 1u);
  EXPECT_TRUE(controle_->tmrRegistrarServidorMQ()->Enabled());
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 10000u);
}

// The stop during a braked start's wait ends the wait: the start is never made.
TEST_F(RegistroServidorTest, ParadaDuranteInicioFreadoNaoOFaz) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  gerente_->EsperaInicio = [this] { return static_cast<uint32_t>(loop_.NowMs() < 61500 ? 61500 - loop_.NowMs() : 0); };
  Criar();
  // This is 15 seconds into a wait of 60. The later step of 120000 goes well past 61500, where the
  // start would have been made.
  loop_.Advance(16500);
  EncerrarDMPrincipal();
  loop_.Advance(120000);
  EXPECT_TRUE(gerente_->Inicios().empty());
  EXPECT_TRUE(LinhasCom(Log(), "Gerenciamento de ActiveMQ").empty());
  EXPECT_EQ(PedidosIgnorados(), 0u);
  controle_.reset();
}

TEST_F(RegistroServidorTest, InicioSemErroQueNaoAtivaLogaFALHOUESegue) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  // No exception, yet the manager stays inactive: the result line says FALHOU, but the tick goes
  // on and keeps the normal 10000. It is the exception that cuts a tick short, not the failed
  // state.
  gerente_->AtivarAoIniciar = false;
  Criar();
  loop_.Advance(1500);
  EXPECT_EQ(LinhasCom(Log(), "Gerenciamento de ActiveMQ FALHOU").size(), 1u);
  EXPECT_TRUE(LinhasCom(Log(), "Erro em (Iniciar").empty());
  EXPECT_EQ(PedidosIgnorados(), 1u);
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 10000u);
}

TEST_F(RegistroServidorTest, FalhaAoPedirIgnoradosRearmaCom3000) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  // The throw comes from a request after a successful start. It ends in the same handler, so the
  // log line names the start of the communication and the tick is retried after 3000.
  gerente_->AoEnviar = [](const ChamadaEnvio& c) {
    if (c.Funcao == "SolicitarListaIgnorados") throw EExternalException("fila ocupada");
  };
  Criar();
  loop_.Advance(1500);
  EXPECT_EQ(LinhasCom(Log(), A("Erro em (Iniciar comunicação com o ActiveMQ) = (EExternalException) : fila ocupada"_ansi)).size(),
            1u);
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 3000u);
}

TEST_F(RegistroServidorTest, PedidoDaListaQueNaoSaiDaOErroDoPedidoESegue) {
  // Unlike a failure of the ignore-list request, this one is handled inside the time-zone request:
  // it logs its own error, closes with its exit line and lets the tick go on at the normal
  // interval. The 0 min. is the pause while no resolver exists.
  gerente_->AoEnviar = [](const ChamadaEnvio& c) {
    if (c.Funcao == "getListaHorarioGMT") throw EExternalException("fila ocupada");
  };
  Criar();
  loop_.Advance(1500);
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  const std::string log = Log();
  EXPECT_EQ(LinhasCom(log, A("Próxima tentativa de carga: 0 min.) = (EExternalException) : fila ocupada"_ansi)).size(), 1u);
  EXPECT_EQ(LinhasCom(log, "<- PedirHorarioGMT").size(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 1u);
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 10000u);
}

// While the time-zone request waits, the tick is off and the loop serves
// other events; the ignore list is asked for when the wait ends.
TEST_F(RegistroServidorTest, EsperaDaListaSemTiqueNemIgnorados) {
  // The wait starts at 1500 and may last 30 seconds, so it is still open at 31499.
  Configurar("[Configuracao]\nTimeOutDB=00:00:30\n");
  Criar();
  loop_.Advance(1500);
  EXPECT_EQ(PedidosGMT(), 1u);
  EXPECT_TRUE(controle_->AguardandoHorarioGMT());
  EXPECT_FALSE(controle_->tmrRegistrarServidorMQ()->Enabled());
  loop_.Advance(29999);
  EXPECT_TRUE(controle_->AguardandoHorarioGMT());
  EXPECT_EQ(gerente_->Inicios().size(), 1u);
  EXPECT_EQ(PedidosGMT(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 0u);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), 6u);  // the 5-second check runs meanwhile
  // The wait is looked at in steps, so the test gives it up to 100 more instead of the exact
  // millisecond. The clock starts at 12:00:00, hence the 12:00:31 in the log line.
  loop_.Advance(100);
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  const std::string log = Log();
  EXPECT_EQ(LinhasCom(log, A("Erro em (PedirHorarioGMT - Recarregar lista de horário GMT - Próxima tentativa de carga: 0 min.) = (Exception) : PedirHorarioGMT Timeout ao aguardar resposta da lista de horário GMT!"_ansi))
                .size(),
            1u);
  EXPECT_EQ(LinhasCom(log, A("PedirHorarioGMT - Consultar lista de horário de verão - TimeOut: 15.06 12:00:31"_ansi)).size(),
            1u);
  EXPECT_EQ(PedidosIgnorados(), 1u);
  EXPECT_TRUE(controle_->tmrRegistrarServidorMQ()->Enabled());
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 10000u);
  // Without a resolver every tick asks again.
  loop_.Advance(10000);
  EXPECT_EQ(PedidosGMT(), 2u);
}

TEST_F(RegistroServidorTest, ListaQueChegaNaEsperaMontaOResolvedor) {
  Criar();
  loop_.Advance(1500);
  ASSERT_TRUE(controle_->AguardandoHorarioGMT());
  // The list is handed over from another thread while the request waits on the loop; join makes
  // sure it is there before the clock moves, so the next check finds it.
  std::thread([&] { controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -2)); }).join();
  loop_.Advance(100);
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  const std::string log = Log();
  EXPECT_EQ(LinhasCom(log, A("INFORMANDO LISTA HORÁRIO GMT"_ansi)).size(), 1u);
  EXPECT_EQ(LinhasCom(log, "Processar Resposta GMT").size(), 1u);
  EXPECT_EQ(LinhasCom(log, A("PedirHorarioGMT - Lista de horário de GMT OK [00 Empresas e 01 Veículos]"_ansi)).size(), 1u);
  EXPECT_EQ(LinhasCom(log, "-> PedirHorarioGMT").size(), 1u);
  EXPECT_EQ(LinhasCom(log, "<- PedirHorarioGMT").size(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 1u);
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.5, 0, 0, 5), -2);
  EXPECT_TRUE(Pausas().empty());

  // Not asked again for TempoConsulta (1 hour) ...
  loop_.Advance(3600000 - 200);
  // Ticks ran through this whole time without asking; the step stops 200 short of the hour so that
  // no due request can slip in.
  EXPECT_EQ(PedidosGMT(), 1u);
  // ... unless forced.
  controle_->ForcarConsultaGMT();
  loop_.Advance(10000);
  EXPECT_EQ(PedidosGMT(), 2u);
}

TEST_F(RegistroServidorTest, ListaNaMesmaVerificacaoSoAPrimeiraConta) {
  Criar();
  loop_.Advance(1500);
  // Both lists come in with no step of the loop between them. Both are logged as received, but the
  // first one is used and the second is dropped: the answer is -2, not -5.
  controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -2));
  controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -5));
  loop_.Advance(100);
  EXPECT_EQ(LinhasCom(Log(), A("INFORMANDO LISTA HORÁRIO GMT"_ansi)).size(), 2u);
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.5, 0, 0, 5), -2);
}

TEST_F(RegistroServidorTest, ListaVaziaPedeDeNovoNoProximoTique) {
  Criar();
  loop_.Advance(1500);
  // A list without companies or vehicles ends the wait but builds no resolver, so the next tick
  // asks again instead of holding off for the hour.
  controle_->ReceberListaHorarioGMT(*TGMT::Create());
  loop_.Advance(100);
  EXPECT_EQ(LinhasCom(Log(), A("PedirHorarioGMT - Lista de horário GMT retornou vazia e deve ser recarregada!"_ansi)).size(),
            1u);
  loop_.Advance(10000);
  EXPECT_EQ(PedidosGMT(), 2u);
}

TEST_F(RegistroServidorTest, ListaDe256EmpresasNaoEhVazia) {
  Criar();
  loop_.Advance(1500);
  auto lista = TGMT::Create();
  // 256 is the first count that turns into 0 when kept in one byte. A test for emptiness on such a
  // byte would take this full list for an empty one.
  for (int i = 0; i < 256; ++i) lista->GetListaEmpresas()->Add()->SetCodigo(i);
  controle_->ReceberListaHorarioGMT(*lista);
  loop_.Advance(100);
  EXPECT_EQ(LinhasCom(Log(), A("Lista de horário de GMT OK [256 Empresas e 00 Veículos]"_ansi)).size(), 1u);
}

TEST_F(RegistroServidorTest, TimeOutDBZeroFalhaNaHoraComResolvedorEspera5Minutos) {
  Criar();
  loop_.Advance(1500);
  controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -2));
  loop_.Advance(100);
  // With 0 the forced request times out in the tick that makes it, so no wait is open afterwards.
  // The pause is 5 minutes instead of 0 because a resolver already exists.
  controle_->SetTimeOutDB(0);
  controle_->ForcarConsultaGMT();
  loop_.Advance(10000);
  EXPECT_EQ(PedidosGMT(), 2u);
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  EXPECT_EQ(LinhasCom(Log(), A("Próxima tentativa de carga: 5 min.) = (Exception)"_ansi)).size(), 1u);
  // The old resolver stays; the next request comes 5 minutes later.
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.5, 0, 0, 5), -2);
  loop_.Advance(300000);
  EXPECT_EQ(PedidosGMT(), 2u);
  loop_.Advance(10000);
  EXPECT_EQ(PedidosGMT(), 3u);
}

TEST_F(RegistroServidorTest, CopiaQueFalhaParadoDepoisPedidoNormal) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:02\n");
  Criar();
  // The list arrives while nobody waits for it and its copy fails. That failure may not carry
  // over: the later request must wait normally, still open 500 into its 2000, and take the good
  // list with -4.
  controle_->FalharCopia = true;
  controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -2));
  EXPECT_EQ(LinhasCom(Log(), "Erro em (ProcessarRespostaHorarioVerao) = (EOutOfMemory)").size(), 1u);
  controle_->FalharCopia = false;
  loop_.Advance(1500);
  EXPECT_TRUE(controle_->AguardandoHorarioGMT());
  loop_.Advance(500);
  EXPECT_TRUE(controle_->AguardandoHorarioGMT());
  controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -4));
  loop_.Advance(100);
  EXPECT_EQ(LinhasCom(Log(), A("Lista de horário de GMT OK"_ansi)).size(), 1u);
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.5, 0, 0, 5), -4);
}

TEST_F(RegistroServidorTest, CopiaQueFalhaNaEsperaEncerraAEspera) {
  Configurar("[Configuracao]\nTimeOutDB=00:01:00\n");
  Criar();
  loop_.Advance(1500);
  // Here the copy fails during the wait. The wait ends within 100 instead of running its full
  // minute, logs the time-out line all the same, and the tick goes on to the ignore list.
  controle_->FalharCopia = true;
  controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -2));
  loop_.Advance(100);
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  EXPECT_EQ(LinhasCom(Log(), "Timeout ao aguardar resposta").size(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 1u);
}

TEST_F(RegistroServidorTest, IgnoradosPedidosAteChegarUmaLista) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  Criar();
  loop_.Advance(1500);
  loop_.Advance(10000);
  EXPECT_EQ(PedidosIgnorados(), 2u);
  // Even an empty list counts as received: the flag records the arrival, not the content. The next
  // 20000 cover two ticks, and neither asks.
  controle_->AtualizarListaIgnorados(*ListaVeiculoCRC::Create());
  EXPECT_TRUE(controle_->ListaIgnoradosRecebida());
  loop_.Advance(20000);
  EXPECT_EQ(PedidosIgnorados(), 2u);
}

TEST_F(RegistroServidorTest, VerificacaoDeTimeOutACada5Segundos) {
  Criar();
  loop_.Advance(4999);
  EXPECT_TRUE(EventosCom("VerificarTimeOut").empty());
  loop_.Advance(1);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), 1u);
  // An exception in the check gives one log line and leaves the timer running, so the third check
  // comes 5000 later as usual.
  registro_->FalharVerificacao = true;
  loop_.Advance(5000);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), 2u);
  EXPECT_EQ(LinhasCom(Log(), A("= (EInvalidOperation) : falha na verificação"_ansi)).size(), 1u);
  registro_->FalharVerificacao = false;
  loop_.Advance(5000);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), 3u);
}

TEST_F(RegistroServidorTest, DoisTestesDeConexaoNumSegundoDaoUmaLinha) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  Criar();
  std::thread([&] { controle_->TestarConexao(); }).join();
  loop_.Advance(500);
  std::thread([&] { controle_->TestarConexao(); }).join();
  loop_.Advance(499);
  EXPECT_TRUE(LinhasCom(Log(), A("Conexão vinda do DBDispositivos"_ansi)).empty());
  loop_.Advance(1);
  const auto linhas = LinhasCom(Log(), A("Conexão vinda do DBDispositivos as 15/06/26 12:00:01 - Ok"_ansi));
  EXPECT_EQ(linhas.size(), 1u);
  loop_.Advance(5000);
  EXPECT_EQ(LinhasCom(Log(), A("Conexão vinda do DBDispositivos"_ansi)).size(), 1u);
  EXPECT_FALSE(controle_->tmrConex()->Enabled());
}

TEST_F(RegistroServidorTest, ExcecaoNoLacoDaUmaLinhaEOLacoSegue) {
  Criar();
  loop_.Post([] { throw EConvertError("valor estranho 8237"); });
  loop_.Advance(0);
  EXPECT_EQ(LinhasCom(Log(), "(EConvertError) : valor estranho 8237").size(), 1u);
  loop_.Advance(5000);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), 1u);
}

// --------------------------------------------------------------- the stop

TEST_F(RegistroServidorTest, ParadaEmOrdemComJanelaTopDepoisLeft) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  janela_.TopValor = 123;
  janela_.LeftValor = 45;
  ambiente_.Janela = &janela_;
  Criar();
  loop_.Advance(1500);
  // Two commands count as alive. The task that sets this to 0 is posted, not run directly, so the
  // stop can see it only if it serves the loop while waiting; otherwise it would sit out its full
  // time.
  registro_->Vivos = 2;
  // The end notifications come through the loop while the stop waits.
  registro_->AoPararTodos = [this] { loop_.Post([this] { registro_->Vivos = 0; }); };
  EncerrarDMPrincipal();

  const auto eventos = eventos_->Lista();
  const auto encerrar = std::find(eventos.begin(), eventos.end(), "EncerrarComunicacao");
  const auto parar = std::find(eventos.begin(), eventos.end(), "PararTodos");
  ASSERT_NE(encerrar, eventos.end());
  ASSERT_NE(parar, eventos.end());
  EXPECT_LT(encerrar, parar);
  EXPECT_EQ(dormido_, 0u);
  const std::string log = Log();
  const size_t entra = log.find(A("-> Aguardando finalização dos comandos"_ansi));
  const size_t sai = log.find(A("<- Aguardando finalização dos comandos"_ansi));
  ASSERT_NE(entra, std::string::npos);
  ASSERT_NE(sai, std::string::npos);
  EXPECT_LT(entra, sai);
  const std::string arquivo = LerArquivo(Configuracao());
  const size_t top = arquivo.find("[POSICIONAMENTO]\nTOP=123\nLEFT=45");
  EXPECT_NE(top, std::string::npos) << arquivo;

  // Nothing ticks after the stop.
  const size_t inicios = gerente_->Inicios().size();
  const size_t verificacoes = EventosCom("VerificarTimeOut").size();
  // A minute covers several ticks and twelve checks, so a timer left running would change one of
  // the counts.
  loop_.Advance(60000);
  EXPECT_EQ(gerente_->Inicios().size(), inicios);
  EXPECT_EQ(EventosCom("VerificarTimeOut").size(), verificacoes);
  controle_.reset();
}

TEST_F(RegistroServidorTest, ParadaEsperaNoMaximo3SegundosPelosComandos) {
  Criar();
  // This command never ends, so the stop has to give up by itself. The upper bound of 3100 leaves
  // room for the steps in which the wait looks again.
  registro_->Vivos = 1;
  const uint64_t antes = loop_.NowMs();
  EncerrarDMPrincipal();
  const uint64_t esperado = loop_.NowMs() - antes;
  EXPECT_GE(esperado, 3000u);
  EXPECT_LT(esperado, 3100u);
  EXPECT_EQ(LinhasCom(Log(), A("<- Aguardando finalização dos comandos"_ansi)).size(), 1u);
  controle_.reset();
}

TEST_F(RegistroServidorTest, ParadaSemJanelaNaoEscrevePosicao) {
  Configurar("[Configuracao]\nTimeOutDB=00:00:00\n");
  Criar();
  EncerrarDMPrincipal();
  // Unlike the test of the ordered stop, this one sets no window in the environment, and then the
  // section is not even created.
  EXPECT_EQ(LerArquivo(Configuracao()).find("POSICIONAMENTO"), std::string::npos);
  controle_.reset();
}

TEST_F(RegistroServidorTest, ParadaDuranteEsperaSoEncerraAEspera) {
  Configurar("[Configuracao]\nTimeOutDB=00:01:00\n");
  Criar();
  loop_.Advance(1500);
  ASSERT_TRUE(controle_->AguardandoHorarioGMT());
  EncerrarDMPrincipal();
  EXPECT_FALSE(controle_->AguardandoHorarioGMT());
  // Longer than the one-minute limit: a time-out still pending after the stop would log its line
  // here.
  loop_.Advance(120000);
  const std::string log = Log();
  EXPECT_TRUE(LinhasCom(log, "Timeout ao aguardar").empty());
  EXPECT_EQ(LinhasCom(log, "<- PedirHorarioGMT").size(), 1u);
  EXPECT_EQ(PedidosIgnorados(), 0u);
  // The request closes its log block before the stop begins to wait for commands, so the two do
  // not overlap.
  EXPECT_LT(log.find("<- PedirHorarioGMT"), log.find(A("-> Aguardando finalização dos comandos"_ansi)));
  controle_.reset();
}

}  // namespace
}  // namespace norvex::test
