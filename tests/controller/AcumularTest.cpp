/*
 * Drives the intake of downloads that arrive as packets "n de m", from Acumular down to the joined
 * payload. A first packet makes a collector thread through the factory installed in SetUp; later
 * packets are stored in it by position, and once no gap is left the suspended collector is
 * resumed, joins the parts and reports its status. Some tests feed a collector directly instead,
 * to control its order and timing. Results kept by the collector's own thread are read after
 * AguardarFim, while the control's log and sent commands show which path a packet took.
 */
#include "controller/uDMTunelMQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ComandosTestSupport.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uRegistroThreads.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
using contracts::device::TAcumularBaixaHistorico;
using test::EnvioRemoto;

// Turns an _ansi literal into a std::string, so that it can be joined with other texts by +.
std::string A(std::string_view ansi) { return std::string(ansi); }

// A stored part: 6 bytes, the payload length (2 bytes), 2 bytes, the payload.
std::string Parte(const std::string& payload) {
  // The length 6 is given because the literal holds zero bytes; without it the string would end
  // after "[f". Parte("aaaa") is 14 bytes long: 6 + 2 + 2 and the 4 of the payload.
  return std::string("[f\x00\x01\x00\x02", 6) + IntParaBytes2(static_cast<int32_t>(payload.size())) + "--" + payload;
}
// An alarm packet "n of m" as the tunnel forwards it.
std::string PacoteAlarme(char cabecalho, int n, int m, const std::string& payload) {
  // Same frame of 10 bytes before the payload as in Parte, with the position and the total in
  // place of its fixed bytes.
  return std::string("[") + cabecalho + IntParaBytes2(n) + IntParaBytes2(m) + IntParaBytes2(static_cast<int32_t>(payload.size())) +
         "--" + payload;
}

// A collector that, once it runs, keeps what the editions decode from: the
// joined parts and whether the download is complete.
class ThreadColetora : public TThreadProcessador {
 public:
  using TThreadProcessador::TThreadProcessador;
  // Raised on the collector's thread and read by the test; a value of 1 at the end proves that the
  // download was processed once and not once per waking feeder.
  std::atomic<int> execucoes{0};
  std::string retorno;
  bool completo = false;

 protected:
  // Decodes first and calls the inherited step last, so retorno and completo are already set when
  // that step runs.
  void ProcessarResposta() override {
    ++execucoes;
    try {
      // ProcessarPacote throws when no part could be joined; the catch turns that into an
      // incomplete download, so the inherited step still runs.
      completo = ProcessarPacote(retorno);
    } catch (...) {
      completo = false;
    }
    TThreadProcessador::ProcessarResposta();
  }
};

class AcumularTest : public test::ComandosTest {
 protected:
  void SetUp() override {
    test::ComandosTest::SetUp();
    // Called by the control whenever it needs a collector. Several feeders may get here at once,
    // hence the lock around the list; the thread is made before the lock is taken.
    controle_->fabrica = [this](const std::shared_ptr<test::ControleTeste>& controle) {
      auto thread = MakeThread<ThreadColetora>(controle);
      std::lock_guard lock(criadasMutex_);
      criadas_.push_back(thread);
      return thread;
    };
  }
  // Answers a copy made under the lock, so a test can walk through it while other threads add
  // collectors.
  std::vector<std::shared_ptr<ThreadColetora>> Criadas() {
    std::lock_guard lock(criadasMutex_);
    return criadas_;
  }
  void Acumular(const TParametrosAcumular& parametros, const std::string& serie, const std::string& mensagem,
                const std::string& informacao, int32_t codigo = 0) {
    // Each packet gets a TdmTunelMQ of its own, so what links the packets of a download lives in
    // controle_ and not in this object.
    TdmTunelMQ(controle_, parametros).Acumular(serie, "", 0, 14, mensagem, codigo, informacao, "00");
  }
  // For tests that expect exactly one collector. An ASSERT cannot be used in a function that
  // returns a value, so an empty list gives null and the callers check it.
  std::shared_ptr<ThreadColetora> Unica() {
    auto criadas = Criadas();
    EXPECT_EQ(criadas.size(), 1u);
    return criadas.empty() ? nullptr : criadas.front();
  }
  std::mutex criadasMutex_;
  std::vector<std::shared_ptr<ThreadColetora>> criadas_;
};

// ---------------------------------------------------------------------------
// The packet position and the parts store

