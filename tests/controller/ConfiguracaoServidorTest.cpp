// The settings page without its widgets: a fake page and a fake prompt on
// both editions' controllers. Restaurar fills the page, Aplicar validates,
// asks, applies and writes exactly its keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControleFixture.h"
#include "controller/ConfiguracaoServidor.h"
#include "controller/ProgramaServidor.h"
#include "editions/apc/APCServices.h"
#include "editions/serial/SerialServices.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace norvex::test {
namespace {

class PromptGravador : public IPrompt {
 public:
  void Mensagem(const std::string& Texto) override { caixas.push_back("Mensagem: " + Texto); }
  void Erro(const std::string& Texto) override { caixas.push_back("Erro: " + Texto); }
  bool Confirmar(const std::string& Texto) override {
    caixas.push_back("Confirmar: " + Texto);
    // The question is recorded before it is answered, so an unanswered one still shows in caixas.
    // The size test comes first, so proxima advances only when an answer is taken and never
    // indexes past the end.
    return proxima < respostas.size() && respostas[proxima++];
  }
  std::vector<std::string> caixas;
  std::vector<bool> respostas;  // the answers to Confirmar, in order; No when none is left
  size_t proxima = 0;
};

// Ler hands back whatever the test put in valores, so a test types into the page by assigning that
// field. Nothing is validated here.
class PaginaGravadora : public IPaginaConfiguracao {
 public:
  TPaginaConfiguracao Ler() const override { return valores; }
  void Escrever(const TPaginaConfiguracao& Pagina) override { valores = Pagina; }
  void SetAlterada(bool Alterada) override { alterada = Alterada; }
  void Focar(TCampoConfiguracao Campo) override { focos.push_back(Campo); }
  TPaginaConfiguracao valores;
  // Empty until SetAlterada is called, which lets a test tell a page that was never touched from
  // one whose buttons were switched off with false.
  std::optional<bool> alterada;
  std::vector<TCampoConfiguracao> focos;
};

// The expected texts are compared whole, so every space and \r counts. Those with accents go
// through _ansi and A, which makes the comparison one of ANSI bytes and not of this source's own
// encoding.
const std::string kPorta = "Favor informar uma porta maior do que 1024!";
const std::string kSemIdentificador = A("A informação de um identificador para o servidor é obrigatório!"_ansi);
const std::string kSemHost = A("A informação de um endereço para o servidor é obrigatório!"_ansi);
const std::string kAvisoIdentificador = A(
    "Cuidado!!!\r\rAlteração de identificação do servidor único pode fazer \rcom que mais de um servidor trate a "
    "mesma mensagem \rcausando informações duplicadas no sistema.\r\rDeseja continuar?"_ansi);
const std::string kAvisoEndereco = A(
    "Cuidado!!!\r\rAlteração de configuração de IP e/ou Porta do ActiveMQ \rpode fazer com que informações não "
    "sejam passadas para o ActiveMQ\rou até mesmo que informações indesejadas sejam enviadas para o ambiente de "
    "produção! \r Favor certificar que a opção 'REPLICAÇÃO' está ligada\"\r\rDeseja continuar?"_ansi);

// A configuration file as operators keep it: a comment, credentials, a line
// that is no key.
const std::string kDat =
    "; servidor de testes\r\n"
    "[ActiveMQ]\r\n"
    "IP=10.0.0.5\r\n"
    "Porta=61613\r\n"
    "Identificador=Servidor-A\r\n"
    "Usuario=operador\r\n"
    "Senha=segredo\r\n"
    "LogLevel=stWarning\r\n"
    "isto nao e uma chave\r\n"
    "[Configuracao]\r\n"
    "TimeOutDB=00:02:00\r\n"
    "TimeOut=00:15:00\r\n"
    "Replicado=0\r\n"
    "FusoHorarioPadrao=-3\r\n"
    "[HorarioVerao]\r\n"
    "TempoConsulta=6\r\n"
    "[Log]\r\n"
    "Level=stWarning\r\n";

// Records the level the broker threads are handed, besides the rest.
class GerenteComNivel : public GerenteGravador {
 public:
  using GerenteGravador::GerenteGravador;
  // The base is called first so its own recording still happens. Each call adds one entry to both
  // vectors, so comparing one with a single-element vector also proves that the threads were
  // updated exactly once.
  void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) override {
    GerenteGravador::AtualizarConfiguracaoStomp(Config, Nivel);
    niveis.push_back(LogLevelToStr(Nivel));
    hosts.push_back(Config.IP);
  }
  std::vector<std::string> niveis, hosts;
};

