// The time-zone look-up and the ignore list: results, their edges, and
// look-ups from many threads while the lists are replaced.
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "ControleFixture.h"
#include "contracts/device/DBDispositivos_Intf.h"

namespace norvex::test {
namespace {

using contracts::device::ListaVeiculoCRC;
using contracts::device::TGMT;


// Builds one element per serial number, in the order given, and hands the list to the caller. The
// order matters to the test that blanks the second element.
std::unique_ptr<ListaVeiculoCRC> Ignorados(std::initializer_list<const char*> series) {
  auto lista = ListaVeiculoCRC::Create();
  for (const char* serie : series) lista->Add()->SetNumeroSerie(serie);
  return lista;
}

class ListasTest : public ControleTest {
 protected:
  // One time-zone request answered with the list.
  void Carregar(const TGMT& lista) {
    controle_->ForcarConsultaGMT();
    // The wait below ends when this count grows, so requests sent for earlier lists are not
    // mistaken for the new one.
    const size_t antes = gerente_->Envios("getListaHorarioGMT").size();
    while (gerente_->Envios("getListaHorarioGMT").size() == antes) loop_.Advance(500);
    // A failed ASSERT leaves only Carregar, not the test that called it.
    ASSERT_TRUE(controle_->AguardandoHorarioGMT());
    controle_->ReceberListaHorarioGMT(lista);
    // The published list ends the wait once the loop has advanced, so this step must come before
    // the look-ups that rely on it.
    loop_.Advance(100);
    ASSERT_FALSE(controle_->AguardandoHorarioGMT());
  }
};

// The pause is 150 plus the draw. Random(400) gives 0 to 399, so the two cases are the ends of the
// range, 150 and 549.
struct CasoPausa {
  const char* nome;
  int32_t sorteio;  // what the random source gives for Random(400)
  uint32_t pausa;
};

class PausaSemListaTest : public ListasTest, public ::testing::WithParamInterface<CasoPausa> {};

TEST_P(PausaSemListaTest, UmaPausaDepoisOPadrao) {
  Configurar("[Configuracao]\nFusoHorarioPadrao=5\n");
  const int32_t sorteio = GetParam().sorteio;
  // Set before Criar(), with the draw captured by value. The inner check fixes the bound asked of
  // the random source.
  ambiente_.Aleatorio = [sorteio](int32_t n) {
    EXPECT_EQ(n, 400);
    return sorteio;
  };
  Criar();
  // No list was loaded, so after its pause the look-up gives up and returns the configured
  // default.
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.25, 0, 0, 5), 5);
  EXPECT_EQ(Pausas(), std::vector<uint32_t>{GetParam().pausa});
  // 46188.25 is a quarter into the day, hence 06:00:00 in the line.
  EXPECT_EQ(LinhasCom(Log(), A("Erro em (TDMControleDispositivo.RetornaFusoServidor[00000003].Clonar às 15.06 06:00:00) = (EInvalidOperation) : AreaGMT ausente"_ansi))
                .size(),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Casos, PausaSemListaTest,
                         ::testing::Values(CasoPausa{"Menor", 0, 150}, CasoPausa{"Maior", 399, 549}),
                         [](const ::testing::TestParamInfo<CasoPausa>& info) { return std::string(info.param.nome); });

// Offsets from -12 to 12 are covered up to both ends and come back unchanged; 14 and -13 are
// replaced by the default, 5.
struct CasoFuso {
  const char* nome;
  int32_t doResolvedor;
  int32_t esperado;  // FusoHorarioPadrao is 5
};

class FusoDoResolvedorTest : public ListasTest, public ::testing::WithParamInterface<CasoFuso> {};

TEST_P(FusoDoResolvedorTest, ForaDaFaixaDaOPadrao) {
  Configurar("[Configuracao]\nFusoHorarioPadrao=5\n");
  Criar();
  Carregar(*ListaComVeiculo("00000003", GetParam().doResolvedor));
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.25, 0, 0, 5), GetParam().esperado);
  // With a list loaded the look-up neither pauses nor logs, even when it replaces an offset
  // outside the range.
  EXPECT_TRUE(Pausas().empty());
  EXPECT_TRUE(LinhasCom(Log(), "RetornaFusoServidor").empty());
}

