// Wexlor's command thread: the bytes of the serial commands, the tunnel
// dialogue around them, the decoding of finished statistics and alarm
// downloads, and the per-command data module's level.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "SerialTestSupport.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;

// Copies the literal's view into an owning string, so it can be joined with or compared to other
// strings in the case tables.
std::string A(std::string_view ansi) { return std::string(ansi); }

// The template of the worked commands: one text field, the header.
std::string Modelo(const std::string& cabecalho) {
  // Each line ends in a carriage return. T is the retry time the failing commands are checked
  // against (five minutes), N=1 announces the one field, and the header goes in as that field's
  // value V.
  return "T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=" + cabecalho + "\r";
}
// The configuration table of the worked "256".
const std::string kTabela =
    "N=3\rP=0\rT=B\rE=1:1\rA=P\rL=1\rV=01:30\rP=10\rT=N\rE=1:1\rA=C\rL=3\rV=(011)23\rP=20\rT=S\rE=1:1\rA=C\rL=4\r"
    "V=AB\rM=2\rB=0\rB=63\rM=-1\r";

// The 200 table bytes of "256" after its size, in hex.
std::string Tabela(const std::vector<std::pair<size_t, std::string>>& bytes) {
  // Starts from 400 'F' digits, 200 bytes of $FF, and lays each pair over them. Positions count
  // bytes, so they are doubled for the hex text: {10, "01123F"} replaces digits 20 to 25, bytes 10
  // to 12. The length never changes as long as a pair ends within the table.
  std::string tabela(400, 'F');
  for (const auto& [posicao, hexa] : bytes) tabela.replace(2 * posicao, hexa.size(), hexa);
  return tabela;
}

// The head of a record summary: its instant, local time and version.
std::string Cabeca(const std::string& resumo) { return resumo.substr(0, resumo.find(" Parcial")); }

// Tests reach the command thread in three ways. Executar takes a command through the whole tunnel
// dialogue, Coletor with Coletar runs only the decoding of a download, and Thread gives an object
// whose build methods are called directly. Requests and log lines pile up over a test, so the
// loops compare with a count taken before or look at the last entry.
class ThreadSerialTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    // "Solicitar" answered 0; the commands are of no user.
    InstalarTunel();
  }

  // The bytes of the writes so far, in hex.
  std::vector<std::string> BytesEscritos() const {
    // One entry for each write, in order. A write of an empty command counts too and gives an
    // empty string, which is how the tests tell it from no write at all.
    std::vector<std::string> bytes;
    for (const Requisicao& r : Escritas()) bytes.push_back(Bytes(r));
    return bytes;
  }

  // A suspended download collector of the command, as the intake makes one.
  std::shared_ptr<TThreadProcessador> Coletor(const std::string& Identificador, int32_t Codigo = 5) {
    // The collector is found again by its code and serial, so a test that makes several gives each
    // its own code. The check is EXPECT because gtest's fatal assertions need a void function; a
    // null pointer is reported and still returned.
    auto lista = NovaPendenciaDispositivo(Codigo, kSerie, Identificador, 14);
    Registro().ProcessarComando(*lista, false);
    std::shared_ptr<TThreadProcessador> thread = Registro().ExisteComando(Codigo, kSerie);
    EXPECT_NE(thread, nullptr);
    return thread;
  }
  // Feeds the parts (in hex) to the collector, as parts 1, 2, ... of the
  // total (default: as many as there are), and lets it run to its end.
  void Coletar(const std::shared_ptr<TThreadProcessador>& Thread, const std::vector<std::string>& Partes,
               int32_t Total = 0) {
    // A Total above the number of parts leaves the download incomplete: {kR03} with a total of 2
    // is fed as part 1 of 2, and part 2 never comes.
    const int32_t total = Total > 0 ? Total : static_cast<int32_t>(Partes.size());
    for (int32_t i = 0; i < static_cast<int32_t>(Partes.size()); ++i)
      Registro().AcumularBaixaHistorico(0, Thread, i + 1, total, HexaParaBytes(Partes[static_cast<size_t>(i)]),
                                        kSerie);
    // Counted before the thread is resumed, so that the wait below sees the final report of this
    // run and not one from an earlier run.
    const size_t finais = Finais().size();
    // Resumed only after the parts are in. A complete download is therefore found whole at once,
    // which the check on pauses in StatisticsDownloadsBySlot relies on.
    Thread->Resume();
    ASSERT_TRUE(Thread->WaitFor(10000));
    // Waits for both the new final report and an empty thread list, so the next collector of the
    // same test starts with none left over. A failed ASSERT here leaves this helper only; the
    // calling test goes on.
    ASSERT_TRUE(Servir([&] { return Finais().size() > finais && Registro().Threads().empty(); }));
  }

  // A command thread of Wexlor's class that never runs, for its builds.
  std::shared_ptr<TThreadSerial> Thread(const std::string& Identificador, const std::string& Informacao,
                                        const std::string& Comando = "") {
    // Comando is the command built so far, as hex text: with "4301" the table build appends its
    // size and bytes after 43 01.
    return ThreadDaEdicao<TThreadSerial>(Identificador, Informacao, Comando);
  }
};