TEST(LerInformacao, NDeM) {
  // The "de" is case-sensitive and blanks around the numbers do not matter. What is no number
  // counts as 0, so "1 de 2 de 3" gives 1 and 0, as "2 de 3" is none. Without "de" the position is
  // 0 and the total is read from the second character on: "17" gives 7, "7" gives 0.
  struct {
    std::string texto{};
    int32_t n{}, m{};
  } casos[] = {{"3 de 5", 3, 5}, {"3de5", 3, 5}, {"abc", 0, 0}, {"  2  de  9 ", 2, 9}, {"de 4", 0, 4},
               {"x de y", 0, 0}, {"1 DE 3", 0, 0}, {"", 0, 0}, {"7", 0, 0}, {"17", 0, 7}, {"1 de 2 de 3", 1, 0}};
  for (const auto& c : casos) {
    // Starts at -1, which no case expects, so a result that was not written shows up.
    int32_t n = -1, m = -1;
    LerInformacao(c.texto, n, m);
    EXPECT_EQ(n, c.n) << c.texto;
    EXPECT_EQ(m, c.m) << c.texto;
  }
}

TEST_F(AcumularTest, ArmazemDePartes) {
  const std::string serie = NomeTeste();
  // Registering command "246" makes the collector without a packet, so that the test can fill its
  // store by hand.
  Registro().ProcessarComando(*test::Novas({{1, serie, "246"}}), false);
  auto t = Unica();
  ASSERT_TRUE(t);
  auto parte = [](int n, int m, const std::string& buffer) {
    auto p = TAcumularBaixaHistorico::Create();
    p->SetPacoteAtual(n);
    p->SetPacoteTotal(m);
    p->SetBuffer(buffer);
    return p;
  };
  std::string texto, retorno;
  EXPECT_FALSE(t->ProcessarPacote(retorno));  // nothing received yet
  t->DefinirTotalPacotes(2);
  t->DefinirTotalPacotes(1);  // smaller: nothing changes
  EXPECT_EQ(t->PacoteTotal(), 2);
  // Position 3 lies beyond the total of 2: the part is refused, yet the current position still
  // moves to 3.
  EXPECT_FALSE(t->InserirPacote(3, *parte(3, 2, "x")));
  EXPECT_EQ(t->PacoteAtual(), 3);
  // Positions count from 1 and the list from 0, so position 0 would be index -1 and throws instead
  // of answering false.
  EXPECT_THROW(t->InserirPacote(0, *parte(0, 2, "x")), Exception);
  const std::string p1(14, 'a'), p2(13, 'b');
  // Part 2 is accepted before part 1; the store does not ask for order, but the download is not
  // valid until both are in.
  EXPECT_TRUE(t->InserirPacote(2, *parte(2, 2, Parte("bbb"))));
  EXPECT_FALSE(t->ValidarPacote());
  t->MontarPacote(texto);
  EXPECT_EQ(texto, "");  // the first part is missing: nothing joined
  EXPECT_THROW(t->ProcessarPacote(retorno), Exception);  // no part joined: the list's index error
  EXPECT_TRUE(t->InserirPacote(1, *parte(1, 2, Parte("aaaa"))));
  EXPECT_TRUE(t->InserirPacote(1, *parte(1, 2, Parte("aaaa"))));  // again: replaced, counted once
  EXPECT_EQ(t->PacotesRecebidos(), 2);
  EXPECT_TRUE(t->ValidarPacote());
  t->MontarPacote(texto);
  // MontarPacote joins the parts with their 10-byte frames; ProcessarPacote below strips these and
  // leaves the payloads.
  EXPECT_EQ(texto, Parte("aaaa") + Parte("bbb"));
  retorno.clear();
  EXPECT_TRUE(t->ProcessarPacote(retorno));
  EXPECT_EQ(retorno, "aaaabbb");
  // Once the buffer is released the store takes no more parts, even at a position that was valid
  // before.
  t->LiberarBuffer();
  EXPECT_FALSE(t->InserirPacote(1, *parte(1, 2, Parte("aaaa"))));
  EXPECT_FALSE(t->ValidarPacote());
}