// The edition is held as a function, not as a built program, so each test creates its own and no
// state passes between tests.
struct Edicao {
  const char* nome;
  TProgramaServidor (*programa)();
};
const Edicao kEdicoes[] = {{"Wexlor", serial::ProgramaWexlor}, {"Tandrel", apc::ProgramaTandrel}};

class ConfiguracaoServidorTest : public ControleTest, public ::testing::WithParamInterface<Edicao> {
 protected:
  // The base SetUp puts its plain manager in ambiente_, so the replacement must come after it.
  // gerente_ is redirected too: inherited helpers and tests that look through it then see the same
  // object the controller uses.
  void SetUp() override {
    ControleTest::SetUp();
    gerente_ = gerenteNivel_;
    ambiente_.Gerente = gerenteNivel_;
  }
  // The base TearDown ends only a controller held in controle_, which these tests leave empty. The
  // edition must therefore be ended and released here first, before the base waits for the threads
  // and removes the folder.
  void TearDown() override {
    if (edicao_) EncerrarDMPrincipal();
    edicao_.reset();
    ControleTest::TearDown();
  }

  // An empty text writes no file at all, leaving whatever the test prepared at that path.
  // programa_ is kept as a member because Variante returns a reference into it, so this must run
  // before Variante, Restaurada or Aplicar.
  void CriarEdicao(const std::string& dat) {
    if (!dat.empty()) Configurar(dat);
    programa_ = GetParam().programa();
    edicao_ = programa_.CriarControle(ambiente_);
  }
  const TVarianteConfiguracao& Variante() const { return programa_.Janela.Configuracao; }
  TPaginaConfiguracao Restaurada() const {
    return RestaurarConfiguracao(*edicao_, Variante().NivelLogBrokerProprio);
  }
  // Skips the page and its buttons: the result says whether the values were accepted. Tests that
  // care about the button state go through BotaoAplicar instead.
  bool Aplicar(const TPaginaConfiguracao& pagina) { return AplicarConfiguracao(*edicao_, pagina, prompt_, Variante()); }

  TProgramaServidor programa_;
  std::shared_ptr<TDMControleDispositivo> edicao_;
  PromptGravador prompt_;
  // Built from the base's eventos_, which already exists because base members are initialised
  // before those of the derived class.
  std::shared_ptr<GerenteComNivel> gerenteNivel_ = std::make_shared<GerenteComNivel>(eventos_);
};

TEST_P(ConfiguracaoServidorTest, RestaurarFillsThePageFromTheSettings) {
  CriarEdicao(kDat);
  const TPaginaConfiguracao pagina = Restaurada();
  EXPECT_EQ(pagina.Host, "10.0.0.5");
  EXPECT_EQ(pagina.Porta, "61613");
  EXPECT_EQ(pagina.Identificador, "Servidor-A");
  // The topic has no key in the file; the page must show the one the edition's controller
  // supplies.
  EXPECT_EQ(pagina.Aplicacao, edicao_->RetornaTopicoLeitura());
  EXPECT_EQ(pagina.NivelLog, stWarning);
  EXPECT_EQ(pagina.TimeOutDBD, 2);
  // The spin edit holds at most 5: a configured 15 minutes shows as 5.
  EXPECT_EQ(pagina.TimeOutTunel, 5);
  EXPECT_EQ(pagina.TextoTimeOutTunel, "5");
  EXPECT_EQ(pagina.IntervaloHorarioVerao, 6);
  EXPECT_FALSE(pagina.Replicado);
  // The broker level in the file reaches the page only in the edition that has its own field for
  // it. The other gets an empty text, although the key is present.
  EXPECT_EQ(pagina.NivelLogBroker, Variante().NivelLogBrokerProprio ? "stWarning" : "");
}

