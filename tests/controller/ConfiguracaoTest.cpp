// The controller's creation: the configuration file's keys, defaults and
// corrections, the edition part, the timers it arms.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ControleFixture.h"
#include "foundations/FuncoesComuns.h"

namespace norvex::test {
namespace {

// Creates the controller from small configuration files and checks what it made of them: defaults
// for missing or unreadable keys, limits on out-of-range values, and the time zone offset written
// back to the file. A table drives most of this, each row giving the file's text and a function
// that inspects the controller and the file as it stands after creation. Further tests cover the
// names derived from the executable, the timers armed at creation, and a file that cannot be
// written. Everything a test wants to influence must be set before Criar, since the reading
// happens there.
struct CasoConfiguracao {
  const char* nome;
  const char* arquivo;  // the configuration file; nullptr for none
  // Gets the file's text as read again after creation, so a row can check corrections on disk as
  // well as in memory.
  std::function<void(const TDMControleDispositivo&, const std::string& arquivoDepois)> verificar;
};

class ConfiguracaoTest : public ControleTest, public ::testing::WithParamInterface<CasoConfiguracao> {};

TEST_P(ConfiguracaoTest, LeChavesComPadroesECorrecoes) {
  // nullptr leaves the folder without a file, which is a different start from an empty one.
  if (GetParam().arquivo != nullptr) Configurar(GetParam().arquivo);
  Criar();
  // The file is read only now, after Criar, because creation may have rewritten it.
  GetParam().verificar(*controle_, LerArquivo(Configuracao()));
}

// One minute as a fraction of a day, the unit in which the controller keeps its timeouts: 00:05:00
// is 5/1440, about 0.00347.
constexpr double kMinuto = 1.0 / 1440.0;

INSTANTIATE_TEST_SUITE_P(
    Casos, ConfiguracaoTest,
    ::testing::Values(
        CasoConfiguracao{"SemArquivo", nullptr,
                         [](const TDMControleDispositivo& c, const std::string& depois) {
                           EXPECT_EQ(c.Logger()->LogLevel(), stDebug);
                           EXPECT_EQ(c.LogProcessar()->LogLevel(), stDebug);
                           EXPECT_EQ(c.logLeitor()->LogLevel(), stDebug);
                           EXPECT_EQ(c.logEscritor()->LogLevel(), stDebug);
                           EXPECT_DOUBLE_EQ(c.TimeOutDB(), 1 * kMinuto);
                           EXPECT_DOUBLE_EQ(c.TimeOut(), 5 * kMinuto);
                           EXPECT_EQ(c.TempoConsulta(), 1);
                           EXPECT_EQ(c.FusoHorarioPadrao(), -3);
                           EXPECT_EQ(c.ConfigStomp()->IP, "127.0.0.1");
                           EXPECT_EQ(c.ConfigStomp()->Porta, 61613);
                           // The identifier defaults to the executable's name, which the fixture
                           // sets to "wexlor"; the topic checked next is the default argument of
                           // Criar.
                           EXPECT_EQ(c.ConfigStomp()->Identificador, "wexlor");
                           EXPECT_EQ(c.ConfigStomp()->TopicoLeitura, "TestePelmora");
                           EXPECT_EQ(c.ConfigStomp()->TempoLimite, 60000);
                           EXPECT_FALSE(c.Replicado());
                           // Creation leaves a file behind even where there was none, with the
                           // offset as an explicit key.
                           EXPECT_NE(depois.find("[Configuracao]"), std::string::npos);
                           EXPECT_NE(depois.find("FusoHorarioPadrao=-3"), std::string::npos);
                         }},
        CasoConfiguracao{"FusoDozeFica", "[Configuracao]\nFusoHorarioPadrao=12\n",
                         [](const TDMControleDispositivo& c, const std::string& depois) {
                           // 12 and -12 are the outermost offsets accepted, and both are kept as
                           // they are.
                           EXPECT_EQ(c.FusoHorarioPadrao(), 12);
                           EXPECT_NE(depois.find("FusoHorarioPadrao=12"), std::string::npos);
                         }},
        CasoConfiguracao{"FusoMenosDozeFica", "[Configuracao]\nFusoHorarioPadrao=-12\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           EXPECT_EQ(c.FusoHorarioPadrao(), -12);
                         }},
        CasoConfiguracao{"FusoTrezeViraMenosTres", "[Configuracao]\nFusoHorarioPadrao=13\n",
                         [](const TDMControleDispositivo& c, const std::string& depois) {
                           // An offset out of range is not cut back to the nearest limit: 13
                           // becomes -3, not 12. The corrected value also replaces the old one on
                           // disk, so the next start reads a valid offset.
                           EXPECT_EQ(c.FusoHorarioPadrao(), -3);
                           EXPECT_NE(depois.find("FusoHorarioPadrao=-3"), std::string::npos);
                           EXPECT_EQ(depois.find("FusoHorarioPadrao=13"), std::string::npos);
                         }},
        CasoConfiguracao{"FusoMenosTrezeViraMenosTres", "[Configuracao]\nFusoHorarioPadrao=-13\n",
                         [](const TDMControleDispositivo& c, const std::string& depois) {
                           EXPECT_EQ(c.FusoHorarioPadrao(), -3);
                           EXPECT_NE(depois.find("FusoHorarioPadrao=-3"), std::string::npos);
                         }},
        CasoConfiguracao{"FusoTextoViraMenosTres", "[Configuracao]\nFusoHorarioPadrao=abc\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // Text that is no number ends at the same -3 as an offset out of range.
                           EXPECT_EQ(c.FusoHorarioPadrao(), -3);
                         }},
        CasoConfiguracao{"TempoConsultaZero", "[HorarioVerao]\nTempoConsulta=0\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_EQ(c.TempoConsulta(), 1); }},
        CasoConfiguracao{"TempoConsultaNegativo", "[HorarioVerao]\nTempoConsulta=-5\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_EQ(c.TempoConsulta(), 1); }},
        CasoConfiguracao{"TempoConsulta48", "[HorarioVerao]\nTempoConsulta=48\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_EQ(c.TempoConsulta(), 48); }},
        CasoConfiguracao{"TempoConsulta49", "[HorarioVerao]\nTempoConsulta=49\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_EQ(c.TempoConsulta(), 48); }},
        CasoConfiguracao{"TimeOutVinteMinutos", "[Configuracao]\nTimeOut=00:20:00\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // Here the value is cut to its upper limit, 15 minutes, unlike the
                           // offset, which falls back to its default. The settings page has a
                           // tighter limit of 5 for the same key.
                           EXPECT_DOUBLE_EQ(c.TimeOut(), 15 * kMinuto);
                         }},
        CasoConfiguracao{"TimeOutTrintaSegundos", "[Configuracao]\nTimeOut=00:00:30\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // Less than a minute is accepted and not rounded up: 30 seconds stays
                           // half a minute.
                           EXPECT_DOUBLE_EQ(c.TimeOut(), 0.5 * kMinuto);
                         }},
        CasoConfiguracao{"TimeOutDBZero", "[Configuracao]\nTimeOutDB=00:00:00\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_EQ(c.TimeOutDB(), 0); }},
        CasoConfiguracao{"TimeOutDBSeteMinutos", "[Configuracao]\nTimeOutDB=00:07:00\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // The database timeout has its own ceiling of 5 minutes, so 7 is cut to
                           // 5, while zero is kept as zero.
                           EXPECT_DOUBLE_EQ(c.TimeOutDB(), 5 * kMinuto);
                         }},
        CasoConfiguracao{"TimeOutDBTexto", "[Configuracao]\nTimeOutDB=logo\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // Text that cannot be read as a time gives the default of one minute,
                           // not zero.
                           EXPECT_DOUBLE_EQ(c.TimeOutDB(), 1 * kMinuto);
                         }},
        CasoConfiguracao{"NivelDesconhecidoEhDebug", "[Log]\nLevel=debug\n[ActiveMQ]\nLogLevel=qualquer\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // Level names need their prefix: "debug" is not recognised. An unknown
                           // name gives stDebug, the same level as a missing key.
                           EXPECT_EQ(c.Logger()->LogLevel(), stDebug);
                           EXPECT_EQ(c.logLeitor()->LogLevel(), stDebug);
                         }},
        CasoConfiguracao{"NiveisSemCaixa", "[Log]\nLevel=STERROR\n[ActiveMQ]\nLogLevel=stwarning\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // The two keys govern different pairs: Level in [Log] sets the main and
                           // processing logs, LogLevel in [ActiveMQ] the reader's and writer's.
                           // Giving them different levels shows that neither key spills into the
                           // other pair.
                           EXPECT_EQ(c.Logger()->LogLevel(), stError);
                           EXPECT_EQ(c.LogProcessar()->LogLevel(), stError);
                           EXPECT_EQ(c.logLeitor()->LogLevel(), stWarning);
                           EXPECT_EQ(c.logEscritor()->LogLevel(), stWarning);
                         }},
        CasoConfiguracao{"ReplicadoUm", "[Configuracao]\nReplicado=1\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_TRUE(c.Replicado()); }},
        CasoConfiguracao{"ReplicadoTextoTrueEhFalso", "[Configuracao]\nReplicado=True\n",
                         [](const TDMControleDispositivo& c, const std::string&) { EXPECT_FALSE(c.Replicado()); }},
        CasoConfiguracao{"SecoesSemCaixa",
                         "[activemq]\nidentificador=Servidor7\nip=10.1.2.3\nporta=61999\n[CONFIGURACAO]\nreplicado=5\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           EXPECT_EQ(c.ConfigStomp()->Identificador, "Servidor7");
                           EXPECT_EQ(c.ConfigStomp()->IP, "10.1.2.3");
                           EXPECT_EQ(c.ConfigStomp()->Porta, 61999);
                           // The flag is read as a number, so 5 counts as true just as 1 does,
                           // while the word True in the row above does not.
                           EXPECT_TRUE(c.Replicado());
                         }},
        CasoConfiguracao{"PortaTextoEhPadrao", "[ActiveMQ]\nPorta=muitas\n",
                         [](const TDMControleDispositivo& c, const std::string&) {
                           // A port that is no number falls back to the default without stopping
                           // creation.
                           EXPECT_EQ(c.ConfigStomp()->Porta, 61613);
                         }}),
    [](const ::testing::TestParamInfo<CasoConfiguracao>& info) { return std::string(info.param.nome); });

