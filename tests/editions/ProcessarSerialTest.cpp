// Wexlor's device messages where they are its own (what both editions do
// alike is ProcessarEdicoesTest): each header through TProcessar to the
// requests it sends, with the bodies the broker would carry, and the bad
// input that sends nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SerialTestSupport.h"

namespace norvex::test {
namespace {

using namespace norvex::literals;
using contracts::device::Lista_AlarmesV2;
using contracts::device::TAlarmesV2;

// Copies an _ansi text into a std::string, the type that the expected lines in the tables are
// built from and compared as.
std::string A(std::string_view ansi) { return std::string(ansi); }

// What ResumoAlarme must give for the sample record kRA. The times are counted in days, so the
// 0.125 between GMT and local is three hours. The driver keeps its leading zeros because it is
// text.
const char kResumoRA[] =
    "GMT 46093.4309027778 local 46093.3059027778 serial 42 sinc 7 lon -46633333 lat -23500000 vel 60 cel 5 "
    "gps 2 evento 16 motorista [00000012345678] hodometro 123456 horimetro 1000 dinamicas 256,5";

// Puts the fields of an alarm into one string, so a single comparison covers them all and a
// failure shows them side by side. Ten decimals of a day are far finer than a second, so a time
// wrong by one second shows. The order must stay that of kResumoRA.
std::string ResumoAlarme(const TAlarmesV2& a) {
  std::string dinamicas;
  // The comma goes before each item but the first, so the values 256 and 5 give "256,5" and an
  // empty list gives nothing.
  for (int i = 0; i < a.GetInformacoes_Dinamicas()->GetCount(); ++i)
    dinamicas += (i ? "," : "") + a.GetInformacoes_Dinamicas()->GetItems(i);
  return Format(
      "GMT %.10f local %.10f serial %d sinc %d lon %d lat %d vel %d cel %d gps %d evento %d motorista [%s] "
      "hodometro %s horimetro %s dinamicas %s",
      {a.DataHoraGMT(), a.DataHora(), a.Serial_Sincronizacao(), a.Sincronizador_Evento(), a.Longitude(),
       a.Latitude(), a.Velocidade(), a.Nivel_Celular(), a.Precisao_GPS(), a.Evento(), a.Motorista(), a.Hodometro(),
       a.Horimetro(), dinamicas});
}

// The alarms of an "InserirBaixaAlarmes" body, one summary each.
std::vector<std::string> Alarmes(const Requisicao& r) {
  const json::Value corpo = r.Json();
  // Reads the list back into the contract's own type, so the test checks what a receiver would
  // decode and not how the JSON is spelled. The list belongs to this function, and just the
  // summaries leave it.
  std::unique_ptr<Lista_AlarmesV2> lista = JSONParaObjetoRO<Lista_AlarmesV2>(json::Member(corpo, "ListaAlarmes"));
  std::vector<std::string> resumos;
  for (int i = 0; i < lista->GetCount(); ++i) resumos.push_back(ResumoAlarme(*lista->GetItems(i)));
  return resumos;
}

// The body up to its first object.
std::string Parametros(const Requisicao& r) {
  // Finds where the first array opens. From there the search goes back to the comma before the
  // array's name and keeps that comma: {"TipoBaixa":false,"ListaAlarmes":[...]} gives
  // {"TipoBaixa":false, and nothing more.
  const size_t objeto = r.Corpo.find("\":[");
  // A body without an array is returned whole.
  if (objeto == std::string::npos) return r.Corpo;
  // If the array were the first member there would be no comma to find. rfind then gives npos,
  // npos + 1 wraps to 0, and the result is an empty string.
  return r.Corpo.substr(0, r.Corpo.rfind(",\"", objeto) + 1);
}

// Adds nothing to SerialTest and serves to give these tests a suite name of their own. Unless a
// test passes another serial, messages come from 00000003.
class ProcessarSerialTest : public SerialTest {};

// A serial number comes from outside: one holding CR LF, sent in a device
// message, is written escaped in every line that names it, and makes no
// line of its own in any log.
TEST_F(ProcessarSerialTest, ASerialNumberHoldingALineBreakWritesNoLineOfItsOwn) {
  // Has the look of a genuine error line, so if the line break reached a log unescaped, this text
  // would stand there as a line by itself.
  const std::string forjada = "Erro em (forjado) = (nil)";
  Processar("5BEE68373820202020201234", 0, "S1\r\n" + forjada);
  ASSERT_EQ(gerente_->Envios().size(), 2u);
  std::istringstream logs(LerTudo(pasta_));
  int linhas = 0;
  // getline splits at LF, so each piece must still end in the CR of its CR LF. Once that is
  // removed no other CR may remain, which would reveal a break copied from the serial.
  for (std::string linha; std::getline(logs, linha);) {
    // An ASSERT, since back() and pop_back() are undefined on an empty string.
    ASSERT_FALSE(linha.empty());
    EXPECT_EQ(linha.back(), '\r');
    linha.pop_back();
    EXPECT_EQ(linha.find('\r'), std::string::npos) << linha;
    if (linha.find(forjada) == std::string::npos) continue;
    ++linhas;
    // The escaped serial must stand directly before the text, which proves that the text is inside
    // a longer line and does not begin one.
    EXPECT_NE(linha.find("S1<CR><LF>" + forjada), std::string::npos) << linha;
  }
  EXPECT_GE(linhas, 4);  // the message's routine, its steps and what it reports
}

// ---------------------------------------------------------------------------
// Alarm packets

TEST_F(ProcessarSerialTest, OnePacketAlarmIsSentAtOnce) {
  // Headers 66 and 68 must lead to the same request. In this edition 68 is an alarm, and an
  // unknown header in the other.
  for (const char* cabecalho : {"66", "68"}) {
    SCOPED_TRACE(cabecalho);
    const size_t antes = gerente_->Envios("InserirBaixaAlarmes").size();
    Processar(PacoteAlarme(1, 1, kRA, cabecalho));
    const std::vector<Requisicao> envios = gerente_->Envios("InserirBaixaAlarmes");
    ASSERT_EQ(envios.size(), antes + 1);
    EXPECT_EQ(envios.back().Topico, "DBDispositivos");
    // Parameters and alarms are checked apart: the first as exact text, the second through the
    // decoded list.
    EXPECT_EQ(Parametros(envios.back()),
              "{\"NumeroSerie\":\"00000003\",\"Tecnologia\":\"10\",\"IdentificadorDispositivo\":\"14\","
              "\"InformacaoAdicional\":\"\",\"TipoBaixa\":false,");
    EXPECT_EQ(Alarmes(envios.back()), std::vector<std::string>{kResumoRA});
  }
  // Neither header registers a collector for a packet 1 of 1.
  EXPECT_TRUE(Registro().Threads().empty());
}

TEST_F(ProcessarSerialTest, OnePacketAlarmThatCannotBeDecodedSendsAnEmptyList) {
  // The record says 46 bytes and carries 20: its badge is not there.
  Processar(PacoteAlarme(1, 1, kRA.substr(0, 40)));
  const std::vector<Requisicao> envios = gerente_->Envios("InserirBaixaAlarmes");
  ASSERT_EQ(envios.size(), 1u);
  // A record that fails to decode does not stop the request: it goes out with an empty list, and
  // the failure shows in the main log.
  EXPECT_EQ(envios[0].Corpo,
            "{\"NumeroSerie\":\"00000003\",\"Tecnologia\":\"10\",\"IdentificadorDispositivo\":\"14\","
            "\"InformacaoAdicional\":\"\",\"TipoBaixa\":false,\"ListaAlarmes\":[]}");
  EXPECT_EQ(Com(LinhasPrincipal(), "Erro em (ProcessarAlarmeV2[00000003].").size(), 1u);
  EXPECT_TRUE(Registro().Threads().empty());
}

TEST_F(ProcessarSerialTest, TwoFirstPacketsAtOnceMakeOneCollector) {
  // Each device's first packet arrives twice at once: whichever is first
  // makes the collector, the other finds it.
  const std::vector<std::string> series = {"00000011", "00000012", "00000013", "00000014", "00000015",
                                           "00000016", "00000017", "00000018"};
  // Keeps the sixteen message threads, two for each of eight serials, so that they can be waited
  // for once all have been created. Waiting inside the loop would run them one after another and
  // remove the race under test.
  std::vector<std::shared_ptr<TProcessarSerial>> threads;
  for (const std::string& serie : series)
    for (int vez = 0; vez < 2; ++vez)
      threads.push_back(TProcessar::Criar<TProcessarSerial>(controle_, 123, serie, 14,
                                                            HexaParaBytes(PacoteAlarme(1, 2, kRA.substr(0, 48))), 0));
  for (const auto& t : threads) ASSERT_TRUE(t->WaitFor(10000));
  // Eight and not sixteen: looking for a collector and creating it must act as one step, or two
  // threads of the same device could both find none.
  EXPECT_EQ(Registro().Threads().size(), series.size());
  for (const std::string& serie : series) Processar(PacoteAlarme(2, 2, kRA.substr(48)), 0, serie);
  ASSERT_TRUE(gerente_->Aguardar(series.size(), "AtualizarStatusPendencia"));
  const std::vector<Requisicao> alarmes = gerente_->Envios("InserirBaixaAlarmes");
  ASSERT_EQ(alarmes.size(), series.size());
  // The repeated first half must not be joined twice. Each device still gives the one complete
  // alarm.
  for (const Requisicao& r : alarmes) EXPECT_EQ(Alarmes(r), std::vector<std::string>{kResumoRA});
}

// The complete alarm is sent by itself while a two-packet download waits. The waiting collector
// must not take it as its missing half, so its count stays at 1.
TEST_F(ProcessarSerialTest, OnePacketAlarmBesideARunningDownloadDoesNotFeedIt) {
  Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)));
  ASSERT_EQ(Registro().Threads().size(), 1u);
  Processar(PacoteAlarme(1, 1, kRA));
  ASSERT_EQ(gerente_->Envios("InserirBaixaAlarmes").size(), 1u);
  EXPECT_EQ(Registro().Threads().front()->PacotesRecebidos(), 1);
  Processar("5B63");  // ends the download
  EXPECT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
}

