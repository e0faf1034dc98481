/*
 * Runs a single command's thread from push to end against a scripted tunnel, and checks the
 * requests it sends, its pauses and its log lines. The fixture installs two callbacks: one makes
 * the thread and keeps it, the other answers each tunnel request from inside the send. A request
 * the script leaves unanswered is counted, and the test thread then moves the loop's clock past
 * the deadline so the wait can end. Most behaviour sits in one parameter table; separate tests
 * cover template errors, the tunnel's time-out, late answers and overridden hooks. Callbacks must
 * be in place before the command is pushed, because the thread may send at once.
 */
#include "controller/uThreadProcessador.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ComandosTestSupport.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
using test::EnvioRemoto;

// Turns the ANSI literals of `_ansi` into a std::string, so they can be joined with the serial
// number and compared with log lines byte by byte.
std::string A(std::string_view ansi) { return std::string(ansi); }

// The worked template: retry interval two minutes, command 41 07 04 00 5A.
const std::string kModelo =
    "T=00:02:00\rN=3\rE=1:1\rA=C\rL=0\rT=S\rV=A7\rE=1:2\rA=P\rL=0\rT=B\rV=9\rE=1:1\rA=C\rL=0\rT=W\rV=1:30\r";
// A template whose second field does not fit its byte.
const std::string kModeloComErro = "T=00:02:00\rN=2\rE=1:1\rA=C\rL=0\rT=S\rV=A7\rE=1:1\rA=C\rL=0\rT=B\rV=300\r";

// Negative, so it cannot clash with a real answer, which is passed on as a uint8_t. It also stands
// for a script that has run out.
constexpr int kSemResposta = -1;

// How the tunnel answers: one entry per "Solicitar" and per write, in order.
struct Roteiro {
  // Answers are used up by position: {4, 4, 4, 0} answers the first three requests with 4 and the
  // fourth with 0, and a fifth would get no answer.
  std::vector<int> solicitar{};
  // Shared by "Escrever" and "EscreverRegiaoDispositivo", which advance the same position.
  std::vector<int> escrever{};
  int32_t timeOutTunel = 0;  // minutes, in every "Solicitar" answer
};

// The table fills this by position, so a field inserted or moved here shifts the meaning of every
// row. The defaults describe a plain command of code 7 that is not on a replica.
struct CasoCorpo {
  std::string nome{};
  int32_t codigo = 7;
  int32_t usuario = 0;
  std::string comando = "100";
  std::string dispositivo = "14";
  std::string tunel{};
  std::string parametros = kModelo;
  bool replicado = false;
  Roteiro roteiro{};
  // The requests sent, in order; "{S}" stands for the serial number.
  std::vector<std::string> envios{};
  std::vector<uint32_t> pausas{};
  std::vector<std::string> linhas{};  // main log lines that must appear ("{S}" as above)
};

// Found by GoogleTest through the argument's namespace; failures then show the case name instead
// of a dump of the struct.
void PrintTo(const CasoCorpo& c, std::ostream* os) { *os << c.nome; }

// The table is built before any test has a serial number, so its texts carry "{S}" until the test
// puts the real one in.
std::string Trocar(std::string texto, const std::string& serie) { return ReplaceAll(texto, "{S}", serie); }