// Times are held as fractions of a day, and 5/1440 has no exact binary form. Multiplying back can
// land just under 5, where plain truncation would show 4, so the conversion has to round.
TEST_P(ConfiguracaoServidorTest, FiveMinutesAsAFractionOfADayShowAsFive) {
  CriarEdicao("[Configuracao]\r\nTimeOut=00:05:00\r\nTimeOutDB=00:03:00\r\n");
  EXPECT_EQ(Restaurada().TimeOutTunel, 5);
  EXPECT_EQ(Restaurada().TimeOutDBD, 3);
}

// mudar edits a copy of the restored page, and caixas is the full list of boxes expected, in
// order. An empty list means that nothing may be shown.
struct CasoValidacao {
  const char* nome;
  std::function<void(TPaginaConfiguracao&)> mudar;
  std::vector<bool> respostas;
  bool aceita;
  std::vector<std::string> caixas;
};

// Adds nothing to the fixture, but gives the table below a suite name of its own, which is why it
// needs a separate instantiation at the end.
class ValidacaoTest : public ConfiguracaoServidorTest {};

// Refusals come before questions, and at most one question is asked. Port 1023 stops with an error
// box; 1024 passes that check but differs from the configured 61613, so it is asked about.
// Identifier and host are compared without regard to case.
TEST_P(ValidacaoTest, ChecksInOrderAndAsksOnlyWhereAChangeIsRisky) {
  const std::vector<CasoValidacao> casos = {
      {"Port1023Refused", [](TPaginaConfiguracao& p) { p.Porta = "1023"; }, {}, false, {"Erro: " + kPorta}},
      {"PortNotANumberIsZero", [](TPaginaConfiguracao& p) { p.Porta = "abc"; }, {}, false, {"Erro: " + kPorta}},
      {"Port1024AskedAsAChange", [](TPaginaConfiguracao& p) { p.Porta = "1024"; }, {true}, true,
       {"Confirmar: " + kAvisoEndereco}},
      {"BlankIdentifier", [](TPaginaConfiguracao& p) { p.Identificador = " \t "; }, {}, false,
       {"Erro: " + kSemIdentificador}},
      {"BlankHost", [](TPaginaConfiguracao& p) { p.Host = "  "; }, {}, false, {"Erro: " + kSemHost}},
      {"IdentifierOnlyInCaseIsNoChange", [](TPaginaConfiguracao& p) { p.Identificador = "SERVIDOR-a"; }, {}, true,
       {}},
      {"HostOnlyInCaseIsNoChange", [](TPaginaConfiguracao& p) { p.Host = "10.0.0.5"; }, {}, true, {}},
      {"OnlyThePortAsksB_No", [](TPaginaConfiguracao& p) { p.Porta = "61614"; }, {false}, false,
       {"Confirmar: " + kAvisoEndereco}},
      {"OnlyTheHostAsksB_Yes", [](TPaginaConfiguracao& p) { p.Host = "broker.local"; }, {true}, true,
       {"Confirmar: " + kAvisoEndereco}},
      {"IdentifierAndHostAskOnlyA", [](TPaginaConfiguracao& p) {
         // Two risky changes, one answer: the identifier's question takes precedence and the
         // address question is not asked after it.
         p.Identificador = "Servidor-B";
         p.Host = "broker.local";
       }, {true}, true, {"Confirmar: " + kAvisoIdentificador}},
      {"IdentifierChangedNo", [](TPaginaConfiguracao& p) { p.Identificador = "Servidor-B"; }, {false}, false,
       {"Confirmar: " + kAvisoIdentificador}},
  };
  // One controller serves every case because validation applies nothing. If the accepted port 1024
  // were stored, the later case that changes only the identifier's case would find a port
  // difference and ask.
  CriarEdicao(kDat);
  const TPaginaConfiguracao original = Restaurada();
  for (const CasoValidacao& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TPaginaConfiguracao pagina = original;
    caso.mudar(pagina);
    // A fresh prompt for each case keeps boxes and unused answers from leaking into the next one.
    PromptGravador prompt;
    prompt.respostas = caso.respostas;
    // ValidarConfiguracao takes values already trimmed and converted. Text such as "abc" becomes 0
    // and so falls under the same port refusal as 1023.
    const int32_t porta = StrToIntDef(Trim(pagina.Porta), 0);
    EXPECT_EQ(ValidarConfiguracao(*edicao_, prompt, Trim(pagina.Identificador), Trim(pagina.Host), porta),
              caso.aceita);
    EXPECT_EQ(prompt.caixas, caso.caixas);
  }
}

