#include "controller/uRegistroThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "ComandosTestSupport.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
using contracts::device::TDadosMensagem;
using test::EnvioRemoto;

std::string A(std::string_view ansi) { return std::string(ansi); }

const std::string kModelo = "T=00:02:00\rN=1\rE=1:1\rA=C\rL=0\rT=B\rV=9\r";
constexpr uint64_t kTimeOutMs = 300000;  // the test controller's 5 minutes

using test::Empurrados;
using test::Novas;

class RegistroTest : public test::ComandosTest {
 protected:
  std::shared_ptr<TThreadProcessador> Thread(int32_t codigo, const std::string& serie) {
    for (const auto& t : Registro().Threads())
      if (t->CodigoComando() == codigo && t->NumeroSerie() == serie) return t;
    return nullptr;
  }
  // A command of the device that waits for the tunnel, its deadline ahead.
  std::shared_ptr<TThreadProcessador> EmExecucao(int32_t codigo, const std::string& serie) {
    const size_t antes = controle_->Envios().size();
    Registro().ProcessarComandoACT_MQ(*Empurrados({{codigo, serie, "100", "14", kModelo}}), true);
    EXPECT_TRUE(controle_->AguardarEnvios(antes + 2));  // "E" and "Solicitar"
    return Thread(codigo, serie);
  }
};

// ---------------------------------------------------------------------------
// Admission

TEST_F(RegistroTest, SegundoComandoDoMesmoDispositivoERecusado) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComandoACT_MQ(*Empurrados({{11, serie, "100", "14", kModelo}, {12, serie, "100", "14", kModelo}}),
                                    true);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Solicitar"));
  EXPECT_EQ(Registro().Threads().size(), 1u);
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.ProcessarComando.Thread já executando ["_ansi) +
                                    serie + ".12.100] -> " + A("Não foi adicionado para envio"_ansi)),
            1);
  // The running command is reported taken up again; the refused one not at all.
  ASSERT_TRUE(controle_->AguardarEnvios(3));
  EXPECT_EQ(ContarStatus(11, "E"), 2);
  EXPECT_EQ(ContarStatus(12, "E") + ContarStatus(12, "X"), 0);
  EXPECT_EQ(controle_->Log().Contar("* * * [" + serie + A("] Thread Em Execução => IdentificadorComando[100]; "
                                                          "CodigoComando[11]; Posição[0]"_ansi)),
            1);
}

// Two pushes for one device handled at once while making a thread takes a
// while: one is entered and asks the tunnel; the other makes no thread and is
// refused with its line, and the running command is reported "E" again.
TEST_F(RegistroTest, DuasEntradasAoMesmoTempoAdmitemUmSoComando) {
  const std::string serie = NomeTeste();
  std::atomic<int> construidas{0};
  controle_->fabrica = [&](const std::shared_ptr<test::ControleTeste>& c) -> std::shared_ptr<TThreadProcessador> {
    ++construidas;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow construction, not a synchronisation
    return MakeThread<TThreadProcessador>(c);
  };
  std::atomic<bool> largada{false};
  auto empurrar = [&](int32_t codigo) {
    while (!largada.load()) std::this_thread::yield();
    Registro().ProcessarComandoACT_MQ(*Empurrados({{codigo, serie, "100", "14", kModelo}}), true);
  };
  std::thread a(empurrar, 121), b(empurrar, 122);
  largada = true;
  a.join();
  b.join();
  EXPECT_EQ(construidas.load(), 1);

  const auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 1u);
  const int32_t admitido = threads[0]->CodigoComando();
  const int32_t recusado = admitido == 121 ? 122 : 121;
  ASSERT_TRUE(controle_->AguardarEnvios(3));  // its "E", its "Solicitar", its "E" for the refusal
  EXPECT_EQ(controle_->Textos("Solicitar").size(), 1u);
  EXPECT_EQ(ContarStatus(admitido, "E"), 2);
  EXPECT_EQ(ContarStatus(recusado, "E") + ContarStatus(recusado, "X"), 0);
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.ProcessarComando.Thread já executando ["_ansi) +
                                    serie + "." + std::to_string(recusado) + ".100] -> " +
                                    A("Não foi adicionado para envio"_ansi)),
            1);
  EXPECT_EQ(controle_->Log().Contar("AdicionadaThread [" + serie + "."), 1);
}