// The store holds what arrived, not what was announced: a download of
// 65,535 parts holds one part after one packet; the parts still join in
// position order, whatever order they came in.
TEST_F(AcumularTest, ArmazemGuardaSoOQueChegou) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComando(*test::Novas({{1, serie, "246"}}), false);
  auto t = Unica();
  ASSERT_TRUE(t);
  auto parte = [](int n, const std::string& buffer) {
    auto p = TAcumularBaixaHistorico::Create();
    p->SetPacoteAtual(n);
    p->SetPacoteTotal(65535);
    p->SetBuffer(buffer);
    return p;
  };
  t->DefinirTotalPacotes(65535);
  EXPECT_EQ(t->PartesGuardadas(), 0u);
  // The last position comes first: a store sized by the announced total would already hold 65,535
  // entries here.
  EXPECT_TRUE(t->InserirPacote(65535, *parte(65535, Parte("z"))));
  EXPECT_EQ(t->PartesGuardadas(), 1u);
  EXPECT_TRUE(t->InserirPacote(1, *parte(1, Parte("a"))));
  EXPECT_EQ(t->PartesGuardadas(), 2u);
  std::string texto;
  t->MontarPacote(texto);
  EXPECT_EQ(texto, Parte("a"));  // joined from position 1 up to the first gap
  // Goes downwards, so nearly every part arrives before the one that precedes it. Positions 65534
  // to 2 are 65,533 parts; with the two already stored that makes 65,535.
  for (int n = 65534; n >= 2; --n) ASSERT_TRUE(t->InserirPacote(n, *parte(n, Parte("m"))));
  EXPECT_TRUE(t->ValidarPacote());
  t->MontarPacote(texto);
  // The three payloads have one byte each, so every part is 11 bytes and the whole 720,885.
  // Checked with ASSERT because the substr calls below need at least that much text.
  ASSERT_EQ(texto.size(), 65535 * Parte("m").size());
  EXPECT_EQ(texto.substr(0, Parte("a").size()), Parte("a"));
  EXPECT_EQ(texto.substr(texto.size() - Parte("z").size()), Parte("z"));
  t->LiberarBuffer();
  EXPECT_EQ(t->PartesGuardadas(), 0u);
}

// Extreme positions and totals of "Acumular" (parsed as 32-bit integers):
// a position of 0 or less is the list's index error (its index without
// overflow) and cancels the download; one beyond the total and a total out
// of 1 .. 65,535 are discarded with their line.
struct CasoExtremo {
  std::string nome{};
  std::string informacao{};  // after "1 de 3" made the collector, or alone when primeiro
  bool primeiro{};           // the case's packet is the download's first
  std::string esperado{};    // "INSERIR", "DESCARTADO" or the index error's text
};
// Lets googletest print the case's name in a failure message instead of the raw bytes of the
// struct.
void PrintTo(const CasoExtremo& c, std::ostream* os) { *os << c.nome; }
class PosicoesExtremas : public AcumularTest, public ::testing::WithParamInterface<CasoExtremo> {};

TEST_P(PosicoesExtremas, SemEstouro) {
  const CasoExtremo& c = GetParam();
  const std::string serie = NomeTeste();
  // Makes the collector with a total of 3 and one stored part, the state the extreme packet then
  // meets.
  if (!c.primeiro) Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  // Counted beforehand because the packet above has already logged its own "-> INSERIR"; the case
  // must add exactly one more line.
  const auto antes = controle_->Log().Contar(c.esperado);
  // The packet's own bytes say 1 of 3 in every case, so the outcome depends on the "n de m" text
  // alone.
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "zz"), c.informacao);
  EXPECT_EQ(controle_->Log().Contar(c.esperado), antes + 1);
  auto t = Unica();
  ASSERT_TRUE(t);
  // Just the index error cancels the download; a discarded packet leaves it running.
  EXPECT_EQ(t->Cancelado(), c.esperado.starts_with("Array"));
  // The packet is refused, replaces part 1, or is itself the first part, so there is never a
  // second one.
  EXPECT_LE(t->PartesGuardadas(), 1u);
}

// The index is the position less 1: for -2147483648 the message must show -2147483649, which does
// not fit 32 bits. "AmbosMinimos" is discarded and not an index error, so the total is checked
// before the position.
INSTANTIATE_TEST_SUITE_P(
    Acumular, PosicoesExtremas,
    ::testing::Values(
        CasoExtremo{"PosicaoMinima", "-2147483648 de 3", false, "Array index out of bounds (-2147483649)."},
        CasoExtremo{"PosicaoMenosUm", "-1 de 3", false, "Array index out of bounds (-2)."},
        CasoExtremo{"PosicaoZero", "0 de 3", false, "Array index out of bounds (-1)."},
        CasoExtremo{"PosicaoUm", "1 de 3", false, "-> INSERIR"},
        CasoExtremo{"Posicao65535", "65535 de 3", false, "-> DESCARTADO"},
        CasoExtremo{"Posicao65536", "65536 de 3", false, "-> DESCARTADO"},
        CasoExtremo{"PosicaoMaxima", "2147483647 de 3", false, "-> DESCARTADO"},
        CasoExtremo{"TotalMinimo", "1 de -2147483648", true, "-> DESCARTADO"},
        CasoExtremo{"TotalMenosUm", "1 de -1", true, "-> DESCARTADO"},
        CasoExtremo{"TotalZero", "1 de 0", true, "-> DESCARTADO"},
        CasoExtremo{"TotalUm", "1 de 1", true, "-> INSERIR"},
        CasoExtremo{"Total65535", "1 de 65535", true, "-> INSERIR"},
        CasoExtremo{"Total65536", "1 de 65536", true, "-> DESCARTADO"},
        CasoExtremo{"TotalMaximo", "1 de 2147483647", true, "-> DESCARTADO"},
        CasoExtremo{"AmbosMinimos", "-2147483648 de -2147483648", false, "-> DESCARTADO"},
        CasoExtremo{"AmbosMaximos", "2147483647 de 2147483647", false, "-> DESCARTADO"}),
    [](const ::testing::TestParamInfo<CasoExtremo>& info) { return info.param.nome; });