// Expected text of a status report. The default time is day zero of TDateTime, 30/12/1899, which
// here means that no retry is scheduled; a retry passes kNovaTentativa instead.
std::string Status(const std::string& status, int32_t codigo, const std::string& tempo = "30/12/99",
                   const std::string& dispositivo = "14") {
  return "AtualizarStatusPendencia@DBClient>(CodigoPendencia=" + std::to_string(codigo) + ",StatusPendencia=" + status +
         ",TempoTimeout=" + tempo + ",IdentificadorServidor=SrvTeste,NumeroSerie={S},IdentificadorDispositivo=" +
         dispositivo + ",IdentificadorTecnologia=10)";
}
// The receiver is empty on the first request, since no tunnel instance has answered yet. Repeats
// after an answer of 4 carry "TunelA", the instance that gave it.
std::string Solicitar(int32_t codigo, const std::string& receiver = "", int tipo = 2,
                      const std::string& topico = "TunelPelmora") {
  return "Solicitar@" + topico + ">" + receiver + "(NumeroSerie={S},CodigoComando=" + std::to_string(codigo) +
         ",TipoComando=" + std::to_string(tipo) + ",IdentificadorServidor=SrvTeste)";
}
// A write is addressed to the instance that answered "Solicitar", and the script answers as
// "TunelA" throughout. The default message is the hex form of the command built from kModelo.
std::string Escrita(int32_t codigo, const std::string& funcao = "Escrever", const std::string& topico = "TunelPelmora",
                    int destinatario = 14, const std::string& mensagem = "410704005A") {
  return funcao + "@" + topico + ">TunelA(Destinatario=" + std::to_string(destinatario) +
         ",NumeroSerie={S},Mensagem=" + mensagem + ",CodigoComando=" + std::to_string(codigo) + ")";
}
// The retry time of the worked template: the loop's start (15/06/2026 12:00) plus two minutes.
const std::string kNovaTentativa = "15/06/26 12:02:00";

class CorpoTest : public test::ComandosTest {
 protected:
  // Runs one pushed command through its thread to its end, playing the tunnel.
  std::shared_ptr<TThreadProcessador> Executar(const CasoCorpo& c, const std::string& serie) {
    // Set before the push, because it decides whether the command is reported ended at once and
    // whether its thread is entered in the registry.
    controle_->replicado = c.replicado;
    // Keeps the thread as it is made. Looking it up in the registry afterwards would not do: a
    // replica's thread is never entered there, and a quick one may already have left.
    controle_->fabrica = [this](const std::shared_ptr<test::ControleTeste>& controle) {
      auto thread = MakeThread<TThreadProcessador>(controle);
      criadas_.push_back(thread);
      return thread;
    };
    // Captures the case by value, as the callback stays installed in the controller after this
    // method returns, when a temporary case given by the caller is gone.
    controle_->aoEnviar = [this, c](const EnvioRemoto& e) {
      const std::vector<int>* respostas = nullptr;
      size_t* indice = nullptr;
      if (e.Funcao == "Solicitar") {
        respostas = &c.roteiro.solicitar;
        indice = &solicitados_;
      } else if (e.Funcao == "Escrever" || e.Funcao == "EscreverRegiaoDispositivo") {
        respostas = &c.roteiro.escrever;
        indice = &escritos_;
      } else {
        // Status reports and notifications expect no answer and must not use up a script position.
        return;
      }
      const int resposta = *indice < respostas->size() ? (*respostas)[*indice] : kSemResposta;
      // Advances for unanswered requests too, so the script stays in step with the requests sent.
      ++*indice;
      const std::string serie = e.Valor("NumeroSerie").AsString();
      const int32_t codigo = e.Valor("CodigoComando").AsInteger();
      if (resposta == kSemResposta) {
        // Signals the test thread in AguardarSemResposta, which then moves the clock; without it
        // the body would wait until the real-time limit.
        ++semResposta_;
      } else if (e.Funcao == "Solicitar") {
        // Answered inside the send: the answer must not be lost.
        controle_->Registro()->ProcessarSolicitar(codigo, serie, "TunelA", static_cast<uint8_t>(resposta),
                                                  c.roteiro.timeOutTunel, false);
      } else {
        // Must come from the same instance as the "Solicitar" answer, since the registry ignores a
        // write answer from any other receiver.
        controle_->Registro()->ProcessarEscrever(codigo, serie, static_cast<uint8_t>(resposta), "TunelA");
      }
    };

    Registro().ProcessarComandoACT_MQ(
        *test::Empurrados({{c.codigo, serie, c.comando, c.dispositivo, c.parametros, c.usuario, 0, c.tunel}}), true);
    // EXPECT rather than ASSERT, because a method that returns a value cannot use the ASSERT
    // macros; the check below covers the empty case.
    EXPECT_EQ(criadas_.size(), 1u);
    if (criadas_.empty()) return nullptr;
    std::shared_ptr<TThreadProcessador> thread = criadas_.front();
    // The body has to end first, with the clock's help if needed; only then can its end
    // notification take the thread out of the registry.
    EXPECT_TRUE(AguardarSemResposta(thread));
    EXPECT_TRUE(AguardarFim(thread));
    return thread;
  }