// Entries leave from anywhere in the list: the positions logged stay the
// entries' indexes in order of entry, across the list's compaction, and the
// rest is still found through its device.
TEST_F(RegistroTest, PosicoesAcompanhamAsRemocoes) {
  const std::string s = NomeTeste();
  constexpr int kTotal = 900;
  auto serie = [&](int i) { return s + "-" + std::to_string(i); };
  std::vector<test::Pendente> pendentes;
  for (int i = 0; i < kTotal; ++i) pendentes.push_back({1000 + i, serie(i), "246"});
  Registro().ProcessarComando(*Novas(pendentes), false);
  const auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), static_cast<size_t>(kTotal));

  std::vector<int> restantes(kTotal);
  std::iota(restantes.begin(), restantes.end(), 0);
  std::vector<std::string> esperadas;
  for (int i = 0; i < kTotal; ++i) {
    if (i % 3 == 0) continue;
    const auto it = std::find(restantes.begin(), restantes.end(), i);
    esperadas.push_back(A("TDMControleDispositivo.RemoverThread - ["_ansi) + serie(i) + "." + std::to_string(1000 + i) +
                        A("] removida da posição: "_ansi) + std::to_string(it - restantes.begin()));
    restantes.erase(it);
    Registro().RemoverThread(threads[static_cast<size_t>(i)]);
  }
  std::vector<std::string> removidas;
  for (const std::string& linha : controle_->Log().Linhas())
    if (linha.find(A("removida da posição: "_ansi)) != std::string::npos) removidas.push_back(linha);
  ASSERT_EQ(removidas.size(), esperadas.size());
  for (size_t k = 0; k < esperadas.size(); ++k) EXPECT_TRUE(removidas[k].ends_with(esperadas[k])) << removidas[k];

  const auto depois = Registro().Threads();
  ASSERT_EQ(depois.size(), restantes.size());
  for (size_t k = 0; k < restantes.size(); ++k) {
    const auto& esperada = threads[static_cast<size_t>(restantes[k])];
    EXPECT_EQ(depois[k], esperada);
    EXPECT_EQ(Registro().ExisteComandoAlarme(serie(restantes[k])), esperada);
  }
  EXPECT_EQ(Registro().ExisteComandoAlarme(serie(1)), nullptr);
  Registro().RemoverThread(threads[1]);
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.RemoverThread - ["_ansi) + serie(1) +
                                    A("] Thread NÃO localizada"_ansi)),
            1);
}

struct CasoAdmissao {
  std::string nome{};
  bool replicado{};
  int32_t codigo{};
  std::string comando{};
  bool admitido{};
};
void PrintTo(const CasoAdmissao& c, std::ostream* os) { *os << c.nome; }

class Admissao : public RegistroTest, public ::testing::WithParamInterface<CasoAdmissao> {};