TEST_F(AcumularTest, ProcessarPacoteIncompletoOuInconsistente) {
  struct {
    std::string nome{};
    std::vector<std::pair<int, std::string>> partes;  // number, buffer (of 2)
    bool completo{};
    // Filled even when the download is incomplete: a missing part 2 still gives "aaaa", and a part
    // that announces 9 bytes but carries 3 still gives its "bbb".
    std::string retorno{};
  } casos[] = {
      {"Completo", {{1, Parte("aaaa")}, {2, Parte("bbb")}}, true, "aaaabbb"},
      {"FaltaOMeio", {{1, Parte("aaaa")}}, false, "aaaa"},
      {"TamanhoQueNaoConfere",
       {{1, Parte("aaaa")}, {2, std::string("[f\x00\x02\x00\x02", 6) + IntParaBytes2(9) + "--bbb"}},
       false,
       "aaaabbb"},
  };
  int n = 0;
  for (const auto& c : casos) {
    const std::string serie = NomeTeste() + "-" + std::to_string(n);
    // Each case has a code and a serial of its own, so it gets a new collector, the last one in
    // the list, and no parts of the case before.
    Registro().ProcessarComando(*test::Novas({{100 + n++, serie, "246"}}), false);
    auto t = Criadas().back();
    t->DefinirTotalPacotes(2);
    for (const auto& [numero, buffer] : c.partes) {
      auto p = TAcumularBaixaHistorico::Create();
      p->SetPacoteAtual(numero);
      p->SetPacoteTotal(2);
      p->SetBuffer(buffer);
      t->InserirPacote(numero, *p);
    }
    std::string retorno;
    EXPECT_EQ(t->ProcessarPacote(retorno), c.completo) << c.nome;
    EXPECT_EQ(retorno, c.retorno) << c.nome;
  }
}

// ---------------------------------------------------------------------------
// The intake

TEST_F(AcumularTest, EmOrdemCompletaEReportaXSobOCodigoDoContador) {
  const std::string serie = NomeTeste();
  // No code is given, so it is 0 and the intake draws one from its counter, the 1 checked below.
  // The header "f" selects the collector "246".
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  auto t = Unica();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->CodigoComando(), 1);
  EXPECT_EQ(t->IdentificadorComando(), "246");
  EXPECT_TRUE(t->Suspended());
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 2, 3, "bb"), "2 de 3");
  EXPECT_TRUE(t->Suspended());
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 3, 3, "cc"), "3 de 3");
  // The collector's thread writes completo and retorno, so its end has to be awaited before they
  // are read.
  ASSERT_TRUE(AguardarFim(t));
  EXPECT_EQ(t->execucoes.load(), 1);
  EXPECT_TRUE(t->completo);
  EXPECT_EQ(t->retorno, "aabbcc");
  // The whole download sends a single command, the status X under the drawn code; packets without
  // a user report no progress.
  EXPECT_EQ(controle_->Textos(), (std::vector<std::string>{
                                     "AtualizarStatusPendencia@DBClient>(CodigoPendencia=1,StatusPendencia=X,"
                                     "TempoTimeout=30/12/99,IdentificadorServidor=SrvTeste,NumeroSerie=" +
                                     serie + ",IdentificadorDispositivo=14,IdentificadorTecnologia=10)"}));
  EXPECT_EQ(controle_->Log().Contar("AcumularBaixaHistorico[" + serie + ".1] -> *** RESUME *** Pacote atual = Pacote Total"),
            1);
  EXPECT_EQ(controle_->Log().Contar("Acumular[" + serie + ", 14, 0].Criando Thread Alarmes -> CodigoComando = [1] -> " +
                                    A("Informação = 1 de 3"_ansi)),
            1);
  EXPECT_EQ(controle_->Log().Contar("Acumular[" + serie + ", 14, 0].ExisteThread=True"), 1);
}