TEST_P(ConfiguracaoServidorTest, RefusedChangesNothing) {
  CriarEdicao(kDat);
  TPaginaConfiguracao pagina = Restaurada();
  pagina.Porta = "61614";
  // These three changes raise no question themselves. They are here to show that a No to the port
  // question holds back the whole page, not just the port.
  pagina.TimeOutTunel = 2;
  pagina.NivelLog = stError;
  pagina.Replicado = true;
  prompt_.respostas = {false};
  PaginaGravadora fake;
  fake.valores = pagina;
  // Set beforehand so that a stray SetAlterada(false) would be noticed.
  fake.alterada = true;
  BotaoAplicar(*edicao_, fake, prompt_, Variante());
  EXPECT_EQ(fake.alterada, std::optional<bool>(true)) << "the buttons stay enabled";
  EXPECT_EQ(LerArquivo(Configuracao()), kDat);
  EXPECT_EQ(edicao_->ConfigStomp()->Porta, 61613);
  // Still the file's 15 minutes: neither the 2 typed here nor the 5 to which the page limits the
  // value has reached the controller.
  EXPECT_DOUBLE_EQ(edicao_->TimeOut(), MinutosParaDias(15));
  EXPECT_FALSE(edicao_->Replicado());
  EXPECT_EQ(edicao_->Logger()->LogLevel(), stWarning);
  EXPECT_TRUE(gerente_->Envios().empty());
}

// The whole file is compared, so the comment, the credentials, the line that is no key and the
// order of the keys must all survive. TimeOut changes from 15 to 5 minutes although nobody edited
// it, because the restored page holds at most 5 and applying writes what the page holds.
TEST_P(ConfiguracaoServidorTest, AcceptedWritesExactlyItsKeysAndLeavesTheRestOfTheFile) {
  CriarEdicao(kDat);
  TPaginaConfiguracao pagina = Restaurada();
  pagina.Porta = "61614";
  pagina.Host = " broker.local ";
  pagina.NivelLog = stError;
  pagina.NivelLogBroker = "stDebug";
  pagina.IntervaloHorarioVerao = 12;
  pagina.Replicado = true;
  // Host and port both change, yet they share one question, so a single Yes is enough.
  prompt_.respostas = {true};
  PaginaGravadora fake;
  fake.valores = pagina;
  BotaoAplicar(*edicao_, fake, prompt_, Variante());
  EXPECT_EQ(fake.alterada, std::optional<bool>(false));
  // The page carries stDebug in both editions, but only the one with its own broker level writes
  // it. The other must leave the key as it was found.
  const bool proprio = Variante().NivelLogBrokerProprio;
  const std::string esperado = std::string(
                                   "; servidor de testes\r\n"
                                   "[ActiveMQ]\r\n"
                                   "IP=broker.local\r\n"
                                   "Porta=61614\r\n"
                                   "Identificador=Servidor-A\r\n"
                                   "Usuario=operador\r\n"
                                   "Senha=segredo\r\n") +
                               (proprio ? "LogLevel=stDebug\r\n" : "LogLevel=stWarning\r\n") +
                               "isto nao e uma chave\r\n"
                               "[Configuracao]\r\n"
                               "TimeOutDB=00:02:00\r\n"
                               "TimeOut=00:05:00\r\n"
                               "Replicado=1\r\n"
                               "FusoHorarioPadrao=-3\r\n"
                               "[HorarioVerao]\r\n"
                               "TempoConsulta=12\r\n"
                               "[Log]\r\n"
                               "Level=stError\r\n";
  EXPECT_EQ(LerArquivo(Configuracao()), esperado);
}

// Shows where keys go when there is no file to start from. FusoHorarioPadrao comes first because
// creating the controller already wrote it; the rest follow in the order in which applying writes
// them, each new section after a blank line.
TEST_P(ConfiguracaoServidorTest, NewKeysAreWrittenInTheirOrder) {
  CriarEdicao("");
  TPaginaConfiguracao pagina = Restaurada();
  // Differs from the default 61613, which is why one Yes has to be queued.
  pagina.Porta = "1024";
  prompt_.respostas = {true};
  ASSERT_TRUE(Aplicar(pagina));
  const std::string esperado =
      std::string(
          "[Configuracao]\r\nFusoHorarioPadrao=-3\r\nReplicado=0\r\nTimeOutDB=00:01:00\r\nTimeOut=00:05:00\r\n"
          "\r\n[ActiveMQ]\r\nIP=127.0.0.1\r\nPorta=1024\r\nIdentificador=wexlor\r\n") +
      (Variante().NivelLogBrokerProprio ? "LogLevel=stDebug\r\n" : "") +
      "\r\n[HorarioVerao]\r\nTempoConsulta=1\r\n\r\n[Log]\r\nLevel=stDebug\r\n";
  EXPECT_EQ(LerArquivo(Configuracao()), esperado);
}