// Beside a running command of the device: "246" and "247" always; on a
// replica, for a device not ignored, "244", "220", "280" and "359" of code 0.
TEST_P(Admissao, AoLadoDeUmComandoEmExecucao) {
  const CasoAdmissao& c = GetParam();
  const std::string serie = NomeTeste();
  controle_->replicado = c.replicado;
  portao_.Fechar();  // a replica's running command stays in its pause
  Registro().ProcessarComando(*Novas({{9, serie, "100", "14", kModelo, 5}}), true);
  ASSERT_TRUE(test::Eventually([&] { return c.replicado ? portao_.Esperando() == 1 : controle_->Envios().size() == 2; }));
  Registro().ProcessarComando(*Novas({{c.codigo, serie, c.comando}}), false);
  EXPECT_EQ(Thread(c.codigo, serie) != nullptr, c.admitido);
  const bool duplicada = c.replicado && c.codigo == 0 &&
                         (c.comando == "244" || c.comando == "220" || c.comando == "280" || c.comando == "359");
  EXPECT_EQ(controle_->Log().Contar(A("Permitido Thread duplicada já executando ["_ansi) + serie), duplicada ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Comandos, Admissao,
    ::testing::Values(CasoAdmissao{"Baixa246", false, 21, "246", true},
                      CasoAdmissao{"Baixa247", false, 21, "247", true},
                      CasoAdmissao{"Outro", false, 21, "100", false},
                      CasoAdmissao{"NaoReplicado244DeCodigoZero", false, 0, "244", false},
                      CasoAdmissao{"Replicado244DeCodigoZero", true, 0, "244", true},
                      CasoAdmissao{"Replicado220DeCodigoZero", true, 0, "220", true},
                      CasoAdmissao{"Replicado280DeCodigoZero", true, 0, "280", true},
                      CasoAdmissao{"Replicado359DeCodigoZero", true, 0, "359", true},
                      CasoAdmissao{"Replicado244DeCodigo5", true, 5, "244", false},
                      CasoAdmissao{"Replicado100DeCodigoZero", true, 0, "100", false}),
    [](const ::testing::TestParamInfo<CasoAdmissao>& info) { return info.param.nome; });

struct CasoEntrada {
  std::string nome{};
  bool iniciar{};      // entered to be started, or to wait for its packets
  bool emExecucao{};  // counts as running for its device before its body runs
};
void PrintTo(const CasoEntrada& c, std::ostream* os) { *os << c.nome; }

class EntradaDoColetor : public RegistroTest, public ::testing::WithParamInterface<CasoEntrada> {};

// Between its entry and its start (where a collector is fed its first
// packet) a thread entered to be started already counts as running for its
// device: a command pushed for the device then is refused, and the
// collector's command is reported "E". One entered to wait for its packets
// does not count.
TEST_P(EntradaDoColetor, ContaComoEmExecucaoAntesDoCorpoSeEntrouParaIniciar) {
  const CasoEntrada& c = GetParam();
  const std::string serie = NomeTeste();
  bool alimentado = false, criado = false;
  const auto coletor = Registro().ExisteOuCriarColetor(
      *Novas({{201, serie, "220"}})->GetItems(0), TRegistroThreads::TBuscaColetor::Comando, c.iniciar,
      [&](const std::shared_ptr<TThreadProcessador>& novo) {
        alimentado = true;
        EXPECT_FALSE(novo->Started());
        int32_t codigo = 0;
        EXPECT_EQ(Registro().VerificarThreadExecutando(serie, codigo), c.emExecucao);
        EXPECT_EQ(codigo, c.emExecucao ? 201 : -1);
        Registro().ProcessarComandoACT_MQ(*Empurrados({{202, serie, "100", "14", kModelo}}), true);
      },
      criado);
  ASSERT_TRUE(coletor);
  EXPECT_TRUE(criado);
  EXPECT_TRUE(alimentado);
  EXPECT_EQ(Thread(202, serie) == nullptr, c.emExecucao);
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.ProcessarComando.Thread já executando ["_ansi) +
                                    serie + ".202.100]"),
            c.emExecucao ? 1 : 0);
  EXPECT_EQ(ContarStatus(201, "E"), c.emExecucao ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Coletores, EntradaDoColetor,
                         ::testing::Values(CasoEntrada{"ParaIniciar", true, true},
                                           CasoEntrada{"ParaAguardarOsPacotes", false, false}),
                         [](const ::testing::TestParamInfo<CasoEntrada>& info) { return info.param.nome; });

TEST_F(RegistroTest, ColetorSuspensoNaoBloqueiaODispositivo) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComando(*Novas({{31, serie, "246"}}), false);
  ASSERT_TRUE(Thread(31, serie));
  EXPECT_TRUE(Thread(31, serie)->Suspended());
  Registro().ProcessarComandoACT_MQ(*Empurrados({{32, serie, "100", "14", kModelo}}), true);
  EXPECT_TRUE(Thread(32, serie));
  EXPECT_EQ(controle_->Log().Contar(A(".Thread não iniciada: Dispositivo ["_ansi) + serie +
                                    "] - Comandos [31] Adicionada - IdCmd[246] Parametros[]"),
            1);
}