  // Waits for the body's end; an unanswered request moves the clock past its
  // deadline so that the time-out check ends the wait.
  bool AguardarSemResposta(const std::shared_ptr<TThreadProcessador>& thread) {
    // Real time, unlike the loop's clock, which moves only when the test advances it. It keeps a
    // stuck body from hanging the whole run.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int avancos = 0;
    while (!thread->WaitFor(5)) {
      if (std::chrono::steady_clock::now() > limite) return false;
      // One advance per unanswered request. Advancing on every round would also expire waits whose
      // answer is on its way.
      if (semResposta_.load() > avancos) {
        ++avancos;
        // The span is read at this moment because the tunnel's answer may have raised it. The
        // extra 5000 is needed since a thread exactly at its deadline is not yet expired and the
        // check may come up to five seconds later: 300000 becomes 305000.
        loop_.Advance(static_cast<uint64_t>(thread->TimeOutMs()) + 5000);
      }
    }
    return true;
  }

  // Also keeps the threads alive after the registry drops them, so their final state can still be
  // read.
  std::vector<std::shared_ptr<TThreadProcessador>> criadas_;
  // Script positions last for the whole test, so a test that calls Executar more than once must
  // reset them.
  size_t solicitados_ = 0;
  size_t escritos_ = 0;
  // Atomic because the sending thread raises it while the test thread polls it.
  std::atomic<int> semResposta_{0};
};

class CorpoTabela : public CorpoTest, public ::testing::WithParamInterface<CasoCorpo> {};

TEST_P(CorpoTabela, EnviosEstadosEPausas) {
  const CasoCorpo& c = GetParam();
  const std::string serie = NomeTeste();
  ASSERT_TRUE(Executar(c, serie));
  std::vector<std::string> esperados;
  for (const std::string& e : c.envios) esperados.push_back(Trocar(e, serie));
  // The whole list is compared, so an extra, missing or reordered request fails the case, status
  // reports included.
  EXPECT_EQ(controle_->Textos(), esperados);
  EXPECT_EQ(Pausas(), c.pausas);
  // Each listed line must appear exactly once; other lines in the log are not looked at.
  for (const std::string& linha : c.linhas) EXPECT_EQ(controle_->Log().Contar(Trocar(linha, serie)), 1) << linha;
}

// The code 7 is fixed in both texts, so they fit only rows that use that code.
const std::string kOk = "ThreadProcessador.Execute[{S}, 7] - Solicitar Tunel - OK";
const std::string kRecusado = "ThreadProcessador.Execute[{S}, 7] - Solicitar Tunel - Recusado";