// ---------------------------------------------------------------------------
// The commands written

TEST_F(ThreadSerialTest, WorkedCommandsAreWrittenAsTheDeviceReadsThem) {
  // escrita is the complete expected write in hex, and tipoBaixa the flag the thread must hold
  // after the command.
  struct Caso {
    const char* nome;
    const char* identificador;
    const char* cabecalho;
    std::string informacao;
    std::string escrita;
    bool tipoBaixa;
  };
  // The header gives two bytes, its letter and its number: D244 becomes 44 F4. For 15/06/2026
  // 13:45:30, h78 adds 0D 2D 1E 0F 06 1A, which is hour, minute, second, day, month and year less
  // 2000. h77 adds only 0E 0F 06 1A, with the hour raised to 14; at 23 h that gives 24 (18), not
  // 0. In the table, 01:30 is 90 (5A), (011)23 keeps its digits and is filled up to 01123F, and
  // 00C8 is the size, 200.
  const Caso casos[] = {
      {"244 for h78: six date bytes", "244", "D244", "Versao=h78\rDataInicial=15/06/2026 13:45:30\r",
       "44F40D2D1E0F061A", false},
      {"244 for h77: the hour plus one", "244", "D244", "Versao=h77\rDataInicial=15/06/2026 13:45:30\r",
       "44F40E0F061A", false},
      {"244 for h10", "244", "D244", "Versao=h10\rDataInicial=15/06/2026 13:45:30\r", "44F40E0F061A", false},
      {"244 for 23 h: hour 24", "244", "D244", "Versao=h77\rDataInicial=15/06/2026 23:00:00\r", "44F4180F061A",
       false},
      {"244 without keys: characters 7-9 and 12-30", "244", "D244", "abcdefh99de15/06/2026 13:45:30",
       "44F40D2D1E0F061A", false},
      {"245 counts and is a download", "245", "F245", "Qtde=25\r", "46F50019", true},
      {"246 counts", "246", "F246", "Qtde=25\r", "46F60019", false},
      {"245 without a count: empty", "245", "F245", " \r ", "", true},
      {"256 table", "256", "C1", kTabela,
       "430100C8" + Tabela({{0, "5A"}, {10, "01123F"}, {20, "4142"}, {80, "8000000000000001"}}), false},
      {"256 of an empty text: masks clear", "256", "C1", "",
       "430100C8" + Tabela({{80, "00000000000000000000000000000000"}}), false},
      {"other commands keep the encoder's bytes", "100", "A7", "Qtde=25\r", "4107", false},
  };
  int32_t codigo = 10;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++codigo;
    std::shared_ptr<TThreadProcessador> thread;
    // The thread is looked up during the write, while it is still registered. The shared pointer
    // keeps it alive, so its flag can be read after Executar has returned.
    naEscrita_ = [&] { thread = Registro().ExisteComando(codigo, kSerie); };
    Executar(codigo, c.identificador, Modelo(c.cabecalho), c.informacao);
    ASSERT_FALSE(Escritas().empty());
    // The command of a 245 without a count is empty but still written, so the last write is
    // compared in every case, also when the expected text is "".
    EXPECT_EQ(BytesEscritos().back(), c.escrita);
    const Requisicao escrita = gerente_->Envios("Escrever").back();
    EXPECT_EQ(escrita.Topico, "TunelPelmora");
    EXPECT_EQ(escrita.Receiver, "TunelA");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->TipoBaixa(), c.tipoBaixa);
    // A command that was written ends with no retry time. One that could not be built ends with a
    // real time in this field, as CommandThatCannotBeBuiltIsNotWrittenAndRetried checks.
    EXPECT_NE(Finais().back().find("\"StatusPendencia\":\"X\",\"TempoTimeout\":0,"), std::string::npos)
        << Finais().back();
  }
  // The log covers the whole loop, so the totals are checked once after it: one inherited line for
  // each case, and two table builds for the two 256 cases.
  EXPECT_EQ(Com(LinhasPrincipal(), "TThreadSerial.ProcessarComando - inherited").size(), std::size(casos));
  EXPECT_EQ(Com(LinhasPrincipal(), "TThreadSerial.ProcessarComando - EnviarCG").size(), 2u);
  EXPECT_EQ(Com(LinhasPrincipal(), "TThreadSerial.EnviarCG - Montando CG").size(), 2u);
}

TEST_F(ThreadSerialTest, CommandWithoutIdentifierOrProgramIsItsParameters) {
  // Both cases send the template's own text, unencoded. They differ in the request that carries
  // it: Escrever for the empty identifier, EscreverRegiaoDispositivo for PRG.
  for (const char* identificador : {"", "PRG"}) {
    SCOPED_TRACE(identificador);
    Executar(7, identificador, Modelo("A7"), "");
    EXPECT_EQ(BytesEscritos().back(), BytesParaHexa(Modelo("A7")));
  }
  // A program goes to the device's region.
  EXPECT_EQ(gerente_->Envios("Escrever").size(), 1u);
  EXPECT_EQ(gerente_->Envios("EscreverRegiaoDispositivo").size(), 1u);
  // The inherited step must not run here, since it would replace the text with encoded bytes.
  EXPECT_TRUE(Com(LinhasPrincipal(), "TThreadSerial.ProcessarComando - inherited").empty());
}