TEST_P(ConfiguracaoServidorTest, AcceptedAppliesEverySettingAndTheBrokerThreadsGetThem) {
  CriarEdicao(kDat);
  TPaginaConfiguracao pagina = Restaurada();
  pagina.Host = " h ";
  pagina.Identificador = "  Servidor-B ";
  pagina.Porta = "2000";
  pagina.TimeOutTunel = 3;
  pagina.TimeOutDBD = 4;
  pagina.NivelLog = stError;
  pagina.NivelLogBroker = "stWarning";
  pagina.IntervaloHorarioVerao = 24;
  pagina.Replicado = true;
  // Identifier, host and port all change, but only the identifier's question is asked, so one
  // answer covers them.
  prompt_.respostas = {true};
  ASSERT_TRUE(Aplicar(pagina));

  const auto config = edicao_->ConfigStomp();
  EXPECT_EQ(config->IP, "h");
  EXPECT_EQ(config->Identificador, "Servidor-B");
  EXPECT_EQ(config->Porta, 2000);
  EXPECT_EQ(config->TopicoLeitura, edicao_->RetornaTopicoLeitura());
  EXPECT_DOUBLE_EQ(edicao_->TimeOut(), MinutosParaDias(3));
  EXPECT_DOUBLE_EQ(edicao_->TimeOutDB(), MinutosParaDias(4));
  EXPECT_EQ(edicao_->TempoConsulta(), 24);
  EXPECT_TRUE(edicao_->Replicado());
  EXPECT_EQ(edicao_->Logger()->LogLevel(), stError);
  // The processing log has no level of its own on the page and follows the main one.
  EXPECT_EQ(edicao_->LogProcessar()->LogLevel(), stError);
  const TIniFile ini(Configuracao());
  EXPECT_EQ(ini.ReadString("ActiveMQ", "IP", ""), "h");
  EXPECT_EQ(ini.ReadString("ActiveMQ", "Identificador", ""), "Servidor-B");
  EXPECT_EQ(ini.ReadString("ActiveMQ", "Usuario", ""), "operador");
  EXPECT_EQ(ini.ReadString("ActiveMQ", "Senha", ""), "segredo");

  // Exactly one update reaches the threads, and it carries the trimmed host.
  EXPECT_EQ(gerenteNivel_->hosts, std::vector<std::string>{"h"});
  if (Variante().NivelLogBrokerProprio) {
    // Wexlor: the broker threads take the page's own broker level.
    EXPECT_EQ(gerenteNivel_->niveis, std::vector<std::string>{"stWarning"});
    EXPECT_EQ(ini.ReadString("ActiveMQ", "LogLevel", ""), "stWarning");
  } else {
    // Tandrel: the main level serves all four loggers.
    EXPECT_EQ(gerenteNivel_->niveis, std::vector<std::string>{"stError"});
    EXPECT_EQ(edicao_->logLeitor()->LogLevel(), stError);
    EXPECT_EQ(edicao_->logEscritor()->LogLevel(), stError);
    EXPECT_EQ(ini.ReadString("ActiveMQ", "LogLevel", ""), "stWarning");
  }
}