TEST_F(AcumularTest, DoisUmTresEsperaOutroDois) {
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, PacoteAlarme('h', 2, 3, "bb"), "2 de 3");
  EXPECT_TRUE(Criadas().empty());  // not a first packet: dropped
  EXPECT_EQ(controle_->Log().Contar("Acumular[" + serie + A(", 14, 0].Thread Não Existe"_ansi)), 1);
  Acumular(kAcumularSerial, serie, PacoteAlarme('h', 1, 3, "aa"), "1 de 3");
  // Packet 3 is the last by number but leaves a gap at 2. Reaching the total is not enough: with 2
  // of 3 parts the collector stays suspended.
  Acumular(kAcumularSerial, serie, PacoteAlarme('h', 3, 3, "cc"), "3 de 3");
  auto t = Unica();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->PacotesRecebidos(), 2);
  EXPECT_TRUE(t->Suspended());
  // The first packet 2 was dropped for want of a collector, so it has to come again; now it closes
  // the gap and wakes the collector.
  Acumular(kAcumularSerial, serie, PacoteAlarme('h', 2, 3, "bb"), "2 de 3");
  ASSERT_TRUE(AguardarFim(t));
  EXPECT_EQ(t->retorno, "aabbcc");
}

struct CasoDescarte {
  std::string nome{};
  std::string informacao{};
  // Stays 3 in all the cases: neither a larger total nor one of 0 or less changes the size set by
  // the first packet.
  int32_t totalEsperado{};
};
void PrintTo(const CasoDescarte& c, std::ostream* os) { *os << c.nome; }
class Descarte : public AcumularTest, public ::testing::WithParamInterface<CasoDescarte> {};

// A packet beyond the announced size, or a total no download can have, is
// discarded with its line; nothing is resized or started.
TEST_P(Descarte, PacoteForaDoTamanho) {
  const CasoDescarte& c = GetParam();
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  auto t = Unica();
  ASSERT_TRUE(t);
  // The bytes say 4 of 3 in each case, but the text decides: "4 de 3" fails by its position, the
  // others by their total, even "1 de 0" with its valid position.
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 4, 3, "dd"), c.informacao);
  EXPECT_EQ(t->PacoteTotal(), c.totalEsperado);
  EXPECT_EQ(t->PacotesRecebidos(), 1);
  EXPECT_TRUE(t->Suspended());
  EXPECT_EQ(controle_->Log().Contar("AcumularBaixaHistorico[" + serie + ".1] -> DESCARTADO Identificador Comando = 246"),
            1);
}

INSTANTIATE_TEST_SUITE_P(Totais, Descarte,
                         ::testing::Values(CasoDescarte{"QuatroDeTres", "4 de 3", 3},
                                           CasoDescarte{"TotalSetentaMil", "4 de 70000", 3},
                                           CasoDescarte{"TotalZero", "1 de 0", 3},
                                           CasoDescarte{"TotalNegativo", "1 de -2", 3}),
                         [](const ::testing::TestParamInfo<CasoDescarte>& info) { return info.param.nome; });

TEST_F(AcumularTest, PrimeiroPacoteDeSetentaMilNaoRedimensiona) {
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 70000");
  auto t = Unica();
  ASSERT_TRUE(t);
  // The collector is made, since this is a first packet, but the refused total leaves it unsized
  // and without parts.
  EXPECT_EQ(t->PacoteTotal(), 0);
  EXPECT_EQ(t->PacotesRecebidos(), 0);
  EXPECT_EQ(controle_->Log().Contar("DESCARTADO"), 1);
}

TEST_F(AcumularTest, PrimeiroPacoteComBaixaAindaEmCursoVaiParaEla) {
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  // The serial already has a download under way, so the repeated first packet makes no second
  // collector; it replaces part 1 and the count stays at 1.
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  ASSERT_EQ(Criadas().size(), 1u);
  EXPECT_EQ(Registro().Threads().size(), 1u);
  EXPECT_EQ(Criadas().front()->PacotesRecebidos(), 1);
}