TEST_F(ThreadSerialTest, CommandThatCannotBeBuiltIsNotWrittenAndRetried) {
  // The retry time: the loop's clock plus the template's five minutes.
  const std::string tentativa = "\"TempoTimeout\":" + json::FormatNumber(46188.5 + 5.0 / 1440) + ",";
  // parametros is the template and informacao the values. The first three cases fail on a value,
  // the last on the template itself, whose header is empty.
  struct Caso {
    const char* nome;
    const char* identificador;
    std::string parametros;
    std::string informacao;
    std::string linha;  // the exception line
  };
  // Each value breaks one conversion: month 13, a position that is not a number, and 300 in a
  // single byte, which holds 255 at most.
  const Caso casos[] = {
      {"244 whose date is no date", "244", Modelo("D244"), "Versao=h78\rDataInicial=15/13/2026 13:45:30\r",
       "Erro em (TThreadSerial.ProcessarComando.IdentificadorComando=244) = (EConvertError) : "
       "'15/13/2026 13:45:30' is not a valid date and time"},
      {"256 whose position is no number", "256", Modelo("C1"), "N=1\rP=x\rT=B\rE=1:1\rA=P\rL=1\rV=1\r",
       "Erro em (TThreadSerial.ProcessarComando.IdentificadorComando=256) = (EConvertError) : "
       "'x' is not a valid integer value"},
      {"256 whose byte does not fit", "256", Modelo("C1"), "N=1\rP=3\rT=B\rE=1:1\rA=P\rL=1\rV=300\r",
       A("Erro em (TThreadSerial.ProcessarComando.IdentificadorComando=256) = (EConvertError) : "
         "Valor 300 não cabe em 1 byte(s)"_ansi)},
      {"template the encoder refuses", "100", "T=00:05:00\rN=1\rE=1:1\rA=C\rL=0\rT=S\rV=\r",
       "", A("Erro em (Erro ao converter a pendencia 34 » ) = (EConvertError)"_ansi)},
  };
  // The last case's exception line names command 34. Starting at 30 and counting up before each
  // run gives it that code as the fourth case, so adding or moving cases means changing that text.
  int32_t codigo = 30;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++codigo;
    Executar(codigo, c.identificador, c.parametros, c.informacao);
    // No case of the loop writes, so the list stays empty throughout and needs no count from
    // before.
    EXPECT_TRUE(gerente_->Envios("Escrever").empty());
    EXPECT_NE(Finais().back().find(tentativa), std::string::npos) << Finais().back();
    // Reads every log under the folder, because the test fixes the text of the line and not the
    // file it lands in.
    const std::string logs = LerTudo(pasta_ + "Logs/");
    EXPECT_NE(logs.find(c.linha), std::string::npos) << c.linha;
  }
}

// Unlike the failures above, a bad count is caught inside TransmitirAlarmes. The command loses its
// header bytes as well and goes out empty, as one write, and there is no retry.
TEST_F(ThreadSerialTest, FailingCountWritesTheEmptyCommand) {
  Executar(40, "245", Modelo("F245"), "Qtde=abc\r");
  EXPECT_EQ(BytesEscritos(), std::vector<std::string>{""});
  EXPECT_EQ(Com(LinhasPrincipal(), "Erro em (TThreadSerial.TransmitirAlarmes.Comando := Comando + Mensagem) = "
                                   "(EConvertError) : 'abc' is not a valid integer value")
                .size(),
            1u);
}

// ---------------------------------------------------------------------------
// What the downloads of the commands bring