// Pairs an executable name with the two names derived from it, the broker identifier and the
// configuration file. They follow different rules, hence separate fields.
struct CasoNome {
  const char* nome;
  const char* executavel;
  const char* identificador;
  const char* arquivo;
};

class NomeExecutavelTest : public ControleTest, public ::testing::WithParamInterface<CasoNome> {};

TEST_P(NomeExecutavelTest, DaIdentificadorEArquivo) {
  ambiente_.NomeExecutavel = GetParam().executavel;
  // The value 7 serves as a marker. The default is 1, so reading 7 back proves that the controller
  // opened the file under exactly this name.
  EscreverArquivo(pasta_ + GetParam().arquivo, "[HorarioVerao]\nTempoConsulta=7\n");
  Criar();
  EXPECT_EQ(controle_->ConfigStomp()->Identificador, GetParam().identificador);
  EXPECT_EQ(controle_->TempoConsulta(), 7);
}

// The identifier ends at the first dot, while the file name replaces only the last extension:
// "srv.a.b" gives "srv" and "srv.a.dat". "TANDREL" becomes "Tandrel" as identifier, but its file
// keeps the capitals, which matters where file names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(Casos, NomeExecutavelTest,
                         ::testing::Values(CasoNome{"Minusculo", "wexlor", "wexlor", "wexlor.dat"},
                                           CasoNome{"ComExtensao", "Wexlor.exe", "Wexlor", "Wexlor.dat"},
                                           CasoNome{"Maiusculo", "TANDREL", "Tandrel", "TANDREL.dat"},
                                           CasoNome{"DoisPontos", "srv.a.b", "srv", "srv.a.dat"}),
                         [](const ::testing::TestParamInfo<CasoNome>& info) { return std::string(info.param.nome); });