TEST_F(AcumularTest, ProgressoAoBancoSoParaUsuarioDe1A99) {
  struct {
    int32_t usuario{};
    int32_t codigo{};
    // True for user 7 with code 55 alone: 100 and 0 lie outside 1 to 99, and with code 0 nothing
    // is sent although the user is valid.
    bool enviado{};
  } casos[] = {{7, 55, true}, {100, 56, false}, {0, 57, false}, {7, 0, false}};
  for (const auto& c : casos) {
    const std::string serie = NomeTeste() + "-" + std::to_string(c.usuario) + "-" + std::to_string(c.codigo);
    Registro().ProcessarComando(*test::Novas({{c.codigo, serie, "245", "14", "", c.usuario}}), false);
    // Registering the command may send something too, so just the commands sent after this point
    // are compared.
    const size_t antes = controle_->Envios().size();
    Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 2, "aa"), "1 de 2", c.codigo);
    auto envios = controle_->Envios();
    std::vector<std::string> novos;
    for (size_t i = antes; i < envios.size(); ++i) novos.push_back(envios[i].Texto());
    if (c.enviado)
      EXPECT_EQ(novos, (std::vector<std::string>{"Acumular@DBClient>(CodigoComandosDispositivos=" +
                                                 std::to_string(c.codigo) + ",Informacao=1 de 2)"}));
    else
      EXPECT_TRUE(novos.empty()) << c.usuario << "/" << c.codigo;
  }
}

// Packet 3 comes first and waits for packet 1, which comes meanwhile.
TEST_F(AcumularTest, TresUmDoisOTresEsperaOUm) {
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  auto t = Unica();
  ASSERT_TRUE(t);
  // A fresh collector of its own, not yet sized, fed directly.
  Registro().ProcessarComando(*test::Novas({{9, serie + "-b", "246"}}), false);
  auto b = Criadas().back();
  // With the gate closed, a thread that pauses stays in its pause, so the test decides what
  // happens during the wait.
  portao_.Fechar();
  // Needs a thread of its own because the call blocks: packet 3 finds a collector without a total
  // and pauses for packet 1.
  std::thread tres([&] { Registro().AcumularBaixaHistorico(9, b, 3, 3, PacoteAlarme('f', 3, 3, "cc"), serie + "-b"); });
  // Packet 1 must not be fed before packet 3 is really waiting; otherwise the total would already
  // be known and the wait would not happen.
  ASSERT_TRUE(test::Eventually([&] { return portao_.Esperando() == 1; }));
  Registro().AcumularBaixaHistorico(9, b, 1, 3, PacoteAlarme('f', 1, 3, "aa"), serie + "-b");
  portao_.Abrir();
  tres.join();
  EXPECT_EQ(b->PacotesRecebidos(), 2);
  // "Informado" is the total known so far: 0 when packet 3 arrives, 3 when it looks again after
  // packet 1.
  EXPECT_EQ(controle_->Log().Contar("AcumularBaixaHistorico[" + serie + "-b.9] -> AGUARDA Atual[3] Informado[0]"), 1);
  EXPECT_EQ(controle_->Log().Contar(A("AcumularBaixaHistorico["_ansi) + serie + A("-b.9] -> NÃO AGUARDA Atual[3] Informado[3]"_ansi)), 1);
  Registro().AcumularBaixaHistorico(9, b, 2, 3, PacoteAlarme('f', 2, 3, "bb"), serie + "-b");
  ASSERT_TRUE(AguardarFim(b));
  EXPECT_EQ(b->retorno, "aabbcc");
}

// A later packet waits at most six pauses of 75 ms for packet 1.
TEST_F(AcumularTest, EsperaPeloPrimeiroPacoteELimitada) {
  const std::string serie = NomeTeste();
  Registro().ProcessarComando(*test::Novas({{9, serie, "246"}}), false);
  auto b = Unica();
  // Packet 1 never comes, so the call gives up after 6 x 75 = 450 ms of pauses and answers false.
  EXPECT_FALSE(Registro().AcumularBaixaHistorico(9, b, 2, 3, PacoteAlarme('f', 2, 3, "bb"), serie));
  EXPECT_EQ(Pausas(), (std::vector<uint32_t>(6, 75)));
  // Giving up is no failure of the download: the collector can still be fed.
  EXPECT_FALSE(b->Cancelado());
}

struct CasoErro {
  std::string nome{};
  std::string mensagem{};
  std::string informacao{};
  std::string lugar{};  // the exception line's place, after "Acumular[<serie>, 14, 5]."
};
void PrintTo(const CasoErro& c, std::ostream* os) { *os << c.nome; }
class ErroDeEntrada : public AcumularTest, public ::testing::WithParamInterface<CasoErro> {};

// A packet that cannot be taken in is logged at its step and cancels the
// download of its code.
TEST_P(ErroDeEntrada, CancelaPeloCodigo) {
  const CasoErro& c = GetParam();
  const std::string serie = NomeTeste();
  // A download with the same code 5 but another serial: it can be found by the code alone, which
  // is what the test is after.
  Registro().ProcessarComando(*test::Novas({{5, serie + "-outro", "244"}}), false);
  // The header is the second byte of the message, so an empty one and one of a single byte both
  // fail at the step that looks at it.
  Acumular(kAcumularSerial, serie, c.mensagem, c.informacao, 5);
  EXPECT_EQ(controle_->Log().Contar("Erro em (Acumular[" + serie + ", 14, 5]." + c.lugar + ")"), 1);
  EXPECT_TRUE(Criadas().front()->Cancelado());
}