// A bad element is logged with its step, its thread dropped at once (not
// entered, started or reported), and the next element still follows.
TEST_F(RegistroTest, ElementoRuimNaoImpedeOSeguinte) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComandoACT_MQ(
      *Empurrados({{41, serie + "-a", "100", "abc", kModelo}, {42, serie + "-b", "100", "14", kModelo}}), true);
  EXPECT_EQ(controle_->Log().Contar(A("ProcessarComandoACT_MQ.Não foi possivel criar thread para a pendência 41 do "
                                      "dispositivo "_ansi) +
                                    serie + "-a -> Popular Thread) = (EConvertError) : 'abc' is not a valid integer value"),
            1);
  EXPECT_FALSE(Thread(41, serie + "-a"));
  EXPECT_TRUE(Thread(42, serie + "-b"));
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Solicitar"));
  EXPECT_EQ(ContarStatus(41, "E") + ContarStatus(41, "X"), 0);
  EXPECT_EQ(Registro().ComandosVivos(), 1);
}

TEST_F(RegistroTest, CamposDaThread) {
  const std::string serie = NomeTeste();
  const TDateTime agora = loop_.Clock().Now();
  Registro().ProcessarComando(*Novas({{51, serie, "246", "14", "", 0, 0, ""},
                                      {52, serie, "246", "14", "", 0, agora + 1, "11"},
                                      {53, serie, "246", "14", "", 0, 1E300},
                                      {54, serie, "246", "14", "", 0, -1E300}}),
                              false);
  auto sem = Thread(51, serie), com = Thread(52, serie), longe = Thread(53, serie), passado = Thread(54, serie);
  ASSERT_TRUE(sem && com && longe && passado);
  EXPECT_EQ(sem->PrazoTicks(), static_cast<int64_t>(kTimeOutMs));
  EXPECT_EQ(com->PrazoTicks(), 86400000);
  EXPECT_EQ(longe->PrazoTicks(), std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(passado->PrazoVencido());
  EXPECT_EQ(sem->TunelOrigem(), "00");
  EXPECT_EQ(com->TunelOrigem(), "11");
  EXPECT_EQ(sem->IdentificadorServidor(), "SrvTeste");
  EXPECT_EQ(sem->Destinatario(), 14);

  // A pushed command's deadline is always now + TimeOut.
  Registro().ProcessarComandoACT_MQ(*Empurrados({{55, serie + "-p", "100", "14", kModelo}}), true);
  ASSERT_TRUE(Thread(55, serie + "-p"));
  EXPECT_EQ(Thread(55, serie + "-p")->TimeOutMs(), static_cast<int64_t>(kTimeOutMs));

  // The one far ahead shows its deadline as a number the log can hold.
  int32_t codigo = 0;
  EXPECT_FALSE(Registro().VerificarThreadExecutando(serie, codigo));  // suspended collectors do not count
  EXPECT_EQ(codigo, -1);
  EXPECT_FALSE(Registro().VerificarThreadExecutando("", codigo));
}

// ---------------------------------------------------------------------------
// Searches

TEST_F(RegistroTest, Buscas) {
  const std::string s = NomeTeste();
  // Suspended download threads: [0] 245 code 1, [1] 246 code 1, [2] 246 code 2,
  // [3] 247 code 2, [4] 244 code 3, [5] 244 code 4, [6] 246 code 5 (cancelled).
  Registro().ProcessarComando(*Novas({{1, s, "245"}, {1, s, "246"}, {2, s, "246"}, {2, s, "247"}, {3, s, "244"},
                                      {4, s, "244"}, {5, s + "-c", "246"}, {6, s + "-c", "247"}}),
                              false);
  auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 8u);
  Registro().CancelaAcumular(5);
  EXPECT_TRUE(threads[6]->Cancelado());
  EXPECT_EQ(controle_->Log().Contar("TDMControleDispositivo.CancelaAcumular(" + s + "-c, 5)"), 1);

  EXPECT_EQ(Registro().ExisteComando(1, s), threads[0]);  // "245" ends the scan
  EXPECT_EQ(Registro().ExisteComando(2, s), threads[3]);  // otherwise the last match
  EXPECT_EQ(Registro().ExisteComando(2, s + "x"), nullptr);
  EXPECT_EQ(Registro().ExisteComando(5, s + "-c"), nullptr);  // a cancelled match ends the scan
  EXPECT_EQ(Registro().ExisteComandoAlarme(s), threads[0]);
  EXPECT_EQ(Registro().ExisteComandoAlarme(s + "-c"), threads[7]);  // the cancelled one is skipped
  EXPECT_EQ(Registro().ExisteComandoEstatistico(s), threads[5]);
  EXPECT_EQ(Registro().ExisteComandoEstatistico(s + "-c"), nullptr);

  // What a search finds gets a fresh deadline; a thread told to stop is not found.
  loop_.Advance(60000);
  EXPECT_EQ(Registro().ExisteComando(2, s), threads[3]);
  EXPECT_EQ(threads[3]->PrazoTicks(), static_cast<int64_t>(60000 + kTimeOutMs));
  EXPECT_EQ(threads[2]->PrazoTicks(), static_cast<int64_t>(60000 + kTimeOutMs));
  EXPECT_EQ(threads[0]->PrazoTicks(), static_cast<int64_t>(kTimeOutMs));
  threads[0]->Terminar();
  threads[0]->Resume();  // as a stop does: it runs to its end
  EXPECT_EQ(Registro().ExisteComandoAlarme(s), threads[1]);
  EXPECT_EQ(Registro().ExisteComando(1, s), threads[1]);
}