INSTANTIATE_TEST_SUITE_P(Casos, FusoDoResolvedorTest,
                         ::testing::Values(CasoFuso{"Catorze", 14, 5}, CasoFuso{"MenosDoze", -12, -12},
                                           CasoFuso{"Doze", 12, 12}, CasoFuso{"MenosTreze", -13, 5},
                                           CasoFuso{"Zero", 0, 0}),
                         [](const ::testing::TestParamInfo<CasoFuso>& info) { return std::string(info.param.nome); });

TEST_F(ListasTest, VeiculoDesconhecidoDaOFusoDoServidor) {
  Configurar("[Configuracao]\nFusoHorarioPadrao=-4\n");
  Criar();
  Carregar(*ListaComVeiculo("00000003", -2));
  // The default -4 differs from the listed vehicle's -2 and from the last argument, 5, so the
  // result shows where it came from.
  EXPECT_EQ(controle_->RetornaFusoServidor("00000009", 46188.25, 0, 0, 5), -4);
}

// A date outside the calendar never makes the look-up raise: the default
// offset, and the line shows the date as its number.
TEST_F(ListasTest, FusoDeDataForaDoCalendarioEOPadrao) {
  // No list is loaded, so each look-up takes the failing path, where the date has to be turned
  // into text for the log.
  Criar();
  struct {
    TDateTime data;
    // Even 3e6 has no calendar form: that many days is over 8200 years, which counted from 1899
    // passes the year 9999.
    std::string texto;
  } casos[] = {{1e300, "1E300"}, {-1e300, "-1E300"}, {std::numeric_limits<double>::quiet_NaN(), "NAN"},
               {3e6, "3000000"}};
  for (const auto& c : casos) {
    int32_t fuso = 0;
    EXPECT_NO_THROW(fuso = controle_->RetornaFusoServidor("00000009", c.data, 0, 0, 5)) << c.texto;
    EXPECT_EQ(fuso, controle_->FusoHorarioPadrao()) << c.texto;
    // The log grows over the loop, so each text must be found once. The words before the number
    // keep 1E300 from also matching the line for -1E300.
    EXPECT_EQ(LinhasCom(Log(), A("Erro em (TDMControleDispositivo.RetornaFusoServidor[00000009].Clonar às "_ansi) +
                                   c.texto + ") = (EInvalidOperation) : AreaGMT ausente")
                  .size(),
              1u)
        << c.texto;
  }
}

struct CasoReplica {
  const char* nome;
  bool replicado;
  // Tells a list never received from one received empty; both leave a replicated device
  // replicated.
  bool comLista;
  std::vector<const char*> lista;
  const char* serie;
  bool esperado;
};

class ReplicaTest : public ListasTest, public ::testing::WithParamInterface<CasoReplica> {};