INSTANTIATE_TEST_SUITE_P(Entradas, ErroDeEntrada,
                         ::testing::Values(CasoErro{"MensagemVazia", "", "1 de 2", "VerificaInfo"},
                                           CasoErro{"MensagemDeUmByte", "[", "1 de 2", "VerificaInfo"}),
                         [](const ::testing::TestParamInfo<CasoErro>& info) { return info.param.nome; });

// A feed that fails cancels the download it fed, whatever code the caller gave.
TEST_F(AcumularTest, FalhaNaAlimentacaoCancelaABaixaAlimentada) {
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  auto t = Unica();
  ASSERT_TRUE(t);
  // The caller passes code 0, yet the cancel line below names 1, the code of the collector that
  // was being fed.
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 0, 3, "zz"), "0 de 3", 0);  // packet 0: the list's index error
  EXPECT_TRUE(t->Cancelado());
  EXPECT_EQ(controle_->Log().Contar("Erro em (DMControleDispositivo.) = (EROException)"), 1);
  EXPECT_EQ(controle_->Log().Contar("TDMControleDispositivo.CancelaAcumular(" + serie + ", 1)"), 1);
  // A cancelled download takes no more packets: the next first packet makes a new one.
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
  // The cancelled collector stays in the test's list, so the new one is the second.
  EXPECT_EQ(Criadas().size(), 2u);
}

TEST_F(AcumularTest, CabecalhoDeRespostaEDescartado) {
  const std::string serie = NomeTeste();
  controle_->replicado = true;
  // Four bytes with their length given, as two of them are zero. They stand before the stored part
  // and must be gone when it reaches the collector.
  const std::string resposta = std::string("[\x08\x00\x00", 4);
  Acumular(kAcumularSerial, serie, resposta + Parte("hh"), "1 de 1", 33);
  auto t = Unica();
  ASSERT_TRUE(t);
  // The header \x08 selects the history collector "220", where "f" and "h" lead to "246".
  EXPECT_EQ(t->IdentificadorComando(), "220");
  ASSERT_TRUE(AguardarFim(t));
  EXPECT_EQ(t->retorno, "hh");  // the part without the reply header
}

// On a replica the history download is made, fed its first packet and then
// started; it sleeps when every packet is in, else waits for the others.
TEST_F(AcumularTest, HistoricoReplicadoComecaJaComOPrimeiroPacote) {
  const std::string serie = NomeTeste();
  controle_->replicado = true;
  const std::string h = std::string("[\x08\x00\x00", 4);
  Acumular(kAcumularSerial, serie, h + Parte("aa"), "1 de 2", 34);
  auto t = Unica();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->PacotesRecebidos(), 1);
  // Waits until the collector has gone to sleep, so that the second packet has to wake it and does
  // not simply find it running.
  ASSERT_TRUE(test::Eventually([&] {
    return controle_->Log().Contar("ThreadProcessador.Execute [" + serie +
                                   ", 34] - Replicado [True] AND CodigoUsuario [0] = 0 --> Suspend") == 1;
  }));
  EXPECT_EQ(controle_->Log().Contar(A("Thread não iniciada"_ansi)), 0);
  EXPECT_EQ(controle_->Log().Contar("TDMControleDispositivo.ProcessarComando.Dispositivo [" + serie +
                                    "] - Comandos [34] Adicionada"),
            1);
  Acumular(kAcumularSerial, serie, h + Parte("bb"), "2 de 2", 34);
  ASSERT_TRUE(AguardarFim(t));
  EXPECT_EQ(t->retorno, "aabb");
  // The first packet was fed before the thread started, so the total was known and packet 2 did
  // not pause for it.
  EXPECT_EQ(Pausas(), std::vector<uint32_t>{});
  // "E", then "X" once awake.
  auto textos = controle_->Textos("AtualizarStatusPendencia");
  ASSERT_EQ(textos.size(), 2u);
  EXPECT_NE(textos[0].find("StatusPendencia=E"), std::string::npos);
  EXPECT_NE(textos[1].find("StatusPendencia=X"), std::string::npos);
}