TEST_F(RegistroTest, ReiniciarTimeOutComando) {
  const std::string s = NomeTeste();
  Registro().ProcessarComando(
      *Novas({{61, s, "220", "14", "", 0, 0, "", 77}, {62, s, "246", "14", "", 0, 0, "", 77}, {63, s, "246"}}), false);
  auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 3u);
  threads[2]->SetCancelado();
  loop_.Advance(1000);
  struct {
    int32_t codigo{};
    int32_t dispositivo{};
    bool resultado{};
    int reiniciada{};  // index of the thread restarted, -1 for none
  } casos[] = {{61, 0, true, 0}, {61, 77, true, 0}, {62, 77, false, -1}, {62, 0, true, 1},
               {63, 0, false, -1}, {61, 78, false, -1}, {64, 0, false, -1}};
  for (const auto& c : casos) {
    const int64_t antes = static_cast<int64_t>(loop_.NowMs());
    loop_.Advance(1000);
    EXPECT_EQ(Registro().ReiniciarTimeOutComando(c.codigo, c.dispositivo), c.resultado)
        << c.codigo << "/" << c.dispositivo;
    if (c.reiniciada >= 0) {
      EXPECT_EQ(threads[static_cast<size_t>(c.reiniciada)]->PrazoTicks(),
                antes + 1000 + static_cast<int64_t>(kTimeOutMs));
    }
  }
}

// ---------------------------------------------------------------------------
// Deadlines

TEST_F(RegistroTest, TimeOutDentroDe5SegundosEUmaSoVez) {
  const std::string serie = NomeTeste();
  auto thread = EmExecucao(71, serie);
  ASSERT_TRUE(thread);
  const std::string linha = "Finalizando por TimeOut Thread do Comando [" + serie +
                            ", 71] - Dispositivo [14] -> 100 [30/12/99 00:05:00]";
  loop_.Advance(kTimeOutMs);  // at the deadline, not past it
  EXPECT_EQ(controle_->Log().Contar(linha), 0);
  EXPECT_FALSE(thread->Abortado());
  loop_.Advance(5000);
  EXPECT_EQ(controle_->Log().Contar(linha), 1);
  EXPECT_TRUE(thread->Abortado());
  EXPECT_TRUE(thread->Terminated());
  ASSERT_TRUE(AguardarFim(thread));
  loop_.Advance(20000);
  EXPECT_EQ(controle_->Log().Contar(linha), 1);
  EXPECT_EQ(ContarStatus(71, "X"), 1);
}