// How the rows divide: a "Solicitar" answer of 0 leads to the write, 4 asks the same instance
// again after a pause of 300, and 1, 2, 3, 5 or silence end without writing. A write answered 5, 6
// or 7, or a template that fails to build, ends with "X" and the retry time; 0 and 1 end without
// one. A silent write also tells the tunnel about the time-out. Code 0 never reports "X" and skips
// that notice. On a replica the user code decides between a plain pause and a forged write.
INSTANTIATE_TEST_SUITE_P(
    Tunel, CorpoTabela,
    ::testing::Values(
        CasoCorpo{"SemParametrosNaoFalaComOTunel", 7, 0, "100", "14", "", "", false, {}, {Status("X", 7)}},
        CasoCorpo{"CodigoZeroReportaESemX", 0, 0, "100", "14", "", kModelo, false, {{0}, {0}},
                  {Status("E", 0), Solicitar(0), Escrita(0)}},
        CasoCorpo{"OkEscreveETermina", 7, 0, "100", "14", "", kModelo, false, {{0}, {0}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7)}, {}, {kOk}},
        CasoCorpo{"QuatroTresVezesDepoisZero", 7, 0, "100", "14", "", kModelo, false, {{4, 4, 4, 0}, {0}},
                  {Status("E", 7), Solicitar(7), Solicitar(7, "TunelA"), Solicitar(7, "TunelA"),
                   Solicitar(7, "TunelA"), Escrita(7), Status("X", 7)},
                  {300, 300, 300}},
        CasoCorpo{"DoisTerminaSemEscrever", 7, 0, "100", "14", "", kModelo, false, {{2}, {}},
                  {Status("E", 7), Solicitar(7), Status("X", 7)}, {},
                  {"ThreadProcessador.Execute[{S}, 7] - Solicitar Tunel - Sucesso"}},
        CasoCorpo{"UmRecusadoTentaDeNovoSemTempo", 7, 0, "100", "14", "", kModelo, false, {{1}, {}},
                  {Status("E", 7), Solicitar(7), Status("X", 7)}, {},
                  {kRecusado, "AtualizarStatusPendencia[{S}, 7] - Status: Aguardando Reconexao"}},
        CasoCorpo{"TresTerminaSemEscrever", 7, 0, "100", "14", "", kModelo, false, {{3}, {}},
                  {Status("E", 7), Solicitar(7), Status("X", 7)}, {},
                  {"AtualizarStatusPendencia[{S}, 7] - Status: X"}},
        CasoCorpo{"CincoTerminaSemEscrever", 7, 0, "100", "14", "", kModelo, false, {{5}, {}},
                  {Status("E", 7), Solicitar(7), Status("X", 7)}},
        CasoCorpo{"SemRespostaAoSolicitar", 7, 0, "100", "14", "", kModelo, false, {{kSemResposta}, {}},
                  {Status("E", 7), Solicitar(7), Status("X", 7)}, {}, {kRecusado}},
        CasoCorpo{"SemRespostaAEscrita", 7, 0, "100", "14", "", kModelo, false, {{0}, {kSemResposta}},
                  {Status("E", 7), Solicitar(7), Escrita(7),
                   "InformarTimeOutServidor@TunelPelmora>TunelA(NumeroSerie={S},CodigoComando=7)", Status("X", 7)}},
        CasoCorpo{"SemRespostaAEscritaDeCodigoZero", 0, 0, "100", "14", "", kModelo, false, {{0}, {kSemResposta}},
                  {Status("E", 0), Solicitar(0), Escrita(0)}},
        CasoCorpo{"EscritaSeteTentaDeNovo", 7, 0, "100", "14", "", kModelo, false, {{0}, {7}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7, kNovaTentativa)}},
        CasoCorpo{"EscritaCincoEUmResultado", 7, 0, "100", "14", "", kModelo, false, {{0}, {5}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7, kNovaTentativa)}},
        CasoCorpo{"EscritaSeisEUmResultado", 7, 0, "100", "14", "", kModelo, false, {{0}, {6}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7, kNovaTentativa)}},
        CasoCorpo{"EscritaUmTerminaSemNovaTentativa", 7, 0, "100", "14", "", kModelo, false, {{0}, {1}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7)}},
        CasoCorpo{"TunelMovel", 7, 0, "100", "14", "11", kModelo, false, {{0}, {0}},
                  {Status("E", 7), Solicitar(7, "", 2, "TunelMobilePelmora"),
                   Escrita(7, "Escrever", "TunelMobilePelmora"), Status("X", 7)}},
        CasoCorpo{"Destinatario11Com272Escreve", 7, 0, "272", "11", "", kModelo, false, {{0}, {0}},
                  {Status("E", 7, "30/12/99", "11"), Solicitar(7), Escrita(7, "Escrever", "TunelPelmora", 11),
                   Status("X", 7, "30/12/99", "11")}},
        CasoCorpo{"Destinatario14Com272EscreveRegiao", 7, 0, "272", "14", "", kModelo, false, {{0}, {0}},
                  {Status("E", 7), Solicitar(7), Escrita(7, "EscreverRegiaoDispositivo"), Status("X", 7)}},
        CasoCorpo{"Destinatario0ComPRGEscreve", 7, 0, "PRG", "0", "", kModelo, false, {{0}, {0}},
                  {Status("E", 7, "30/12/99", "0"), Solicitar(7), Escrita(7, "Escrever", "TunelPelmora", 0),
                   Status("X", 7, "30/12/99", "0")}},
        CasoCorpo{"Comando200", 7, 0, "200", "14", "", kModelo, false, {{2}, {}},
                  {Status("E", 7), Solicitar(7, "", 0), Status("X", 7)}},
        CasoCorpo{"Comando210", 7, 0, "210", "14", "", kModelo, false, {{2}, {}},
                  {Status("E", 7), Solicitar(7, "", 1), Status("X", 7)}},
        CasoCorpo{"Comando220NotificaOFim", 7, 0, "220", "14", "", kModelo, false, {{0}, {0}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7),
                   "NotificarFinalizacaoBHR@DBDispositivosHistorico>(NumeroSerie={S},CodigoComando=7)"}},
        CasoCorpo{"Comando220NotificaOFimComNovaTentativa", 7, 0, "220", "14", "", kModelo, false, {{0}, {7}},
                  {Status("E", 7), Solicitar(7), Escrita(7), Status("X", 7, kNovaTentativa),
                   "NotificarFinalizacaoBHR@DBDispositivosHistorico>(NumeroSerie={S},CodigoComando=7)"}},
        CasoCorpo{"ErroNoModeloNaoEscreve", 7, 0, "100", "14", "", kModeloComErro, false, {{0}, {}},
                  {Status("E", 7), Solicitar(7), Status("X", 7, kNovaTentativa)}},
        // A replica: the pushed command is reported ended at once; its thread
        // still reports "E", pauses and reports "X" again, never the tunnel.
        CasoCorpo{"ReplicadoPeloBanco", 7, 0, "100", "14", "", kModelo, true, {},
                  {Status("X", 7), Status("E", 7), Status("X", 7)}, {1000},
                  {"ThreadProcessador.Execute [{S}, 7] - Replicado [True] AND CodigoUsuario [0] = 0 --> Sleep",
                   "ThreadProcessador.Execute [{S}, 7] - Acordando Replicado [True] AND CodigoUsuario [0] = 0"}},
        CasoCorpo{"ReplicadoPeloBancoDeCodigoZero", 0, 0, "100", "14", "", kModelo, true, {}, {}, {1000}},
        CasoCorpo{"ReplicadoPorUsuarioForjaAEscrita", 7, 5, "100", "14", "", kModelo, true, {},
                  {Status("X", 7), Status("E", 7), Status("X", 7)}, {1234},
                  {"ThreadProcessador.Execute[{S}, 7] - FORJANDO Escrever - ()"}},
        CasoCorpo{"ReplicadoPorUsuarioSemParametros", 7, 5, "100", "14", "", "", true, {},
                  {Status("X", 7), Status("X", 7)}}),
    [](const ::testing::TestParamInfo<CasoCorpo>& info) { return info.param.nome; });