TEST_F(AcumularTest, HistoricoForaDaReplicaEDescartado) {
  const std::string serie = NomeTeste();
  Acumular(kAcumularSerial, serie, std::string("[\x08\x00\x00", 4) + Parte("aa"), "1 de 2", 35);
  EXPECT_TRUE(Criadas().empty());
  // Now on a replica, but with the serial on the ignore list: that alone is enough to drop the
  // packet.
  controle_->replicado = true;
  controle_->Ignorar(serie);
  Acumular(kAcumularSerial, serie, std::string("[\x08\x00\x00", 4) + Parte("aa"), "1 de 2", 35);
  EXPECT_TRUE(Criadas().empty());
}

// Tandrel's intake: event downloads ($1C) collected by "247"; "f" is no first packet there.
TEST_F(AcumularTest, EdicaoDeEventos) {
  const std::string serie = NomeTeste();
  // The same packet makes a collector with kAcumularSerial; which headers count as a first packet
  // depends on the parameters passed.
  Acumular(kAcumularAPC, serie, PacoteAlarme('f', 1, 2, "aa"), "1 de 2");
  EXPECT_TRUE(Criadas().empty());
  Acumular(kAcumularAPC, serie, PacoteAlarme('\x1C', 1, 2, "aa"), "1 de 2");
  auto t = Unica();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->IdentificadorComando(), "247");
  Acumular(kAcumularAPC, serie, PacoteAlarme('\x1C', 2, 2, "bb"), "2 de 2");
  ASSERT_TRUE(AguardarFim(t));
  EXPECT_EQ(t->retorno, "aabb");
}

// ---------------------------------------------------------------------------
// Several feeders at once (run under ThreadSanitizer too)

TEST_F(AcumularTest, UmaBaixaAlimentadaPorVariasThreadsAoCompletar) {
  const std::string serie = NomeTeste();
  constexpr int kTotal = 60;
  // Fed before the threads start, so the collector exists and knows its total; none of the feeders
  // is dropped or has to pause.
  Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, kTotal, "01"), "1 de " + std::to_string(kTotal));
  auto t = Unica();
  ASSERT_TRUE(t);
  std::vector<std::thread> alimentadores;
  for (int a = 0; a < 6; ++a)
    alimentadores.emplace_back([&, a] {
      // Feeder a takes 2 + a and every sixth packet after it: the first 2, 8 up to 56, the fifth
      // 6, 12 up to 60. Together they cover 2 to 60, each once.
      for (int n = 2 + a; n <= kTotal; n += 6) {
        char payload[12];
        // Two digits for each number, so a part that is lost, doubled or out of place shows in the
        // joined text.
        std::snprintf(payload, sizeof payload, "%02d", n);
        Acumular(kAcumularSerial, serie, PacoteAlarme('f', n, kTotal, payload),
                 std::to_string(n) + " de " + std::to_string(kTotal));
      }
    });
  for (auto& a : alimentadores) a.join();
  ASSERT_TRUE(AguardarFim(t));
  EXPECT_EQ(t->execucoes.load(), 1);
  EXPECT_TRUE(t->completo);
  std::string esperado;
  for (int n = 1; n <= kTotal; ++n) {
    char payload[12];
    std::snprintf(payload, sizeof payload, "%02d", n);
    esperado += payload;
  }
  EXPECT_EQ(t->retorno, esperado);
  // Any feeder may bring the last missing part, and several may see the download complete; just
  // one of them may resume it.
  EXPECT_EQ(controle_->Log().Contar("*** RESUME ***"), 1);
  EXPECT_EQ(controle_->Textos("AtualizarStatusPendencia").size(), 1u);
}

TEST_F(AcumularTest, DoisPrimeirosPacotesUmColetor) {
  constexpr int kVoltas = 20;
  for (int volta = 0; volta < kVoltas; ++volta) {
    const std::string serie = NomeTeste() + "-" + std::to_string(volta);
    // The four threads spin on this flag, so that their first packets arrive as close together as
    // possible.
    std::atomic<bool> largada{false};
    std::vector<std::thread> primeiros;
    for (int i = 0; i < 4; ++i)
      primeiros.emplace_back([&] {
        while (!largada.load()) std::this_thread::yield();
        Acumular(kAcumularSerial, serie, PacoteAlarme('f', 1, 3, "aa"), "1 de 3");
      });
    largada = true;
    for (auto& p : primeiros) p.join();
    // Looks in the registry for this round's serial, where a second collector would show if two
    // packets had both found none.
    int coletores = 0;
    for (const auto& thread : Registro().Threads())
      if (thread->NumeroSerie() == serie) ++coletores;
    EXPECT_EQ(coletores, 1) << serie;
  }
  // The factory also ran once per round, so no surplus collector was made and then thrown away.
  EXPECT_EQ(Criadas().size(), static_cast<size_t>(kVoltas));
}

}  // namespace
}  // namespace norvex
