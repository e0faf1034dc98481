// Tandrel's device messages and request handlers where they are its own
// (what both editions do alike is ProcessarEdicoesTest): each header through
// TProcessar to the requests it sends, with the bodies the broker would
// carry, the event downloads it starts and feeds, and the bad input that
// sends nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "APCTestSupport.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

// PassoExecute takes a std::string, and a string view does not convert to one by itself, so an
// _ansi text has to be copied through here before it can be part of an expected line.
std::string A(std::string_view ansi) { return std::string(ansi); }

// How many of the lines are exactly the line.
std::ptrdiff_t Exatas(const std::vector<std::string>& linhas, const std::string& linha) {
  // Whole strings are compared, so a line that merely contains the text does not count. The
  // missing-part test depends on this: its line with 80 digits is also the beginning of the
  // earlier line with 160, and a search by content would find both.
  return std::count(linhas.begin(), linhas.end(), linha);
}

// The serial A000 is fixed in the step line, so PassoExecute matches messages processed under the
// fixture's default serial and no other.
class ProcessarAPCTest : public APCTest {
 protected:
  // The step line of Execute.
  static std::string PassoExecute(const std::string& Passo) { return " |TProcessar.Execute[A000]." + Passo; }
};

// ---------------------------------------------------------------------------
// Event packets

TEST_F(ProcessarAPCTest, OnePacketEventListIsSentAtOnce) {
  // One row is one message in hex, the events expected inside the request's body, and whether
  // decoding it also leaves an error line.
  struct Caso {
    const char* nome;
    std::string hexa;
    std::string eventos;
    bool erro;  // the decoder's error line
  };
  // An empty list is still sent, as an empty events body. The row with a stray 00 keeps the length
  // field 0051 of the first row, and both events are still delivered although the decoder logs an
  // error.
  const Caso casos[] = {
      {"two events", "5B1C0001000100510000" + kT1 + kT2, kE1 + "," + kE2, false},
      {"no event", "5B1C0001000100000000", "", false},
      {"a byte after the last event", "5B1C0001000100510000" + kT1 + kT2 + "00", kE1 + "," + kE2, true},
      {"10 bytes: no event", "5B1C000100010000", "", false},
  };
  // The log is not cleared between rows, so the expected number of error lines is a running total:
  // 0 after the first two rows, then 1 from the third on.
  size_t erros = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const size_t antes = gerente_->Envios().size();
    Processar(c.hexa);
    const std::vector<Requisicao> envios = gerente_->Envios();
    // This has to be an ASSERT: the lines below read back(), which is undefined on an empty
    // vector.
    ASSERT_EQ(envios.size(), antes + 1);
    EXPECT_EQ(envios.back().Topico, "DBDispositivos");
    EXPECT_EQ(envios.back().Receiver, "");
    EXPECT_EQ(envios.back().Funcao, "APCInserirEventos");
    EXPECT_EQ(envios.back().Corpo, CorpoEventos(c.eventos, false));
    if (c.erro) ++erros;
    EXPECT_EQ(LinhasPrincipal("Erro em (ProcessarEventoAPC[A000].").size(), erros);
  }
  // A packet 1 of 1 goes straight to the broker, without a collector being registered.
  EXPECT_TRUE(Registro().Threads().empty());
  EXPECT_EQ(LinhasProcessar(PassoExecute("ReceberDadosAPC")).size(), std::size(casos));
  EXPECT_EQ(LinhasProcessar(" |TProcessar.ReceberDadosAPC[A000, 28, 0].1 de 1)").size(), std::size(casos));
}