// The first half registers an idle collector, and the second fills and starts it. It sends the
// alarms with TipoBaixa false, then the status of its command, and nothing else.
TEST_F(ProcessarSerialTest, AlarmInHalvesMakesOneCollectorThatSendsAndEnds) {
  Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)));
  const auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]->IdentificadorComando(), "246");
  EXPECT_EQ(threads[0]->CodigoComando(), 1);  // the first download of the process
  // A collector that had started could already be sending, so the empty list checked next relies
  // on this.
  EXPECT_FALSE(threads[0]->Started());
  EXPECT_TRUE(gerente_->Envios().empty());

  Processar(PacoteAlarme(2, 2, kRA.substr(48)));
  // The status follows the alarms, so its arrival means that both requests can be read.
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  const std::vector<Requisicao> alarmes = gerente_->Envios("InserirBaixaAlarmes");
  ASSERT_EQ(alarmes.size(), 1u);
  EXPECT_NE(alarmes[0].Corpo.find("\"TipoBaixa\":false"), std::string::npos);
  EXPECT_EQ(Alarmes(alarmes[0]), std::vector<std::string>{kResumoRA});
  const std::vector<Requisicao> envios = gerente_->Envios();
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[1].Topico, "DBClient");
  EXPECT_EQ(envios[1].Corpo, StatusX(1));

  const std::vector<std::string> linhas = LinhasProcessar();
  // 102 is the header 66 in decimal. The line appears once per packet, while creating the thread
  // belongs to the first packet and finding it to the second.
  EXPECT_EQ(Com(linhas, "TProcessar.ReceberDadosSerial(00000003, 102)").size(), 2u);
  EXPECT_EQ(Com(linhas, "TProcessar.ReceberDadosSerial[00000003, 14, 0].Criando Thread Serial -> CodigoComando = [1]")
                .size(),
            1u);
  EXPECT_EQ(Com(linhas, "TProcessar.ReceberDadosSerial[00000003, 14, 0].ExisteThread=True").size(), 1u);
}