TEST_F(ThreadSerialTest, StatisticsCommandDecodesWhatItsDownloadBrought) {
  // An h78 date as in the worked commands; the test looks only at what comes back, not at the
  // bytes written.
  const std::string informacao = "Versao=h78\rDataInicial=15/06/2026 13:45:30\r";
  // The download arrives while the device gets the command.
  naEscrita_ = [&] { Processar(PacoteEstatistico(1, 1, "0100004000" + kR64)); };
  Executar(50, "244", Modelo("D244"), informacao);
  std::vector<Requisicao> relatos = gerente_->Envios("InformarDadosEstatisticos");
  ASSERT_EQ(relatos.size(), 1u);
  EXPECT_NE(relatos[0].Corpo.find("\"TipoBaixa\":true"), std::string::npos);
  ASSERT_EQ(Estatisticos(relatos[0]).size(), 1u);
  EXPECT_EQ(Cabeca(Estatisticos(relatos[0])[0]), "GMT 46188.6151967593 local 46188.4901967593 Versao 0");

  // Two packets: an 80-byte record padded to its 96-byte slot, then a 96-byte one.
  const std::string dados = kR02 + std::string(32, '0') + kR03;
  // The cut at 200 hex digits falls at byte 100, four bytes into the second record. The packets
  // must therefore be joined before they are split into records.
  naEscrita_ = [&] {
    Processar(PacoteEstatistico(1, 2, dados.substr(0, 200)));
    Processar(PacoteEstatistico(2, 2, dados.substr(200)));
  };
  Executar(51, "244", Modelo("D244"), informacao);
  relatos = gerente_->Envios("InformarDadosEstatisticos");
  // The reports of both commands are in the list; the second one's is at index 1.
  ASSERT_EQ(relatos.size(), 2u);
  const std::vector<std::string> registros = Estatisticos(relatos[1]);
  ASSERT_EQ(registros.size(), 2u);
  // The type 02 record comes out with a local time of 0, while type 03 has one 0.125 of a day,
  // three hours, behind its GMT.
  EXPECT_EQ(Cabeca(registros[0]), "GMT 46188.6151967593 local 0.0000000000 Versao 2");
  EXPECT_EQ(Cabeca(registros[1]), "GMT 46188.6151967593 local 46188.4901967593 Versao 3");
}

TEST_F(ThreadSerialTest, AlarmCommandsDecodeWhatTheirDownloadBrought) {
  for (const char* identificador : {"245", "246"}) {
    SCOPED_TRACE(identificador);
    const size_t antes = gerente_->Envios("InserirBaixaAlarmes").size();
    // The alarm record is cut after 24 bytes, so neither packet can be decoded without the other.
    naEscrita_ = [&] {
      Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)));
      Processar(PacoteAlarme(2, 2, kRA.substr(48)));
    };
    Executar(std::string(identificador) == "245" ? 60 : 61, identificador,
             Modelo(std::string("F") + identificador), "Qtde=25\r");
    const std::vector<Requisicao> alarmes = gerente_->Envios("InserirBaixaAlarmes");
    ASSERT_EQ(alarmes.size(), antes + 1);
    // Both commands bring their alarms the same way, but only 245 counts as a download, and the
    // report carries that flag.
    const bool download = std::string(identificador) == "245";
    EXPECT_NE(alarmes.back().Corpo.find(download ? "\"TipoBaixa\":true" : "\"TipoBaixa\":false"), std::string::npos);
    EXPECT_NE(alarmes.back().Corpo.find("\"Serial_Sincronizacao\":42"), std::string::npos);
  }
}

TEST_F(ThreadSerialTest, StatisticsDownloadsBySlot) {
  // Clears bytes 2 to 4 of the record, its date, which makes a record of a known type that cannot
  // be processed.
  const std::string r03SemData = kR03.substr(0, 4) + "000000" + kR03.substr(10);
  // Only the first byte, the type, changes; the rest remains a valid type 03 record.
  const std::string registro04 = "04" + kR03.substr(2);
  struct Caso {
    const char* nome;
    std::vector<std::string> partes;
    std::vector<std::string> cabecas;  // of the records sent; none: nothing sent
    std::string passo;                 // a step line of the decoding
  };
  const std::string r03 = "GMT 46188.6151967593 local 46188.4901967593 Versao 3";
  const std::string r02 = "GMT 46188.6151967593 local 0.0000000000 Versao 2";
  const std::string r64 = "GMT 46188.6151967593 local 46188.4901967593 Versao 0";
  // What a bad record costs depends on the fault. A second record of type 04 gives no size to go
  // on with, so decoding stops and the first record is still sent. A record of a known type that
  // cannot be processed drops the whole download, good records included. For 64-byte records the
  // count must be a multiple of 64 (130 is not) and must not exceed the data: 128 with one record
  // is incomplete.
  const Caso casos[] = {
      {"two type 03 records", {kR03, kR03}, {r03, r03}, "Enviando para InformarDadosEstatisticos"},
      {"type 02 in a 96-byte slot", {kR02 + std::string(32, '0'), kR03}, {r02, r03}, ""},
      {"type 02 then 03 without a slot", {kR02 + kR03}, {r02, r03}, ""},
      {"type 02 then two 64-byte halves", {kR02 + std::string(32, '0') + kR03.substr(0, 96)}, {},
       A("Apontamento não processado, pacote descartado! Quebra(2)"_ansi)},
      {"a second record of type 04", {kR03 + registro04}, {r03},
       A("Pacote descartado, falha na definição de tamanho de quebra."_ansi)},
      {"a record not processed", {kR03, r03SemData}, {},
       A("Apontamento não processado, pacote descartado! Quebra(2)"_ansi)},
      {"64-byte records", {"0100008000" + kR64 + kR64}, {r64, r64}, ""},
      {"64-byte count of 130", {"0100008200" + kR64}, {}, "Quebra de pacotes incorreta, pacote descartado! (64)"},
      {"64-byte count beyond the data", {"0100008000" + kR64}, {}, "Pacote incompleto, pacote descartado! (64)"},
      {"64-byte record without a date", {"0100004000" + kR64.substr(0, 2) + "000000" + kR64.substr(8)}, {},
       A("Apontamento não processado, pacote descartado! (64)"_ansi)},
  };
  int32_t codigo = 100;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++codigo;
    const size_t antes = gerente_->Envios("InformarDadosEstatisticos").size();
    // Two cases expect the same Quebra(2) line, so the check is on one more line than before the
    // run and not on a total.
    const size_t passosAntes = Com(LinhasPrincipal(), "ProcessarEstatistico(Baixa)[00000003]." + c.passo).size();
    Coletar(Coletor("244", codigo), c.partes);
    const std::vector<Requisicao> relatos = gerente_->Envios("InformarDadosEstatisticos");
    if (c.cabecas.empty()) {
      EXPECT_EQ(relatos.size(), antes);
    } else {
      ASSERT_EQ(relatos.size(), antes + 1);
      std::vector<std::string> cabecas;
      for (const std::string& r : Estatisticos(relatos.back())) cabecas.push_back(Cabeca(r));
      EXPECT_EQ(cabecas, c.cabecas);
      EXPECT_NE(relatos.back().Corpo.find("\"TipoBaixa\":true"), std::string::npos);
    }
    if (!c.passo.empty()) {
      EXPECT_EQ(Com(LinhasPrincipal(), "ProcessarEstatistico(Baixa)[00000003]." + c.passo).size(), passosAntes + 1);
    }
    // Found at position 0, so the last final report belongs to this command: it ends even when its
    // download was discarded.
    EXPECT_EQ(Finais().back().find(Format("{\"CodigoPendencia\":%d,", {codigo})), 0u);
  }
  // No download waited: each was complete when it ran.
  const std::vector<uint32_t> pausas = Pausas();
  // 500 is the pause taken while a part is missing; StatisticsDownloadIncompleteOrCancelled counts
  // four of them.
  EXPECT_EQ(std::count(pausas.begin(), pausas.end(), 500u), 0);
}