// The first packet registers a collector that stays unstarted, and the second completes and starts
// it. The collector then sends the events, followed by the status of its command. The record text
// is cut at hex digit 80, which is byte 40, without regard to where an event ends.
TEST_F(ProcessarAPCTest, EventListInTwoPacketsMakesOneCollectorThatSendsAndEnds) {
  const std::string registros = kT1 + kT2;
  Processar(PacoteEventos(1, 2, registros.substr(0, 80)));
  const auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]->IdentificadorComando(), "247");
  EXPECT_EQ(threads[0]->CodigoComando(), 1);  // the first download of the process
  EXPECT_EQ(threads[0]->GetIdentificadorDispositivo(), "28");
  // The collector has not started yet, so the check that nothing was sent cannot race with it.
  EXPECT_FALSE(threads[0]->Started());
  EXPECT_TRUE(gerente_->Envios().empty());

  Processar(PacoteEventos(2, 2, registros.substr(80)));
  // The collector sends from its own thread. Its status is the last of its two requests, so once
  // that has arrived the events request is there too and the list can be read without another
  // wait.
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  const std::vector<Requisicao> envios = gerente_->Envios();
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0].Funcao, "APCInserirEventos");
  EXPECT_EQ(envios[0].Corpo, CorpoEventos(kE1 + "," + kE2, false));
  EXPECT_EQ(envios[1].Topico, "DBClient");
  EXPECT_EQ(envios[1].Corpo, StatusXAPC(1));

  const std::string passo = " |TProcessar.ReceberDadosAPC[A000, 28, 0].";
  EXPECT_EQ(LinhasProcessar(" |TProcessar.ReceberDadosAPC(A000, 28)").size(), 2u);
  // These step lines need only be present, as the two packets may write some of them more than
  // once. The digit in the thread lines is the command code 1 checked above.
  for (const char* linha : {"Ler PctAtual", "LerPctTotal", "1 de 2)", "Criando Thread APC -> CodigoComando = [1]",
                            "ProcessarComando -> CodigoComando=1", "ExisteThread=True", "2 de 2)"}) {
    SCOPED_TRACE(linha);
    EXPECT_FALSE(LinhasProcessar(passo + linha).empty());
  }
  EXPECT_EQ(LinhasPrincipal(" |ProcessarAPCEventos[A000].Lista APC Eventos = 2").size(), 1u);
}

// A complete list, 1 of 1, arrives while a download of two packets is half collected. It must be
// sent by itself and leave the collector's packet count at 1. If it were counted as a part, the
// download would be taken as complete with the wrong bytes.
TEST_F(ProcessarAPCTest, OnePacketEventListBesideARunningDownloadDoesNotFeedIt) {
  Processar(PacoteEventos(1, 2, (kT1 + kT2).substr(0, 80)));
  ASSERT_EQ(Registro().Threads().size(), 1u);
  Processar("5B1C0001000100400000" + kT2);
  EXPECT_EQ(Corpos("APCInserirEventos"), std::vector<std::string>{CorpoEventos(kE2, false)});
  EXPECT_EQ(Registro().Threads().front()->PacotesRecebidos(), 1);
  // The collector is still usable: its own second packet completes it and brings its status.
  Processar(PacoteEventos(2, 2, (kT1 + kT2).substr(80)));
  EXPECT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
}

TEST_F(ProcessarAPCTest, EndOfAlarmDownloadsLeavesAnEventDownloadCollecting) {
  // A "245" of the device: "c" ends it.
  const auto alarmes = NovaPendenciaDispositivo(50, kSerie, "245", 28);
  // Registers the "245" collector directly, with command code 50, instead of letting a device
  // packet create it.
  Registro().ProcessarComando(*alarmes, false);
  ASSERT_EQ(Registro().Threads().size(), 1u);
  Processar("5B63");
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  EXPECT_EQ(Corpos("AtualizarStatusPendencia"), std::vector<std::string>{StatusXAPC(50)});
  // The status can arrive before the collector has left the registry. Without this wait the old
  // thread could still be counted when the next part expects exactly one.
  ASSERT_TRUE(Servir([&] { return Registro().Threads().empty(); }));

  // A half-collected "247" is left alive, and its second packet completes it.
  Processar(PacoteEventos(1, 2, (kT1 + kT2).substr(0, 80)));
  Processar("5B63");
  ASSERT_EQ(Registro().Threads().size(), 1u);
  EXPECT_EQ(Registro().Threads()[0]->IdentificadorComando(), "247");
  EXPECT_FALSE(Registro().Threads()[0]->Abortado());
  // Both "c" messages write the step, including the second, which finds no alarm download to end.
  EXPECT_EQ(Exatas(LinhasProcessar(), PassoExecute("RemoverThreadAlarmes")), 2);
  Processar(PacoteEventos(2, 2, (kT1 + kT2).substr(80)));
  // The count is cumulative: the first status came from the "245" collector, so this one waits for
  // the second.
  ASSERT_TRUE(gerente_->Aguardar(2, "AtualizarStatusPendencia"));
  EXPECT_EQ(Corpos("APCInserirEventos"), std::vector<std::string>{CorpoEventos(kE1 + "," + kE2, false)});
  // The event download was given code 1 although the alarm download carried 50, so the code of a
  // collector made from a packet does not follow on from the pending command's.
  EXPECT_EQ(Corpos("AtualizarStatusPendencia").back(), StatusXAPC(1));
}