TEST_F(RegistroTest, ColetorVencidoComecaETermina) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComando(*Novas({{72, serie, "246"}}), false);
  auto thread = Thread(72, serie);
  ASSERT_TRUE(thread);
  loop_.Advance(kTimeOutMs + 5000);
  ASSERT_TRUE(AguardarFim(thread));
  EXPECT_EQ(ContarStatus(72, "X"), 1);
  EXPECT_TRUE(Registro().Threads().empty());
  EXPECT_EQ(Registro().ComandosVivos(), 0);
}

TEST_F(RegistroTest, RemoverThreadAlarmesTerminaAsBaixasDoDispositivo) {
  const std::string s = NomeTeste();
  Registro().ProcessarComando(*Novas({{81, s, "245"}, {82, s, "246"}, {83, s, "247"}, {84, s + "-o", "246"}}), false);
  auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 4u);
  Registro().RemoverThreadAlarmes(s);
  // Suspended, they are also woken so that they end and leave.
  ASSERT_TRUE(AguardarFim(threads[0]));
  ASSERT_TRUE(AguardarFim(threads[1]));
  EXPECT_TRUE(threads[0]->Abortado());
  EXPECT_FALSE(threads[2]->Terminated());
  EXPECT_FALSE(threads[3]->Terminated());
  EXPECT_EQ(Registro().Threads().size(), 2u);
}

TEST_F(RegistroTest, PararTodosAcordaETerminaCadaThread) {
  const std::string s = NomeTeste();
  auto executando = EmExecucao(91, s);
  Registro().ProcessarComando(*Novas({{92, s + "-c", "246"}}), false);
  ASSERT_EQ(Registro().Threads().size(), 2u);
  EXPECT_EQ(Registro().ComandosVivos(), 2);
  Registro().PararTodos();
  for (const auto& t : Registro().Threads()) {
    EXPECT_TRUE(t->Abortado());
    EXPECT_TRUE(t->Terminated());
  }
  ASSERT_TRUE(test::Eventually([&] {
    loop_.ProcessMessages();
    return Registro().ComandosVivos() == 0 && Registro().Threads().empty();
  }));
  EXPECT_EQ(ContarStatus(91, "X"), 1);
  EXPECT_EQ(ContarStatus(92, "X"), 1);
}

// After the stop's sweep the intakes make nothing: what they still hold stays
// pending where it came from (no thread, nothing reported, no line of the
// intake's steps), for pushed lists, the server's own pending commands and
// collectors.
TEST_F(RegistroTest, DepoisDaParadaAsEntradasNaoCriamThreads) {
  const std::string s = NomeTeste();
  Registro().PararTodos();
  Registro().ProcessarComandoACT_MQ(
      *Empurrados({{141, s + "-a", "100", "14", kModelo}, {142, s + "-b", "100", "14", ""}, {143, s + "-c", "246"}}),
      true);
  Registro().ProcessarComando(*Novas({{144, s + "-d", "246"}, {145, s + "-e", "245"}}), false);
  bool criado = true;
  const auto coletor = Registro().ExisteOuCriarColetor(*Novas({{146, s + "-f", "245"}})->GetItems(0),
                                                       TRegistroThreads::TBuscaColetor::Alarme, false, {}, criado);
  EXPECT_FALSE(coletor);
  EXPECT_FALSE(criado);

  EXPECT_TRUE(Registro().Threads().empty());
  EXPECT_EQ(Registro().ComandosVivos(), 0);
  EXPECT_TRUE(controle_->Envios().empty());
  EXPECT_EQ(controle_->Log().Contar("CriarThread ["), 0);
}

class OutraThread : public TThread {
 protected:
  void Execute() override {}
};