// Data of a 64-byte download too short for its length field: our own
// conversion error, as for the other short inputs, never a library text.
TEST_F(ThreadSerialTest, StatisticsDownloadTooShortForItsLengthRaisesTheConversionError) {
  // The lone '$' is the hex prefix with no digits behind it: one or two bytes of data end before
  // the length field.
  const std::string linha =
      "ProcessarEstatistico - Dipositivo: 00000003) = (EConvertError) : '$' is not a valid integer value";
  int32_t codigo = 190;
  for (const char* dados : {"01", "0100"}) {
    SCOPED_TRACE(dados);
    const size_t antes = Com(LinhasPrincipal(), linha).size();
    Coletar(Coletor("244", ++codigo), {dados});
    // Exactly one more line for each input, and the command still reaches its final report.
    EXPECT_EQ(Com(LinhasPrincipal(), linha).size(), antes + 1);
    EXPECT_EQ(Finais().back().find(Format("{\"CodigoPendencia\":%d,", {codigo})), 0u);
  }
}

TEST_F(ThreadSerialTest, StatisticsDownloadBeyond64KiBKeepsItsOffsets) {
  // 683 records of 96 bytes: 65,568 bytes, past every 16-bit offset.
  constexpr int kRegistros = 683;
  std::string dados;
  for (int i = 0; i < kRegistros; ++i) dados += kR03;
  // Half of 683 records is 341.5, so the cut falls in the middle of a record and the join is
  // tested as well.
  const size_t metade = dados.size() / 2;
  Coletar(Coletor("244", 70), {dados.substr(0, metade), dados.substr(metade)});
  const std::vector<Requisicao> relatos = gerente_->Envios("InformarDadosEstatisticos");
  ASSERT_EQ(relatos.size(), 1u);
  const std::vector<std::string> registros = Estatisticos(relatos[0]);
  ASSERT_EQ(registros.size(), static_cast<size_t>(kRegistros));
  // The last record starts at byte 65,472 and crosses 65,536 after its first 64 bytes. An offset
  // that wrapped there would take the rest from the start of the data, and the record would differ
  // from the first.
  EXPECT_EQ(std::count(registros.begin(), registros.end(), registros.front()), kRegistros);
  EXPECT_EQ(Cabeca(registros.back()), "GMT 46188.6151967593 local 46188.4901967593 Versao 3");
}