// A download can fail in two ways here: its lengths disagree, or a part never comes. In both the
// collector logs the digits it joined, sends no events, and still reports its command's status so
// that the command ends.
TEST_F(ProcessarAPCTest, DownloadWithAPartMissingOrLengthsThatDisagreeSendsOnlyItsEnd) {
  const std::string registros = kT1 + kT2;
  const std::string passo = " |ProcessarAPCEventos[A000].(Retorno <> EmptyStr) and (ProcessarPacote) - ";
  // Both parts, the second one's length field promising 41 bytes where it
  // carries 40: the collector starts and finds them disagree.
  Processar(PacoteEventos(1, 2, registros.substr(0, 80)));
  // Built by hand because the length field must be wrong: 0029 is 41, while digits 80 to 159 are
  // 40 bytes.
  Processar("5B1C0002000200290000" + registros.substr(80, 80));
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  EXPECT_EQ(Corpos("AtualizarStatusPendencia"), std::vector<std::string>{StatusXAPC(1)});
  EXPECT_EQ(Exatas(LinhasPrincipal(), passo + registros.substr(0, 160)), 1);
  ASSERT_TRUE(Servir([&] { return Registro().Threads().empty(); }));

  // One part of two, and the collector made to run (as the time-out check
  // does): nothing joined but the first.
  Processar(PacoteEventos(1, 2, registros.substr(0, 80)));
  ASSERT_EQ(Registro().Threads().size(), 1u);
  // Holds a reference of its own, so the object stays valid even if the registry drops the
  // collector once it has run.
  std::shared_ptr<TThreadProcessador> thread = Registro().Threads()[0];
  thread->Resume();
  ASSERT_TRUE(gerente_->Aguardar(2, "AtualizarStatusPendencia"));
  // The first collector took code 1, so this second one reports code 2.
  EXPECT_EQ(Corpos("AtualizarStatusPendencia").back(), StatusXAPC(2));
  EXPECT_EQ(Exatas(LinhasPrincipal(), passo + registros.substr(0, 80)), 1);
  EXPECT_TRUE(gerente_->Envios("APCInserirEventos").empty());
}

// ---------------------------------------------------------------------------
// Headers that send nothing

TEST_F(ProcessarAPCTest, HeadersThatSendNothingLeaveTheirLine) {
  struct Caso {
    const char* nome;
    const char* hexa;
    std::string linha;  // on LogProcessar
  };
  // EE is the location header of the other edition and is unknown to this one. The last two rows
  // stop after the header or after the packet number, and the conversion error is logged instead
  // of leaving the routine.
  const Caso casos[] = {
      {"f", "5B66000100020000", PassoExecute("Receber Alarme APC")},
      {"g", "5B670001000100000000", PassoExecute("Receber Alarme APC")},
      {"h", "5B6801", PassoExecute(A("Cabeçalho [104] Desconhecido. AVLS (A000) Msg » 5B6801"_ansi))},
      {"$EE", "5BEE68373820202020201234",
       PassoExecute(A("Cabeçalho [238] Desconhecido. AVLS (A000) Msg » 5BEE68373820202020201234"_ansi))},
      {"$1C without packet numbers", "5B1C00",
       " |Erro em (ReceberDadosAPC) = (EConvertError) : "},
      {"$1C without a packet total", "5B1C0001",
       " |Erro em (ReceberDadosAPC) = (EConvertError) : "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Rows share their expected line, "f" with "g" and the two $1C rows with each other, so the
    // growth is checked and not the total.
    const size_t antes = LinhasProcessar(c.linha).size();
    Processar(c.hexa);
    EXPECT_EQ(LinhasProcessar(c.linha).size(), antes + 1);
  }
  EXPECT_TRUE(gerente_->Envios().empty());
  EXPECT_TRUE(Registro().Threads().empty());
}

// ---------------------------------------------------------------------------
// Request handlers

TEST_F(ProcessarAPCTest, AcumularOfAnAlarmPacketStartsNoDownload) {
  // Only $1C starts a collector in Tandrel.
  Requisitar("Acumular", CorpoAcumular("5B66000100020000000000", "1 de 2"));
  // The packet announces itself as 1 of 2, which for an event packet would leave a collector
  // waiting for the second.
  EXPECT_TRUE(Registro().Threads().empty());
  EXPECT_TRUE(gerente_->Envios().empty());
}

}  // namespace
}  // namespace norvex::test