// Header 63 makes the alarm collector run with the 24 bytes it has. They do not make up the
// record, so no alarm list is sent, but the command's status still is.
TEST_F(ProcessarSerialTest, EndingAlarmDownloadsSendsOnlyTheEnd) {
  Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)));
  ASSERT_EQ(Registro().Threads().size(), 1u);
  Processar("5B63");
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  // Leaving the registry comes separately from the status, so it is waited for.
  EXPECT_TRUE(Servir([&] { return Registro().Threads().empty(); }));
  const std::vector<Requisicao> envios = gerente_->Envios();
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0].Corpo, StatusX(1));
  // The joined text in the log is just the first half, which shows that the collector ran on what
  // it had.
  EXPECT_EQ(Com(LinhasPrincipal(), "ProcessarAlarme[00000003].(Retorno <> EmptyStr) and (ProcessarPacote) - " +
                                       kRA.substr(0, 48))
                .size(),
            1u);
}

TEST_F(ProcessarSerialTest, MessageRestartsItsCommandsTimeOutOnlyWhenProcessed) {
  // Makes a download with command code 1, the code that the messages below name in their second
  // argument.
  Processar(PacoteAlarme(1, 2, kRA.substr(0, 48)));
  const std::string reinicio = "ReiniciarTimeOutComando[00000003, 1]";
  // Neither message is a packet: the first has no header and the second does not begin with 5B. So
  // the time-out of command 1 is left alone.
  Processar("5B", 1);
  Processar("4366", 1);
  EXPECT_TRUE(Com(LinhasPrincipal(), reinicio).empty());
  // A packet with an unknown header still restarts the time-out: what counts is being well formed,
  // not being understood.
  Processar("5B7A", 1);
  EXPECT_EQ(Com(LinhasPrincipal(), reinicio).size(), 1u);
  // Ends the waiting download, and its status confirms that it is finished before the test leaves.
  Processar("5B63");
  EXPECT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
}