TEST_F(ThreadSerialTest, StatisticsDownloadIncompleteOrCancelled) {
  // One part of two: four pauses for the other, then nothing sent.
  Coletar(Coletor("244", 5), {kR03}, 2);
  const std::vector<uint32_t> pausas = Pausas();
  EXPECT_EQ(std::count(pausas.begin(), pausas.end(), 500u), 4);
  EXPECT_EQ(Com(LinhasPrincipal(), "ProcessarEstatistico(Baixa)[00000003].Falha ao validar pacote").size(), 1u);
  // No part at all: nothing to join.
  Coletar(Coletor("244", 7), {});
  EXPECT_EQ(Com(LinhasPrincipal(), "ProcessarEstatistico(Baixa)[00000003].Falha ao validar pacote").size(), 2u);

  // Cancelled: one line, nothing decoded; the command still ends.
  std::shared_ptr<TThreadProcessador> cancelado = Coletor("244", 6);
  // Cancelled before it is resumed, so the part fed next is complete and valid and still must not
  // be decoded.
  Registro().Cancelar(cancelado);
  Coletar(cancelado, {kR03});
  EXPECT_TRUE(gerente_->Envios("InformarDadosEstatisticos").empty());
  EXPECT_EQ(Com(LinhasPrincipal(), "ProcessarEstatistico[00000003] - Cancelar Acumular Estatistico : 6").size(), 1u);
  // Only the two runs that were not cancelled write the entry line.
  EXPECT_EQ(Com(LinhasPrincipal(), "-> ProcessarEstatistico").size(), 2u);
  // All three commands report their end: the incomplete one, the empty one and the cancelled one.
  EXPECT_EQ(Finais().size(), 3u);
}

TEST_F(ThreadSerialTest, AlarmDownloadIncompleteOrCancelled) {
  // A part whose length field promises more than it carries.
  const std::string curto = "5B660001000100190000" + kRA.substr(0, 48);
  // The line expected below shows the 24 data bytes without the ten-byte head in front of them,
  // and no alarm is sent.
  Coletar(Coletor("245", 5), {curto});
  EXPECT_TRUE(gerente_->Envios("InserirBaixaAlarmes").empty());
  EXPECT_EQ(Com(LinhasPrincipal(), "ProcessarAlarme[00000003].(Retorno <> EmptyStr) and (ProcessarPacote) - " +
                                       kRA.substr(0, 48))
                .size(),
            1u);

  std::shared_ptr<TThreadProcessador> cancelado = Coletor("245", 6);
  Registro().Cancelar(cancelado);
  Coletar(cancelado, {PacoteAlarme(1, 1, kRA)});
  EXPECT_TRUE(gerente_->Envios("InserirBaixaAlarmes").empty());
  // The single entry line is from the incomplete download; the cancelled one stops before it.
  EXPECT_EQ(Com(LinhasPrincipal(), "-> ProcessarAlarme[00000003]").size(), 1u);
  EXPECT_EQ(Finais().size(), 2u);
}

// ---------------------------------------------------------------------------
// The builds one by one