// The thread of a replica is never entered, so its end finds nothing to remove.
TEST_F(CorpoTest, ReplicadoNaoRegistradoLogaQueNaoFoiLocalizado) {
  const std::string serie = NomeTeste();
  // The script is left empty because a replica's thread does not ask the tunnel for anything.
  ASSERT_TRUE(Executar(CasoCorpo{"", 7, 0, "100", "14", "", kModelo, true}, serie));
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.RemoverThread - [") + serie +
                                    A("] Thread NÃO localizada"_ansi)),
            1);
}

TEST_F(CorpoTest, ErroNoModeloVaiAoLogDoDispositivo) {
  const std::string serie = NomeTeste();
  // The second field holds 300, above the 255 that one byte can carry. The tunnel is still asked
  // and answers 0, so the failure shows up between that answer and the write.
  auto thread = Executar(CasoCorpo{"", 7, 0, "100", "14", "", kModeloComErro, false, {{0}, {}}}, serie);
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->FalhaMontagem());
  // The first field was already built, as the log line below shows, yet no partial command may
  // remain to be sent.
  EXPECT_EQ(thread->Comando(), "");
  // No write was answered here: this status comes from the failed build, and it goes with the
  // retry time expected in the table's ErroNoModeloNaoEscreve row.
  EXPECT_EQ(thread->StatusFinal(), 4);
  // The device's own log, the command built so far unchanged.
  EXPECT_EQ(dispositivos_.Contar(A("Erro em (Erro ao converter a pendencia 7 » A\x07) = (EConvertError) : Valor 300 "
                                   "não cabe em 1 byte(s)"_ansi)),
            1);
  // The module's own level governs its first line; the main level is copied
  // in before its second.
  EXPECT_EQ(dispositivos_.Contar("-> Iniciando Servidores"), 0);
  EXPECT_EQ(dispositivos_.Contar("<- Iniciando Servidores"), 1);
}