// A thread that is no command thread is named by its class.
TEST_F(RegistroTest, ThreadQueNaoEDeComandoLogaSuaClasse) {
  Registro().RemoverThread(MakeThread<OutraThread>());
  EXPECT_EQ(controle_->Log().Contar(A("-> RemoverThread: Thread não identificada"_ansi)), 1);
  EXPECT_EQ(controle_->Log().Contar(A("* * * TDMControleDispositivo.RemoverThread - [OutraThread] Thread NÃO localizada"_ansi)),
            1);
}

// A command counts as living until its end notification ran, not only until
// its body ended: the stop's wait covers the removals still queued.
TEST_F(RegistroTest, VivoAteANotificacaoDoFim) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComandoACT_MQ(*Empurrados({{131, serie, "100", "14", ""}}), true);
  auto thread = Thread(131, serie);
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->WaitFor(10000));
  EXPECT_EQ(Registro().ComandosVivos(), 1);
  EXPECT_EQ(Registro().Threads().size(), 1u);
  ASSERT_TRUE(test::Eventually([&] {
    loop_.ProcessMessages();
    return Registro().Threads().empty();
  }));
  EXPECT_EQ(Registro().ComandosVivos(), 0);
}

// ---------------------------------------------------------------------------
// Routing the tunnel's answers

TEST_F(RegistroTest, SolicitarSoContaAPrimeiraRespostaAguardada) {
  const std::string serie = NomeTeste();
  controle_->aoEnviar = [&](const EnvioRemoto& e) {
    // A late "Solicitar" answer changes nothing now, the deadline included.
    if (e.Funcao == "Escrever") Registro().ProcessarSolicitar(101, serie, "TunelC", 1, 60, true);
  };
  auto thread = EmExecucao(101, serie);
  ASSERT_TRUE(thread);
  loop_.Advance(1000);
  Registro().ProcessarSolicitar(101, serie, "TunelA", 0, 0, false);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Escrever"));
  EXPECT_EQ(thread->Receiver(), "TunelA");
  EXPECT_EQ(thread->TimeOutMs(), static_cast<int64_t>(kTimeOutMs));
  EXPECT_FALSE(thread->WeekNumberRollover());
  EXPECT_EQ(thread->PrazoTicks(), static_cast<int64_t>(1000 + kTimeOutMs));
  Registro().ProcessarEscrever(101, serie, 0, "TunelA");
  ASSERT_TRUE(AguardarFim(thread));
  EXPECT_EQ(ContarStatus(101, "X"), 1);
  // An answer for no thread changes nothing and logs nothing.
  const size_t linhas = controle_->Log().Linhas().size();
  Registro().ProcessarSolicitar(101, serie, "TunelA", 0, 0, false);
  EXPECT_EQ(controle_->Log().Linhas().size(), linhas);
}

TEST_F(RegistroTest, EscritaSoDoReceiverENaEsperaDaEscrita) {
  const std::string serie = NomeTeste();
  auto thread = EmExecucao(111, serie);
  ASSERT_TRUE(thread);
  // Not waiting for a write yet: ignored.
  Registro().ProcessarEscrever(111, serie, 0, "TunelA");
  Registro().ProcessarSolicitar(111, serie, "TunelA", 0, 0, false);
  ASSERT_TRUE(controle_->AguardarEnvios(1, "Escrever"));
  Registro().ProcessarEscrever(111, serie, 0, "TunelB");  // another instance
  EXPECT_FALSE(thread->Finished());
  Registro().ProcessarEscrever(111, serie, 7, "TunelA");
  ASSERT_TRUE(AguardarFim(thread));
  EXPECT_EQ(thread->StatusFinal(), 7);
  EXPECT_EQ(controle_->Log().Contar("ProcessarEscrever [" + serie + ".111] - Resposta de [TunelA] ignorada (Receiver [])"),
            1);
  EXPECT_EQ(controle_->Log().Contar("ProcessarEscrever [" + serie +
                                    ".111] - Resposta de [TunelB] ignorada (Receiver [TunelA])"),
            1);
  EXPECT_EQ(controle_->Log().Contar("ProcessarEscrever [" + serie + ".111]"), 5);
}

}  // namespace
}  // namespace norvex