TEST_F(ThreadSerialTest, ConfigurationTableFields) {
  struct Caso {
    const char* nome;
    std::string tabela;
    std::vector<std::pair<size_t, std::string>> bytes;  // besides the $FF of every other entry
  };
  // A=P rounds down and A=C up: 10 at 1:4 is 2.5 and gives 3. W puts its high byte first and keeps
  // the leading bytes, so 300 (012C) is 01 in one byte and 000001 in three. With P=-2, "ABCD"
  // loses A and B and puts 43 44 at 0. In the last case the used-up template keeps giving V=7, so
  // later fields write 7 at position 7 and both masks get bit 7.
  const Caso casos[] = {
      {"B of 1:30 rounded down", "N=1\rP=4\rT=B\rE=1:1\rA=P\rL=1\rV=01:30\r", {{4, "5A"}}},
      {"B of a negative value", "N=1\rP=4\rT=B\rE=1:1\rA=P\rL=1\rV=-5\r", {{4, "FF"}}},
      {"B scaled and rounded up", "N=1\rP=4\rT=B\rE=1:4\rA=C\rL=1\rV=10\r", {{4, "03"}}},
      {"W of two bytes", "N=1\rP=4\rT=W\rE=1:1\rA=C\rL=2\rV=2:05\r", {{4, "007D"}}},
      {"W of one byte: the high one", "N=1\rP=4\rT=W\rE=1:1\rA=C\rL=1\rV=300\r", {{4, "01"}}},
      {"W of three bytes", "N=1\rP=4\rT=W\rE=1:1\rA=C\rL=3\rV=300\r", {{4, "000001"}}},
      {"W above four bytes: its four", "N=1\rP=4\rT=W\rE=1:1\rA=C\rL=6\rV=300\r", {{4, "0000012C"}}},
      {"W of no bytes", "N=1\rP=4\rT=W\rE=1:1\rA=C\rL=0\rV=300\r", {}},
      {"S cut to its size", "N=1\rP=4\rT=S\rE=1:1\rA=C\rL=2\rV=ABC\r", {{4, "4142"}}},
      {"N of an odd count", "N=1\rP=4\rT=N\rE=1:1\rA=C\rL=3\rV=12345\r", {{4, "12345F"}}},
      {"N of an empty value", "N=1\rP=4\rT=N\rE=1:1\rA=C\rL=3\rV=\r", {}},
      {"any other type: one byte of the number", "N=1\rP=4\rT=X\rE=1:1\rA=C\rL=1\rV=$2A\r", {{4, "2A"}}},
      {"type compared exactly", "N=1\rP=4\rT=b\rE=1:1\rA=C\rL=1\rV=9\r", {{4, "09"}}},
      {"bytes past 199 dropped", "N=1\rP=198\rT=S\rE=1:1\rA=C\rL=4\rV=ABCD\r", {{198, "4142"}}},
      {"a negative position still reads its lines", "N=2\rP=-2\rT=S\rE=1:1\rA=C\rL=4\rV=ABCD\rP=9\rT=B\rE=1:1\rA=C\rL=1\rV=7\r",
       {{0, "4344"}, {9, "07"}}},
      {"position 200 reads no further line", "N=2\rP=200\rP=9\rT=B\rE=1:1\rA=C\rL=1\rV=7\r", {{9, "07"}}},
      {"a wide N field makes only what lands", "N=1\rP=190\rT=N\rE=1:1\rA=C\rL=2000000000\rV=12\r",
       {{190, "12FFFFFFFFFFFFFFFFFF"}}},
      {"a wide N field from far before", "N=1\rP=-1999999990\rT=N\rE=1:1\rA=C\rL=2000000000\rV=12\r",
       {{0, "FFFFFFFFFFFFFFFFFFFF"}}},
      {"masks overwrite their positions", "N=1\rP=80\rT=S\rE=1:1\rA=C\rL=2\rV=AB\rM=1\rB=9\rM=3\rB=64\rB=x\rB=8\r",
       {{80, "0000000000000200"}, {88, "0000000000000100"}}},
      {"a huge count of a used-up template", "N=2000000000\rP=5\rT=B\rE=1:1\rA=C\rL=1\rV=7",
       {{5, "07"}, {7, "07"}, {80, "00000000000000800000000000000080"}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The build is called without any dialogue, on a command that already holds its two header
    // bytes.
    auto thread = Thread("256", c.tabela, "4301");
    thread->EnviarCG();
    std::vector<std::pair<size_t, std::string>> bytes = c.bytes;
    bool mascaras = false;
    for (const auto& [posicao, hexa] : bytes) mascaras = mascaras || posicao == 80 || posicao == 88;
    // The masks take bytes 80 to 95 in every table, after the fields, and are zero when the text
    // has none. Cases that do not list them get those 16 zero bytes here, since the fill of Tabela
    // is $FF.
    if (!mascaras) bytes.push_back({80, std::string(32, '0')});
    EXPECT_EQ(BytesParaHexa(thread->Comando()), "430100C8" + Tabela(bytes));
  }
}

TEST_F(ThreadSerialTest, BitMasks) {
  struct Caso {
    const char* nome;
    std::string texto;
    std::string mascaras;
  };
  // M gives the number of bit lines that follow, with -1 for all bits; each mask is eight bytes,
  // highest first, so bit 63 is the leading 80 and bit 0 the last 01. An ignored bit still uses up
  // its line. In "M=5, B=3" the text runs out: B=3 is read again for the remaining bits and also
  // as the second mask's count, so both masks hold 08.
  const Caso casos[] = {
      {"all bits, then none", "M=-1\rM=0\r", "FFFFFFFFFFFFFFFF0000000000000000"},
      {"bits 0 and 63", "M=2\rB=0\rB=63\rM=-1\r", "8000000000000001FFFFFFFFFFFFFFFF"},
      {"bits out of range or no number ignored", "M=3\rB=64\rB=-1\rB=z\rM=1\rB=8\r",
       "00000000000000000000000000000100"},
      {"no number: no bits", "M=x\rM=\r", "00000000000000000000000000000000"},
      {"a used-up text repeats its last line", "M=5\rB=3", "00000000000000080000000000000008"},
      {"a huge count of a used-up text", "M=2000000000\rB=12", "00000000000010000000000000001000"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto thread = Thread("256", "");
    thread->MontarMascaraBits(c.texto);
    EXPECT_EQ(BytesParaHexa(thread->MascarasCG()), c.mascaras);
  }
}

TEST_F(ThreadSerialTest, CountCommandSteps) {
  struct Caso {
    const char* nome;
    const char* identificador;
    std::string informacao;
    std::string comando;  // hex
    bool tipoBaixa;
    std::string erro;  // the exception place, empty for none
  };
  // $100 is hex, 256, and gives 0100. Two bytes hold 65,535 at most, so 70000 raises the error and
  // empties the command, header included. A blank text empties it too, but without an error line.
  // The download flag follows the identifier, not the count: 245 has it even with an empty
  // command.
  const Caso casos[] = {
      {"245 of 25", "245", "Qtde=25\r", "46F50019", true, ""},
      {"246 of $100", "246", "Qtde=$100\r", "46F60100", false, ""},
      {"a count without a line end", "245", " Qtde=7 ", "46F50007", true, ""},
      {"empty after trimming", "245", "\r\n ", "", true, ""},
      {"a count too big for two bytes", "246", "Qtde=70000\r", "", false,
       "TThreadSerial.TransmitirAlarmes.Comando := Comando + Mensagem"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The third character of the identifier picks the second header byte, F5 for 245 and F6 for
    // 246.
    auto thread = Thread(c.identificador, c.informacao, std::string("46") + (c.identificador[2] == '5' ? "F5" : "F6"));
    thread->TransmitirAlarmes();
    EXPECT_EQ(BytesParaHexa(thread->Comando()), c.comando);
    EXPECT_EQ(thread->TipoBaixa(), c.tipoBaixa);
    if (!c.erro.empty()) {
      EXPECT_EQ(Com(LinhasPrincipal(), "Erro em (" + c.erro + ")").size(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// The per-command data module

TEST_F(ThreadSerialTest, DataModuleLevelFromTheConfiguration) {
  struct Caso {
    const char* nome;
    const char* conteudo;
    TLogLevel nivel;
  };
  // A missing or empty Level means stError, while a text that is not matched exactly changes
  // nothing and leaves the stDebug the module starts with.
  const Caso casos[] = {
      {"no key", "[Configuracao]\r\nFusoHorarioPadrao=-3\r\n", stError},
      {"empty", "[Log]\r\nLevel=\r\n", stError},
      {"stError", "[Log]\r\nLevel=stError\r\n", stError},
      {"stWarning", "[Log]\r\nLevel=stWarning\r\n", stWarning},
      {"stDebug", "[Log]\r\nLevel=stDebug\r\n", stDebug},
      {"case counts: the form's level stays", "[Log]\r\nLevel=stwarning\r\n", stDebug},
      {"another text: the form's level stays", "[Log]\r\nLevel=debug\r\n", stDebug},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string arquivo = pasta_ + "modulo.dat";
    EscreverArquivo(arquivo, c.conteudo);
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = pasta_;
    TDMSerial modulo(ambiente, arquivo);
    // The constructor does not apply the file; the level changes only in DataModuleCreate below.
    EXPECT_EQ(modulo.Logger()->LogLevel(), stDebug);
    EXPECT_EQ(ReplaceAll(modulo.Logger()->Diretorio(), "\\", "/"), "Logs/QuadrelCan/");
    modulo.DataModuleCreate();
    EXPECT_EQ(modulo.Logger()->LogLevel(), c.nivel);
  }
}

// Each module takes the file as it stands when it is made: a rewrite of the
// same size, a removal and a file made again all count.
TEST_F(ThreadSerialTest, DataModuleLevelFollowsEveryRewriteOfTheFile) {
  const std::string arquivo = pasta_ + "reescrito.dat";
  // stError and stDebug have the same length, so the first rewrites leave the file size unchanged,
  // and a level kept from an earlier read would show up as a wrong value.
  const struct {
    const char* conteudo;  // nullptr: no file
    TLogLevel nivel;
  } passos[] = {
      {"[Log]\r\nLevel=stError\r\n", stError}, {"[Log]\r\nLevel=stDebug\r\n", stDebug},
      {"[Log]\r\nLevel=stError\r\n", stError}, {nullptr, stError},
      {"[Log]\r\nLevel=stDebug\r\n", stDebug}, {"[Log]\r\nLevel=stWarning\r\n", stWarning},
  };
  for (size_t i = 0; i < std::size(passos); ++i) {
    SCOPED_TRACE(i);
    if (passos[i].conteudo != nullptr)
      EscreverArquivo(arquivo, passos[i].conteudo);
    else
      std::filesystem::remove(arquivo);
    // A new module is made at each step, because the level is taken when the module is created.
    TNorvexLogger::Ambiente ambiente;
    ambiente.PastaExecutavel = pasta_;
    TDMSerial modulo(ambiente, arquivo);
    modulo.DataModuleCreate();
    EXPECT_EQ(modulo.Logger()->LogLevel(), passos[i].nivel);
  }
}

TEST_F(ThreadSerialTest, DataModuleLevelGovernsOnlyTheFirstLine) {
  // The controller's file gives [Log] Level no value: the module's first
  // line, written before it takes the main level, is not written.
  auto thread = Thread("100", "");
  // Creates the module through the thread, which shows both that it is a TDMSerial and that it
  // ends at the main level and not at the stError its own file gives.
  thread->CriarDataModule();
  TDMDispositivo* modulo = thread->DMDispositivo();
  ASSERT_NE(modulo, nullptr);
  EXPECT_NE(dynamic_cast<TDMSerial*>(modulo), nullptr);
  EXPECT_EQ(modulo->Logger()->LogLevel(), stDebug);  // the main level
  // The two lines differ only in their arrow. The opening one comes while the level is still
  // stError and is left out; the closing one comes after the main level, stDebug, is set. They are
  // looked for under Logs/QuadrelAVLS/, not in the Logs/QuadrelCan/ a module starts with.
  const std::string log = LerTudo(pasta_ + "Logs/QuadrelAVLS/");
  EXPECT_EQ(log.find("-> Iniciando Servidores"), std::string::npos);
  EXPECT_NE(log.find("<- Iniciando Servidores"), std::string::npos);
}

}  // namespace
}  // namespace norvex::test