// ---------------------------------------------------------------------------
// Statistics records sent on their own

TEST_F(ProcessarSerialTest, StatisticsRecordIsReportedAsTelemetry) {
  // The part of the summary that the three record formats have in common, so the rows below show
  // just what differs.
  const std::string comum = "Hodometro 1234500 Movimento 3124 Maxima 90 Giro 100/200/300/500/600 ";
  struct Caso {
    const char* nome;
    std::string hexa;
    std::string resumo;
  };
  // The formats carry different fields, and what a record lacks must come out as zero or empty:
  // type 02 has no local time and no position, and the 64-byte record has neither those
  // coordinates nor a driver. The 64-byte record also has the byte 01 between the header and its
  // data.
  const Caso casos[] = {
      {"type 03", "5B64" + kR03,
       "GMT 46188.6151967593 local 46188.4901967593 Versao 3 Parcial True IDPacote 37 Intervalo 0 " + comum +
           "Velocidade 10/20/30/40/50/60 Freio 11 Tipo 1 Motorista [00000012345678] Lat -23500000 Lon -46633333 "
           "Eventos " + kEventosR03},
      {"type 02", "5B64" + kR02,
       "GMT 46188.6151967593 local 0.0000000000 Versao 2 Parcial True IDPacote 37 Intervalo 0 " + comum +
           "Velocidade 10/20/30/40/50/60 Freio 11 Tipo 1 Motorista [00000012345678] Lat 0 Lon 0 Eventos " +
           kEventosR03},
      {"64-byte", "5B6401" + kR64,
       "GMT 46188.6151967593 local 46188.4901967593 Versao 0 Parcial False IDPacote 0 Intervalo 15 " + comum +
           "Velocidade 10/20/30/40/50/300 Freio 11 Tipo 0 Motorista [] Lat 0 Lon 0 Eventos " + kEventosR64},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const size_t antes = gerente_->Envios().size();
    Processar(c.hexa);
    const std::vector<Requisicao> envios = gerente_->Envios();
    ASSERT_EQ(envios.size(), antes + 1);
    EXPECT_EQ(envios.back().Topico, "DBDispositivos");
    EXPECT_EQ(envios.back().Funcao, "InformarDadosEstatisticos");
    EXPECT_EQ(Parametros(envios.back()),
              "{\"NumeroSerie\":\"00000003\",\"IdentificadorDispositivo\":\"14\",\"Tecnologia\":\"10\","
              "\"TipoBaixa\":false,");
    // One message gives one record, so the list must hold this summary and nothing else.
    EXPECT_EQ(Estatisticos(envios.back()), std::vector<std::string>{c.resumo});
  }
  // Booleans of contract objects travel as text.
  EXPECT_NE(gerente_->Envios()[0].Corpo.find("\"Parcial\":\"True\""), std::string::npos);
  // One line for each of the three rows.
  EXPECT_EQ(Com(LinhasProcessar(), "InformarEstatistico(Telemetria)[00000003].Enviando lista de telemetria.").size(),
            3u);
}