// The table compares requests as text, where an integer of another width would look the same, so
// the variant types are checked here.
TEST_F(CorpoTest, TipoComandoVaiComoInteiroDe32Bits) {
  const std::string serie = NomeTeste();
  ASSERT_TRUE(Executar(CasoCorpo{"", 7, 0, "210", "14", "", kModelo, false, {{2}, {}}}, serie));
  for (const EnvioRemoto& e : controle_->Envios()) {
    if (e.Funcao != "Solicitar") continue;
    EXPECT_EQ(e.Valor("TipoComando").Type(), VarType::Integer);
    EXPECT_EQ(e.Valor("CodigoComando").Type(), VarType::Integer);
  }
}

// The tunnel's time-out raises the thread's span, never lowers it.
TEST_F(CorpoTest, TimeOutDoTunelSoAumenta) {
  // The thread starts with 300000 ms. Two minutes are 120000, which is less, so the span stays;
  // ten give 600000 and raise it; a negative value changes nothing. The largest int32_t gives
  // 128849018820000 ms, which holds only if the multiplication is done in 64 bits.
  struct {
    int32_t minutos{};
    int64_t esperadoMs{};
  } casos[] = {{2, 300000}, {10, 600000}, {-5, 300000}, {2147483647, int64_t{2147483647} * 60000}};
  int n = 0;
  for (const auto& caso : casos) {
    // Executar expects exactly one thread and takes the first, so those of earlier cases must go.
    criadas_.clear();
    solicitados_ = escritos_ = 0;
    const std::string serie = NomeTeste() + "-" + std::to_string(n++);
    // Answer 2 ends the command without a write, so only the "Solicitar" answer can affect the
    // span.
    auto thread = Executar(CasoCorpo{"", 7, 0, "100", "14", "", kModelo, false, {{2}, {}, caso.minutos}}, serie);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->TimeOutMs(), caso.esperadoMs) << caso.minutos;
  }
}

// An answer that comes later, from another thread, ends the wait too.
TEST_F(CorpoTest, RespostaDepoisDoEnvio) {
  const std::string serie = NomeTeste();
  // Only the factory is set, with no answering callback, so the thread really waits until the test
  // answers.
  controle_->fabrica = [this](const std::shared_ptr<test::ControleTeste>& controle) {
    auto thread = MakeThread<TThreadProcessador>(controle);
    criadas_.push_back(thread);
    return thread;
  };
  Registro().ProcessarComandoACT_MQ(*test::Empurrados({{7, serie, "100", "14", kModelo}}), true);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Solicitar"));
  Registro().ProcessarSolicitar(7, serie, "TunelB", 0, 0, false);
  // The write must have been sent before it is answered: the registry ignores a write answer that
  // arrives while the thread is not waiting for one.
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Escrever"));
  // Names "TunelB" again, the receiver fixed by the "Solicitar" answer above.
  Registro().ProcessarEscrever(7, serie, 0, "TunelB");
  ASSERT_TRUE(AguardarFim(criadas_.front()));
  EXPECT_EQ(controle_->Textos().back(), Trocar(Status("X", 7), serie));
}