TEST_F(ControleTest, CriacaoArmaOsDoisTimers) {
  Criar();
  EXPECT_TRUE(controle_->tmrRegistrarServidorMQ()->Enabled());
  EXPECT_EQ(controle_->tmrRegistrarServidorMQ()->Interval(), 1500u);
  EXPECT_TRUE(controle_->tmrVerificarTimeOut()->Enabled());
  EXPECT_EQ(controle_->tmrVerificarTimeOut()->Interval(), 5000u);
  // The third timer exists after creation but must stay off until something else enables it.
  EXPECT_FALSE(controle_->tmrConex()->Enabled());
  EXPECT_EQ(controle_->ContadorBaixas(), 0);
  // Creation also registers the controller as the global one, which the fixture clears again in
  // TearDown.
  EXPECT_EQ(DMPrincipal(), controle_);
  const std::string log = Log();
  EXPECT_EQ(LinhasCom(log, "-> Configurando servidor do Dispositivo").size(), 1u);
  EXPECT_EQ(LinhasCom(log, "<- Configurando servidor do Dispositivo").size(), 1u);
}

// ProximoContadorBaixas raises the counter and returns the new value, so the first number handed
// out is 1. ContadorBaixas only reads, and still gives 2 after two calls.
TEST_F(ControleTest, ContadorBaixasIncrementaELe) {
  Criar();
  EXPECT_EQ(controle_->ProximoContadorBaixas(), 1);
  EXPECT_EQ(controle_->ProximoContadorBaixas(), 2);
  EXPECT_EQ(controle_->ContadorBaixas(), 2);
}