// ---------------------------------------------------------------------------
// Bad input: a clear line, nothing sent

TEST_F(ProcessarSerialTest, BadMessagesOnlyLog) {
  // Replaces byte n of a record in hex, counting from 1: byte 4 is the two digits at offset 6. The
  // record is taken by value, so the shared sample stays intact. With n = 0 the offset would wrap
  // around and replace would throw.
  auto comByte = [](std::string hexa, size_t n, const char* byte) {
    hexa.replace(2 * (n - 1), 2, byte);
    return hexa;
  };
  // Bytes 3 and 4 are the day and the month. With these and byte 5 at zero the record counts as
  // having no date and gets its own line, without an attempt to encode one.
  const std::string r03Zerado = comByte(comByte(comByte(kR03, 3, "00"), 4, "00"), 5, "00");
  // Just the month is zero here, so the date is not taken as missing and the encoding itself
  // fails, naming day 5 and month 0.
  const std::string r03Mes0 = comByte(comByte(kR03, 4, "00"), 3, "05");
  struct Caso {
    const char* nome;
    std::string hexa;
    // The lines of LogProcessar inside the message's routine.
    std::vector<std::string> processar;
    // A line of the main logger (empty: none asked).
    std::string principal;
  };
  // The rows fail at successive depths: no packet, an unknown header, a packet number without its
  // total, then the record itself. The numbers follow from the cuts: 140 digits are 70 bytes, too
  // few to reach byte 75, and 18 in hex is hour 24. The '$' in the conversion errors is a hex
  // number left without digits.
  const Caso casos[] = {
      {"one byte", "5B", {}, ""},
      {"no bracket", "4366000100010030", {}, ""},
      {"unknown header", "5B7A", {A(" |Cabeçalho [122] Desconhecido. AVLS (00000003) Msg » 5B7A"_ansi)}, ""},
      {"short alarm packet",
       "5B660001",
       {" |TProcessar.Execute[00000003].Receber Alarme Serial", " |TProcessar.ReceberDadosSerial(00000003, 102)",
        " |Erro em (ReceberDadosSerial) = (EConvertError) : '$' is not a valid integer value"},
       ""},
      {"short statistics packet",
       "5B650001",
       {A(" |TProcessar.Execute[00000003].Acumular Estatístico"_ansi),
        " |Erro em () = (EConvertError) : '$' is not a valid integer value"},
       ""},
      {"statistics record without a date",
       "5B64" + r03Zerado,
       {" |TProcessar.Execute[00000003].Processar.ReceberEstatistico AVL 00000003",
        A(" |InformarEstatistico(Telemetria)[00000003].Recebendo Informação"_ansi)},
       A("ProcessarPontoEstatisticoParcial[00000003] - Data do estátistico zerada."_ansi)},
      {"statistics record of month 0",
       "5B64" + r03Mes0,
       {" |TProcessar.Execute[00000003].Processar.ReceberEstatistico AVL 00000003",
        A(" |InformarEstatistico(Telemetria)[00000003].Recebendo Informação"_ansi)},
       "Erro em (ProcessarPontoEstatisticoParcial[00000003]: EncodeDate(Ano[2026], Mes[0], Dia[5]) + "
       "EncodeTime(Hora[14], Minuto[45], Segundo[53], 0)) = (EConvertError) : Invalid argument to date encode"},
      {"statistics record cut in its events",
       "5B64" + kR03.substr(0, 140),
       {" |TProcessar.Execute[00000003].Processar.ReceberEstatistico AVL 00000003",
        A(" |InformarEstatistico(Telemetria)[00000003].Recebendo Informação"_ansi)},
       "Erro em (ProcessarPontoEstatisticoParcial[00000003]: Inserir Eventos) = (EConvertError) : "
       "Registro de 70 bytes sem o byte 75"},
      {"64-byte record of hour 24",
       "5B6401" + comByte(kR64, 1, "18"),
       {" |TProcessar.Execute[00000003].Processar.ReceberEstatistico AVL 00000003",
        A(" |InformarEstatistico(Telemetria)[00000003].Recebendo Informação"_ansi)},
       "Erro em (ProcessarPontoEstatistico) = (EConvertError) : Invalid argument to time encode"},
      {"statistics message without a record",
       "5B64",
       {" |TProcessar.Execute[00000003].Processar.ReceberEstatistico AVL 00000003",
        A(" |InformarEstatistico(Telemetria)[00000003].Recebendo Informação"_ansi),
        A(" |Erro em (InformarEstatistico(Telemetria)[00000003].Recebendo Informação) = (EConvertError) : "
          "Registro de 0 bytes sem o byte 1"_ansi)},
       ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const size_t linhasAntes = LinhasProcessar().size();
    Processar(c.hexa);
    std::vector<std::string> linhas = LinhasProcessar();
    // The log keeps growing, so the lines of earlier rows are dropped and what remains belongs to
    // this message.
    linhas.erase(linhas.begin(), linhas.begin() + static_cast<std::ptrdiff_t>(linhasAntes));
    // Entry, steps and exit are compared as one list, so an extra line, a missing one or a changed
    // order fails. The exit line must be there even when the routine ended in an error.
    std::vector<std::string> esperadas{"-> Processar(0000007B, 00000003, " + c.hexa + ")"};
    esperadas.insert(esperadas.end(), c.processar.begin(), c.processar.end());
    esperadas.push_back("<- Processar(0000007B, 00000003, " + c.hexa + ")");
    EXPECT_EQ(linhas, esperadas);
    if (!c.principal.empty()) {
      // The whole main log is searched, so the text of a row must not also match the lines of
      // another row.
      EXPECT_EQ(Com(LinhasPrincipal(), c.principal).size(), 1u);
    }
  }
  EXPECT_TRUE(gerente_->Envios().empty());
  EXPECT_TRUE(Registro().Threads().empty());
}

// ---------------------------------------------------------------------------
// Statistics download packets

// A 64-byte download of one record.
const std::string kBaixa64 = "0100004000" + kR64;

// Without a download in progress, a statistics packet makes one only if three things hold: this is
// a replica, the packet is the first, and the device is not on the ignore list. The first three
// rows break one condition each, and the last meets them all.
TEST_F(ProcessarSerialTest, StatisticsPacketWithoutItsDownload) {
  enum class Ignorados { Nenhum, Este, Outro };  // who is on the ignore list
  struct Caso {
    const char* nome;
    bool replicado;
    Ignorados ignorados;
    int pacote;
    bool cria;
  };
  const Caso casos[] = {
      {"not a replica: dropped", false, Ignorados::Nenhum, 1, false},
      {"replica, device ignored: dropped", true, Ignorados::Este, 1, false},
      {"replica, second packet: dropped", true, Ignorados::Nenhum, 2, false},
      {"replica, another device ignored: a download", true, Ignorados::Outro, 1, true},
  };
  // Raised before each row, giving codes 21 to 24. Code and serial thus differ per row, and a
  // lookup cannot find the download of an earlier one.
  int32_t codigo = 20;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ++codigo;
    // Six zeros before the two digits give the eight of a serial, as in 00000021.
    const std::string serie = IntToStr(codigo).insert(0, "000000");
    controle_->SetReplicado(c.replicado);
    auto lista = contracts::device::ListaVeiculoCRC::Create();
    // 00000009 is not the serial of any row, so with Outro the list is not empty and still does
    // not concern the device.
    if (c.ignorados != Ignorados::Nenhum) lista->Add()->SetNumeroSerie("00000009");
    if (c.ignorados == Ignorados::Este) lista->Add()->SetNumeroSerie(serie);
    // Called for each row, also with an empty list.
    controle_->AtualizarListaIgnorados(*lista);
    Processar(PacoteEstatistico(c.pacote, 2, kBaixa64.substr(0, 80)), codigo, serie);
    const std::shared_ptr<TThreadProcessador> baixa = Registro().ExisteComandoEstatistico(serie);
    ASSERT_EQ(baixa != nullptr, c.cria);
    if (baixa) {
      // The download takes the code that came with the message, 24 in the last row, and not a new
      // number counted from 1 as the alarm collectors do.
      EXPECT_EQ(baixa->CodigoComando(), codigo);
      // Completes the one download made, so the registry can become empty at the end.
      Processar(PacoteEstatistico(2, 2, kBaixa64.substr(80)), codigo, serie);
      ASSERT_TRUE(gerente_->Aguardar(1, "InformarDadosEstatisticos"));
    }
  }
  ASSERT_TRUE(Servir([&] { return Registro().Threads().empty(); }));
  // Of the four rows just the last one reported statistics.
  EXPECT_EQ(gerente_->Envios("InformarDadosEstatisticos").size(), 1u);
  // The download's second packet looked too.
  EXPECT_EQ(Com(LinhasProcessar(), "].ExisteComando").size(), std::size(casos) + 1);
}