// The check is on the typed text, not on the spin edit's number, and a whole number is read as
// hours: "24" is no time of day, while "5" is. In the second case the DBD text is valid, so the
// check gets as far as the tunnel field.
TEST_P(ConfiguracaoServidorTest, ATimeOutThatReadsAsNoTimeIsRefusedWithItsFieldFocused) {
  CriarEdicao(kDat);
  struct Caso {
    const char* nome;
    std::string dbd, tunel;
    std::string mensagem;
    std::vector<TCampoConfiguracao> focos;
  };
  const std::string dbdInvalido = A("Tempo de TimeOut DBD é inválido"_ansi);
  const std::vector<Caso> casos = {
      {"DBD", "24", "5", "Mensagem: " + dbdInvalido, {TCampoConfiguracao::TimeOutDBD}},
      {"Tunel", "5", "x", "Mensagem: " + Variante().TimeOutTunelInvalido, {TCampoConfiguracao::TimeOutTunel}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    PaginaGravadora fake;
    fake.valores = Restaurada();
    // A changed port would normally bring up the address question. As the list of boxes holds only
    // the message, the time check must come before the validation and its questions.
    fake.valores.Porta = "1024";
    fake.valores.TextoTimeOutDBD = caso.dbd;
    fake.valores.TextoTimeOutTunel = caso.tunel;
    PromptGravador prompt;
    BotaoAplicar(*edicao_, fake, prompt, Variante());
    EXPECT_EQ(prompt.caixas, std::vector<std::string>{caso.mensagem});
    EXPECT_EQ(fake.focos, caso.focos);
    EXPECT_FALSE(fake.alterada.has_value());
  }
  EXPECT_EQ(LerArquivo(Configuracao()), kDat);
}

TEST_P(ConfiguracaoServidorTest, AFailedWriteReachesTheCallerAndThePageStaysChanged) {
  // A directory at the file's path makes writing fail even for root, which file permissions would
  // not. It has to be there before the controller is created, and creation must survive it.
  std::filesystem::create_directory(Configuracao());
  CriarEdicao("");
  PaginaGravadora fake;
  fake.valores = Restaurada();
  fake.valores.Porta = "1024";
  fake.alterada = true;
  // Without this Yes the page would be refused before any write was tried, and nothing would be
  // thrown.
  prompt_.respostas = {true};
  EXPECT_THROW(BotaoAplicar(*edicao_, fake, prompt_, Variante()), EInOutError);
  EXPECT_EQ(fake.alterada, std::optional<bool>(true));
  EXPECT_TRUE(std::filesystem::is_directory(Configuracao()));
}

TEST_P(ConfiguracaoServidorTest, ATestCommandThatCannotBeSentShowsItsBoxAndGoesOn) {
  CriarEdicao("");
  // The recording manager runs this hook when something is sent, so the failure arises inside the
  // send itself. The test then expects both the box and the exception: showing the error does not
  // swallow it.
  gerente_->AoEnviar = [](const ChamadaEnvio&) { throw EInvalidOperation("fila fechada"); };
  EXPECT_THROW(EnviarComandoTeste(*edicao_, prompt_, programa_.Janela, "00000003", "", "pAB"), EInvalidOperation);
  EXPECT_EQ(prompt_.caixas,
            std::vector<std::string>{A("Erro: Erro no envio da mensagem : EInvalidOperation » fila fechada"_ansi)});
  // The parameters are logged as the hexadecimal codes of their bytes: "pAB" gives 70, 41 and 42.
  // The line must be there once even though the send failed.
  EXPECT_EQ(LinhasCom(LerLog(pasta_, *edicao_->Logger()), "Comando de teste InserirPendencia[00000003] Parametros 704142").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Edicoes, ConfiguracaoServidorTest, ::testing::ValuesIn(kEdicoes),
                         [](const auto& info) { return std::string(info.param.nome); });
// Parameters given to the base fixture's suite do not carry over to a derived one, so this table
// is instantiated separately.
INSTANTIATE_TEST_SUITE_P(Edicoes, ValidacaoTest, ::testing::ValuesIn(kEdicoes),
                         [](const auto& info) { return std::string(info.param.nome); });

// A bare number counts as hours and must lie from 0 to 23; surrounding blanks are ignored. With a
// colon the text is read as a time, so "12:30" passes and "25:00" does not.
TEST(LeComoHora, AWholeNumberOfHoursOrATimeReads) {
  const std::pair<const char*, bool> casos[] = {{"0", true},      {"5", true},      {"23", true},   {" 7 ", true},
                                                {"24", false},    {"-1", false},    {"", false},    {"abc", false},
                                                {"12:30", true},  {"00:05:00", true}, {"25:00", false}};
  for (const auto& [texto, le] : casos) EXPECT_EQ(LeComoHora(texto), le) << "'" << texto << "'";
}

}  // namespace
}  // namespace norvex::test