TEST_F(ControleTest, ComJanelaRestauraUmaVez) {
  // The fixture leaves the window unset, so it has to be supplied before Criar for the restore to
  // happen during creation.
  ambiente_.Janela = &janela_;
  Criar();
  EXPECT_EQ(janela_.Restauracoes, 1);
}

// A configuration that cannot be written: the corrected offset stays in
// memory, the reading goes on and the broker registration is armed.
TEST_F(ControleTest, ArquivoQueNaoSeEscreveNaoImpedeORegistro) {
  // A directory in the file's place makes the write fail whatever the user's rights. With no
  // readable keys the offset has to be written, so the failing path is certain to run.
  std::filesystem::create_directory(Configuracao());
  Criar();
  EXPECT_EQ(controle_->FusoHorarioPadrao(), -3);
  EXPECT_EQ(controle_->TempoConsulta(), 1);
  EXPECT_TRUE(controle_->tmrRegistrarServidorMQ()->Enabled());
  EXPECT_TRUE(controle_->tmrVerificarTimeOut()->Enabled());
  // The failure is logged once, with the step and the exception's class, and does not leave the
  // constructor's caller with an exception.
  const auto erros = LinhasCom(Log(), "Erro em (TDMControleDispositivo.DataModuleCreate - FusoHorarioPadrao) = (EInOutError)");
  EXPECT_EQ(erros.size(), 1u);
  // Moves the virtual clock by the registration timer's full interval of 1500 ms. The timer then
  // fires and starts the manager once, which shows more than its being enabled.
  loop_.Advance(1500);
  EXPECT_EQ(gerente_->Inicios().size(), 1u);
}

TEST_F(ControleTest, ArquivoSomenteLeituraNaoImpedeORegistro) {
  // Permission bits do not hold root back, so the write would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  // The offset 20 is out of range and forces a write, while TempoConsulta is a valid key read
  // after it: finding 7 shows that the failed write did not cut the reading short.
  Configurar("[Configuracao]\nFusoHorarioPadrao=20\n[HorarioVerao]\nTempoConsulta=7\n");
  chmod(Configuracao().c_str(), 0444);
  // The folder is locked as well, because a read-only file can still be replaced by renaming
  // another over it when its folder is writable.
  chmod(pasta_.c_str(), 0555);
  Criar();
  // Write access returns before the checks, since TearDown has to delete the folder's contents.
  chmod(pasta_.c_str(), 0755);
  EXPECT_EQ(controle_->FusoHorarioPadrao(), -3);
  EXPECT_EQ(controle_->TempoConsulta(), 7);
  EXPECT_TRUE(controle_->tmrRegistrarServidorMQ()->Enabled());
  EXPECT_EQ(LinhasCom(Log(), "Erro em (TDMControleDispositivo.DataModuleCreate - FusoHorarioPadrao)").size(), 1u);
  // Memory and disk differ from here on: the controller works with -3 while the file keeps the 20
  // it could not replace.
  EXPECT_NE(LerArquivo(Configuracao()).find("FusoHorarioPadrao=20"), std::string::npos);
}

}  // namespace
}  // namespace norvex::test