TEST_F(ProcessarSerialTest, ReplicaStartsItsStatisticsDownloadKnowingItsSize) {
  controle_->SetReplicado(true);
  // Only a first packet makes the download.
  Processar(PacoteEstatistico(2, 2, kBaixa64.substr(80)), 9);
  // A second packet alone leaves no trace, so the download below begins from nothing.
  EXPECT_TRUE(Registro().Threads().empty());

  Processar(PacoteEstatistico(1, 2, kBaixa64.substr(0, 80)), 9);
  const auto threads = Registro().Threads();
  ASSERT_EQ(threads.size(), 1u);
  // A reference of its own keeps the collector valid for the polling below, whatever the registry
  // does with it.
  const std::shared_ptr<TThreadProcessador> baixa = threads[0];
  EXPECT_EQ(baixa->IdentificadorComando(), "244");
  EXPECT_EQ(baixa->CodigoComando(), 9);
  // Started and waiting for its second packet, not sleeping past it.
  ASSERT_TRUE(gerente_->Aguardar(1, "AtualizarStatusPendencia"));
  // Unlike an alarm collector, this one starts with the first packet and then suspends until the
  // next. Started by itself would not tell waiting from working, so both are required.
  EXPECT_TRUE(Servir([&] { return baixa->Started() && baixa->Suspended(); }));
  // The one request so far is the status "E", sent before any statistics.
  EXPECT_EQ(gerente_->Envios().size(), 1u);
  EXPECT_NE(gerente_->Envios()[0].Corpo.find("\"StatusPendencia\":\"E\""), std::string::npos);

  Processar(PacoteEstatistico(2, 2, kBaixa64.substr(80)), 9);
  // Counts the "E" of the start, so the second status is the one that ends the download.
  ASSERT_TRUE(gerente_->Aguardar(2, "AtualizarStatusPendencia"));
  const std::vector<Requisicao> envios = gerente_->Envios();
  ASSERT_EQ(envios.size(), 3u);
  EXPECT_EQ(envios[1].Funcao, "InformarDadosEstatisticos");
  // TipoBaixa is true for records from a download and false for those a device sends by itself.
  EXPECT_NE(envios[1].Corpo.find("\"TipoBaixa\":true"), std::string::npos);
  ASSERT_EQ(Estatisticos(envios[1]).size(), 1u);
  // The first 48 characters are the two times and the start of the next label, enough to show that
  // the two packets were joined correctly.
  EXPECT_EQ(Estatisticos(envios[1])[0].substr(0, 48), "GMT 46188.6151967593 local 46188.4901967593 Vers");
  EXPECT_EQ(envios[2].Corpo, StatusX(9));
  // None of the recorded pauses may be 1000: a collector in such a sleep could miss the moment its
  // second packet arrives.
  for (uint32_t pausa : Pausas()) EXPECT_NE(pausa, 1000u);
}

}  // namespace
}  // namespace norvex::test