// The edition's hooks: a failed build writes nothing; an exception leaving the
// after-command processing is logged at the current step and the thread still ends.
class ThreadEdicao : public TThreadProcessador {
 public:
  using TThreadProcessador::TThreadProcessador;
  // Both flags are set inside the factory, before the registry gets the thread and can start it,
  // so the body reads them without a lock.
  bool falharMontagem = false;
  bool falharResposta = false;

 protected:
  void ProcessarComando() override {
    // The base builds the command successfully first, so the mark alone must be enough to hold
    // back the write.
    TThreadProcessador::ProcessarComando();
    if (falharMontagem) MarcarFalhaMontagem();
  }
  void ProcessarResposta() override {
    // Thrown before the base runs, so the final "X" is not sent; the expected requests of that
    // case end with the write.
    if (falharResposta) throw EInvalidOperation("falha da edicao");
    TThreadProcessador::ProcessarResposta();
  }
};

TEST_F(CorpoTest, GanchosDaEdicao) {
  struct {
    bool montagem{};
    bool resposta{};
    std::vector<std::string> envios{};
  } casos[] = {
      {true, false, {Status("E", 7), Solicitar(7), Status("X", 7, kNovaTentativa)}},
      {false, true, {Status("E", 7), Solicitar(7), Escrita(7)}},
  };
  int n = 0;
  for (const auto& caso : casos) {
    const std::string serie = NomeTeste() + "-" + std::to_string(n++);
    // Filled by the factory during the push. Callbacks may capture this loop's locals by reference
    // because AguardarFim ends the thread within the same round and the next round replaces both
    // callbacks.
    std::shared_ptr<ThreadEdicao> thread;
    controle_->fabrica = [&](const std::shared_ptr<test::ControleTeste>& controle) {
      thread = MakeThread<ThreadEdicao>(controle);
      thread->falharMontagem = caso.montagem;
      thread->falharResposta = caso.resposta;
      return thread;
    };
    controle_->aoEnviar = [&](const EnvioRemoto& e) {
      if (e.Funcao == "Solicitar") Registro().ProcessarSolicitar(7, serie, "TunelA", 0, 0, false);
      if (e.Funcao == "Escrever") Registro().ProcessarEscrever(7, serie, 0, "TunelA");
    };
    // The controller's record grows across the cases, so only what comes after this point belongs
    // to the current one.
    const size_t antes = controle_->Envios().size();
    Registro().ProcessarComandoACT_MQ(*test::Empurrados({{7, serie, "100", "14", kModelo}}), true);
    ASSERT_TRUE(thread);
    std::shared_ptr<TThreadProcessador> base = thread;
    thread.reset();
    ASSERT_TRUE(AguardarFim(base));
    std::vector<std::string> envios;
    auto todos = controle_->Textos();
    envios.assign(todos.begin() + static_cast<long>(antes), todos.end());
    std::vector<std::string> esperados;
    for (const std::string& e : caso.envios) esperados.push_back(Trocar(e, serie));
    EXPECT_EQ(envios, esperados);
    if (caso.resposta) {
      EXPECT_EQ(controle_->Log().Contar("Erro em (ThreadProcessador.Execute[" + serie +
                                        ", 7] - Processar Resposta) = (EInvalidOperation) : " +
                                        "falha da edicao"),
                1);
      // Shows that the end notification ran and the registry let go of the thread, although its
      // body was left by an exception.
      EXPECT_EQ(controle_->Log().Contar("TDMControleDispositivo.RemoverThread - [" + serie + ".7] removida"), 1);
    }
  }
}

}  // namespace
}  // namespace norvex