TEST_P(ReplicaTest, ReplicadoNaoIgnorado) {
  const CasoReplica& caso = GetParam();
  Configurar(caso.replicado ? "[Configuracao]\nReplicado=1\n" : "[Configuracao]\nReplicado=0\n");
  Criar();
  if (caso.comLista) {
    auto lista = ListaVeiculoCRC::Create();
    for (const char* serie : caso.lista) lista->Add()->SetNumeroSerie(serie);
    controle_->AtualizarListaIgnorados(*lista);
  }
  // True only when the server is replicated and the exact serial number is not on the list;
  // without Replicado the list makes no difference.
  EXPECT_EQ(controle_->ReplicadoNaoIgnorado(caso.serie), caso.esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ReplicaTest,
    ::testing::Values(CasoReplica{"NaoReplicadoSemLista", false, false, {}, "00000003", false},
                      CasoReplica{"NaoReplicadoForaDaLista", false, true, {"00000004"}, "00000003", false},
                      CasoReplica{"ReplicadoSemLista", true, false, {}, "00000003", true},
                      CasoReplica{"ReplicadoListaVazia", true, true, {}, "00000003", true},
                      CasoReplica{"ReplicadoNaLista", true, true, {"00000004", "00000003"}, "00000003", false},
                      CasoReplica{"ReplicadoForaDaLista", true, true, {"00000003"}, "00000004", true},
                      CasoReplica{"CaixaDiferenteNaoEstaNaLista", true, true, {"A000"}, "a000", true}),
    [](const ::testing::TestParamInfo<CasoReplica>& info) { return std::string(info.param.nome); });

TEST_F(ListasTest, ElementoAusenteNaListaDeIgnoradosFalhaEMantemOsCopiados) {
  Configurar("[Configuracao]\nReplicado=1\n");
  Criar();
  auto lista = Ignorados({"00000003", "00000004"});
  // Blanks the second element, so the copy fails after the first has been taken.
  lista->SetItems(1, nullptr);
  EXPECT_THROW(controle_->AtualizarListaIgnorados(*lista), EConvertError);
  // A list that fails halfway still counts as received, and what was copied before the failure
  // stays in force.
  EXPECT_TRUE(controle_->ListaIgnoradosRecebida());
  EXPECT_FALSE(controle_->ReplicadoNaoIgnorado("00000003"));
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000004"));
  // The semaphore was given back.
  controle_->AtualizarListaIgnorados(*Ignorados({"00000004"}));
  EXPECT_FALSE(controle_->ReplicadoNaoIgnorado("00000004"));
}

// Look-ups and replica tests from several threads while the main thread
// replaces both lists (meant for ThreadSanitizer too).
TEST_F(ListasTest, ConsultasEnquantoAsListasSaoTrocadas) {
  Configurar("[Configuracao]\nReplicado=1\n");
  Criar();
  // Loaded before the threads start, so no look-up runs without a list.
  Carregar(*ListaComVeiculo("00000003", -2));
  std::atomic<bool> parar{false};
  std::atomic<int> consultas{0};
  std::atomic<int> inesperados{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!parar) {
        const int32_t fuso = controle_->RetornaFusoServidor("00000003", 46188.25, 0, 0, 5);
        // Only -2 and -5 are ever loaded; anything else, the default included, means a look-up saw
        // a missing or half-replaced list.
        if (fuso != -2 && fuso != -5) ++inesperados;
        controle_->ReplicadoNaoIgnorado("00000003");
        ++consultas;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // The ignore list is replaced from its own thread while Carregar replaces the time zones, so
    // both change at once under the readers.
    std::thread entrega([&] {
      controle_->AtualizarListaIgnorados(*Ignorados({i % 2 ? "00000003" : "00000004"}));
    });
    Carregar(*ListaComVeiculo("00000003", i % 2 ? -2 : -5));
    // Joined within each round because the lambda reads i by reference; it must finish before the
    // loop changes i.
    entrega.join();
  }
  // The twenty rounds may end before the readers have done much, so they get up to 20 seconds to
  // reach 100 look-ups.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (consultas < 100 && std::chrono::steady_clock::now() < limite) std::this_thread::yield();
  parar = true;
  for (auto& t : threads) t.join();
  EXPECT_GE(consultas, 100);
  EXPECT_EQ(inesperados, 0);
  // A pause would mean that some look-up found no list during a replacement.
  EXPECT_TRUE(Pausas().empty());
}

TEST_F(ListasTest, RespostaPublicadaDeOutraThreadDuranteAEspera) {
  Configurar("[Configuracao]\nTimeOutDB=00:05:00\n");
  Criar();
  for (int i = 0; i < 10; ++i) {
    controle_->ForcarConsultaGMT();
    while (!controle_->AguardandoHorarioGMT()) loop_.Advance(500);
    // The main thread keeps checking while the answer is published; the
    // steps stay well inside the 5-minute wait.
    std::atomic<bool> publicado{false};
    std::thread resposta([&] {
      // Gives 0, -1, -2, -3, -4 and then 0 again, so each round differs from the one before and a
      // stale list would be noticed.
      controle_->ReceberListaHorarioGMT(*ListaComVeiculo("00000003", -(i % 5)));
      publicado = true;
    });
    // 2900 steps of 100 ms make 290 seconds, short of the 300 of TimeOutDB, so the wait cannot end
    // by timing out.
    for (int passos = 0; !publicado && passos < 2900; ++passos) loop_.Advance(100);
    resposta.join();
    // The answer may be published after the loop's last step, so one more is taken once the thread
    // has ended.
    loop_.Advance(100);
    ASSERT_FALSE(controle_->AguardandoHorarioGMT());
    EXPECT_EQ(controle_->RetornaFusoServidor("00000003", 46188.25, 0, 0, 5), -(i % 5));
  }
}

}  // namespace
}  // namespace norvex::test
