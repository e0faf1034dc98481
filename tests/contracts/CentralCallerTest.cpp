// The central contract's service callers against a recording message and
// channel: what one operation call hands to them, in which order, and what
// comes back; failures at every step, with nothing read lost or leaked; the
// interface name a caller sends, through its operations and through the
// data-access entry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "SampleClasses.h"
#include "contracts/central/Contract.h"
#include "contracts/device/Contract.h"
#include "platform/Exceptions.h"
#include "support/RecordingMessage.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;
namespace d = norvex::contracts::device;
using norvex::test::CallLog;
using norvex::test::RecordedFailure;
using norvex::test::RecordingChannel;
using norvex::test::RecordingMessage;

// A list read back whose live objects are counted.
class ListaMotoristasContada
    : public c::ContractSubclass<ListaMotoristasContada, ct::ListaMotoristasIntegracao, "ListaMotoristasContada">,
      public c::test::LiveCount<ListaMotoristasContada> {};
// One of a class other than any operation reads.
class ListaDriversContada : public c::ContractSubclass<ListaDriversContada, ct::ListaDrivers, "ListaDriversContada">,
                            public c::test::LiveCount<ListaDriversContada> {};

// The steps every call begins with.
std::vector<std::string> Begin(const std::string& interfaceName, const std::string& operation) {
  // The library name is fixed here because operations sent from the central descriptions go out
  // under ServidorDataBase. The data-access entry uses another library, so its tests spell out
  // their first line themselves.
  return {"initialize request channel ServidorDataBase " + interfaceName + " " + operation};
}

// The first list is taken by value and extended, so passing kSend or kCleanUp leaves the shared
// constant as it was. Nested calls build a log in the order it is expected to run: beginning,
// writes, send, reads, clean-up.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Finalizing comes before dispatching because the message has to be complete before the channel
// carries it. Reads can only follow, since they take their values from the reply.
const std::vector<std::string> kSend = {"finalize", "dispatch"};
// The order counts twice: logs are compared exactly, and when both steps fail it is the error of
// the first, the unset, that reaches the caller. An operation with neither parameter nor result
// runs just the second step.
const std::vector<std::string> kCleanUp = {"unset channel", "free stream"};

// One row of the table below: an operation, the full log it must leave and what it must return.
// Adding an operation to the test means adding a row, as the loop treats all rows alike.
struct CallCase {
  // Streamed into both expectations, since a mismatch in the shared loop would otherwise not tell
  // which row it came from.
  const char* name;
  // Makes the call on a caller of its own and answers what it got back.
  std::function<std::string(RecordingMessage&, RecordingChannel&)> call;
  // The complete log, compared for equality, so an extra step fails as surely as a missing one. A
  // write line such as "write Setor Integer 12 0" holds name, wire type, value and attribute set;
  // a read line has no value, as in "read Result Integer 0".
  std::vector<std::string> calls;
  // What the lambda makes of the answer, as text, so that numbers, objects and flags fit one
  // table. Lambdas for operations without a result return an empty string.
  std::string result;
};

// Each 16-bit unit is cut down to one char, which keeps the text intact just for characters that
// fit. The wide texts scripted in this test are plain ASCII, so nothing is lost.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Each row scripts the recording message, makes one call and turns the answer into text. Values
// within a row mostly differ from each other, so two arguments of the same type that changed
// places would show in the log.
TEST(CentralCallerTest, EachOperationHandsItsValuesToTheMessageInOrder) {
  const std::vector<CallCase> cases = {
      {"no parameter, no result",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // With no value to write or read, the expected log has no "unset channel": the release
         // follows the dispatch directly. The next row has a result and therefore both clean-up
         // steps.
         ct::TServidorDB_Proxy(m, ch).AlterouVeiculosOperacao();
         return std::string();
       },
       Join(Begin("ServidorDB", "AlterouVeiculosOperacao"), {"finalize", "dispatch", "free stream"}),
       ""},
      {"a list result without parameters",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The answer arrives as an owning pointer. Comparing its address with the object the
         // message recorded proves that the very object read was handed over, and not a copy of
         // it.
         const auto users = ct::TServidorDB_Proxy(m, ch).GetUsuarios();
         return std::string(users->ClassName()) + (users.get() == m.readObjects["Result"] ? " read" : " other");
       },
       Join(Join(Begin("ServidorDB", "GetUsuarios"), kSend), Join({"read Result ListaAdmUsuarios 0"}, kCleanUp)),
       "ListaAdmUsuarios read"},
      {"a date-time result without parameters",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The scripted answer has to be in place before the call, because the read happens inside
         // it. std::to_string prints six decimals, hence "46188.250000". The 1 at the end of the
         // read line is the date-time attribute.
         m.doubles["Result"] = 46188.25;
         return std::to_string(ct::TServiceLogin_Proxy(m, ch).Ping());
       },
       Join(Join(Begin("ServiceLogin", "Ping"), kSend), Join({"read Result TDateTime 1"}, kCleanUp)),
       "46188.250000"},
      {"seven inputs, date-times with their attribute",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The two times share the whole part 46188 and differ in the fraction: in a TDateTime .25
         // is six in the morning and .75 six in the evening. Swapping start and end would compile,
         // as both are doubles, but would change the log.
         ct::TServidorDB_Proxy(m, ch).AbrirSetorManual(7, 12, 345, "C-1", 46188.25, 46188.75, 2);
         return std::string();
       },
       Join(Join(Begin("ServidorDB", "AbrirSetorManual"),
                 {"write CodigoEmpresa Integer 7 0", "write Setor Integer 12 0", "write Veiculo Integer 345 0",
                  "write Controle String \"C-1\" 0", "write HoraInicial TDateTime 46188.25 1",
                  "write HoraFinal TDateTime 46188.75 1", "write Status Integer 2 0"}),
            Join(kSend, kCleanUp)),
       ""},
      {"longitude before latitude",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // Both coordinates are integers, so the compiler cannot notice an exchange. The unequal
         // values tie each one to its name: -46633308 must appear under Longitude and -23550520
         // under Latitude.
         ct::TServidorDB_Proxy(m, ch).AtualizarPosicionamento(3, "GPS", -46633308, -23550520);
         return std::string();
       },
       Join(Join(Begin("ServidorDB", "AtualizarPosicionamento"),
                 {"write Codigo Integer 3 0", "write Tipo String \"GPS\" 0", "write Longitude Integer -46633308 0",
                  "write Latitude Integer -23550520 0"}),
            Join(kSend, kCleanUp)),
       ""},
      {"the pending command's wire names as spelled",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // An unequal number for the result, 991, cannot be mistaken for one of the inputs 1, 2
         // and 3 echoed back.
         m.integers["Result"] = 991;
         // The expected names include IdentificadortTecnologia with its extra t. Parameter names
         // travel in the message, so the receiving side has to see this exact spelling; tidying it
         // here or in the description would change what is sent.
         return std::to_string(ct::TServidorDB_Proxy(m, ch).InserirPendenciaDispositivo(
             1, 2, 3, "Desc", "CMD", "AVL9", "TEC", "p=1", "", "0A0B"));
       },
       Join(Join(Begin("ServidorDB", "InserirPendenciaDispositivo"),
                 {"write CodigoDispositivo Integer 1 0", "write CodigoComando Integer 2 0",
                  "write CodigoPlano Integer 3 0", "write DescricaoComando String \"Desc\" 0",
                  "write IdentificadorComando String \"CMD\" 0", "write IdentificadorDispositivo String \"AVL9\" 0",
                  "write IdentificadortTecnologia String \"TEC\" 0", "write Parametros String \"p=1\" 0",
                  "write ResultadoComando String \"\" 0", "write PacoteDados String \"0A0B\" 0"}),
            Join(kSend, Join({"read Result Integer 0"}, kCleanUp))),
       "991"},
      {"an operation name with a lower-case initial",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The name is sent with its small g. Capitalising it to match the neighbouring Get
         // operations would alter the operation requested and fail the first log line.
         m.integers["Result"] = 17;
         return std::to_string(ct::TServidorDB_Proxy(m, ch).getCodigoUsuariosGruposControle());
       },
       Join(Join(Begin("ServidorDB", "getCodigoUsuariosGruposControle"), kSend),
            Join({"read Result Integer 0"}, kCleanUp)),
       "17"},
      {"Registar as spelled",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The boolean is logged as the word True and not as 1, and the parameter name keeps its
         // spelling, Registar, for the same reason as the other wire names.
         ct::TServiceLogin_Proxy(m, ch).EventoRastreamento(true);
         return std::string();
       },
       Join(Join(Begin("ServiceLogin", "EventoRastreamento"), {"write Registar Boolean True 0"}),
            Join(kSend, kCleanUp)),
       ""},
      {"DataHoraIncio as spelled, an absent list sent as none",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The list is const, which the call accepts: an object parameter is lent for the duration
         // of the call and stays with whoever made it. The row's second list is null; it is still
         // written, with its declared type and "none", so the parameters after it keep their
         // places.
         const ct::ListaRelClientesCompleto clientes;
         const auto report =
             ct::TServidorRelatorio_Proxy(m, ch).MontarRelatorioVisitaClientePeriodo(&clientes, nullptr, 1.5, 2.5, 8, 9);
         // The address the message was given must be that of the local list, which shows that no
         // copy was made on the way.
         return std::string(report->ClassName()) + (m.writtenObjects["Clientes"] == &clientes ? " borrowed" : "");
       },
       Join(Join(Begin("ServidorRelatorio", "MontarRelatorioVisitaClientePeriodo"),
                 {"write Clientes ListaRelClientesCompleto ListaRelClientesCompleto 0",
                  "write Veiculos ListaVeiculosPeriodo none 0", "write DataHoraIncio TDateTime 1.5 1",
                  "write DataHoraTermino TDateTime 2.5 1", "write CodigoOperacao Integer 8 0",
                  "write CodigoEmpresa Integer 9 0"}),
            Join(kSend, Join({"read Result ListaRelatorioReferencias 0"}, kCleanUp))),
       "ListaRelatorioReferencias borrowed"},
      {"lat, lng and rua in lower case, a wide text result",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // This text comes from the message's wide values, a store apart from the narrow texts,
         // and is returned as a wide string. The log shows the type WideString, where a narrow
         // text would show String.
         m.wideTexts["Result"] = u"Rua A, 10";
         return Narrow(ct::TServidorMapLink_Proxy(m, ch).BuscarEnderecoGoogle(-23.5, -46.625, true));
       },
       Join(Join(Begin("ServidorMapLink", "BuscarEnderecoGoogle"),
                 {"write lat Double -23.5 0", "write lng Double -46.625 0", "write rua Boolean True 0"}),
            Join(kSend, Join({"read Result WideString 0"}, kCleanUp))),
       "Rua A, 10"},
      {"one address record as ListaEnderecos",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The parameter is called ListaEnderecos, yet its declared type is the single record
         // TEndereco. The log line holds both, so neither the name nor the type can be brought
         // into line with the other unnoticed. The returned text is dropped because this row is
         // about the argument.
         const ct::TEndereco endereco;
         (void)ct::TServidorMapLink_Proxy(m, ch).BuscarGeocode(&endereco, false);
         return std::string(m.writtenObjects["ListaEnderecos"] == &endereco ? "borrowed" : "");
       },
       Join(Join(Begin("ServidorMapLink", "BuscarGeocode"),
                 {"write ListaEnderecos TEndereco TEndereco 0", "write Rodovias Boolean False 0"}),
            Join(kSend, Join({"read Result WideString 0"}, kCleanUp))),
       "borrowed"},
      {"the device contract's command record",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The record comes from the device contract while the operation belongs to the central
         // one, so the two contracts have to agree on a single class here.
         const d::TComandoDispositivo comando;
         m.integers["Result"] = 5;
         const int32_t answer = ct::TServidorDB_Proxy(m, ch).EnviarComandoDispositivo(&comando);
         // The log shows just a class name, which could not tell apart two classes of that name
         // from different contracts. Asking the written object for its ancestry settles which one
         // it is.
         const bool device = m.writtenObjects["Comando"]->InheritsFrom(d::TComandoDispositivo::StaticClass());
         return std::to_string(answer) + (device ? " device" : "");
       },
       Join(Join(Begin("ServidorDB", "EnviarComandoDispositivo"),
                 {"write Comando TComandoDispositivo TComandoDispositivo 0"}),
            Join(kSend, Join({"read Result Integer 0"}, kCleanUp))),
       "5 device"},
      {"a login reads the central contract's user record",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The class is compared by address for the same reason: the name TUsuarioLogado in the
         // log would not prove which contract's record was created.
         const auto user = ct::TServiceLogin_Proxy(m, ch).Login("ana", "segredo", "frota");
         return std::string(&user->GetClass() == &ct::TUsuarioLogado::StaticClass() ? "central" : "other");
       },
       Join(Join(Begin("ServiceLogin", "Login"), {"write Usuario String \"ana\" 0", "write Senha String \"segredo\" 0",
                                                  "write Apelido String \"frota\" 0"}),
            Join(kSend, Join({"read Result TUsuarioLogado 0"}, kCleanUp))),
       "central"},
      {"ProgramarDados of the main service: nine values",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // This operation shares its name with one of the trip-plan service, tested next. This one
         // has ParametrosComando before Parametros and carries no plan code.
         ct::TServidorDB_Proxy(m, ch).ProgramarDados("D", 1, 2, "AVL", "CMD", "TEC", "NS", "PC", "P");
         return std::string();
       },
       Join(Join(Begin("ServidorDB", "ProgramarDados"),
                 {"write Descricao String \"D\" 0", "write CodigoDispositivo Integer 1 0",
                  "write CodigoComando Integer 2 0", "write IdentificadorDispositivo String \"AVL\" 0",
                  "write IdentificadorComando String \"CMD\" 0", "write IdentificadorTecnologia String \"TEC\" 0",
                  "write NumeroSerie String \"NS\" 0", "write ParametrosComando String \"PC\" 0",
                  "write Parametros String \"P\" 0"}),
            Join(kSend, kCleanUp)),
       ""},
      {"ProgramarDados of the trip-plan service: ten values",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // Here CodigoPlano is the third number and DadosPlanoViagem comes last, with no
         // ParametrosComando. As the arguments are plain numbers and texts, the distinct short
         // values are what pin each to its parameter.
         ct::TServidorPlanoViagem_Proxy(m, ch).ProgramarDados("D", 1, 2, 3, "AVL", "CMD", "TEC", "NS", "P", "PV");
         return std::string();
       },
       Join(Join(Begin("ServidorPlanoViagem", "ProgramarDados"),
                 {"write Descricao String \"D\" 0", "write CodigoDispositivo Integer 1 0",
                  "write CodigoComando Integer 2 0", "write CodigoPlano Integer 3 0",
                  "write IdentificadorDispositivo String \"AVL\" 0", "write IdentificadorComando String \"CMD\" 0",
                  "write IdentificadorTecnologia String \"TEC\" 0", "write NumeroSerie String \"NS\" 0",
                  "write Parametros String \"P\" 0", "write DadosPlanoViagem String \"PV\" 0"}),
            Join(kSend, kCleanUp)),
       ""},
      {"the second report service's own interface name",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The returned object lives until the end of the full expression, and its class name is
         // copied into the string before that. The operation also exists in the first report
         // service, so the interface name in the log is what tells the two apart.
         return std::string(ct::TServidorRelatorio2_Proxy(m, ch).GetProgressoRelDisponibilidade()->ClassName());
       },
       Join(Join(Begin("ServidorRelatorio2", "GetProgressoRelDisponibilidade"), kSend),
            Join({"read Result TProgressoDisponibilidade 0"}, kCleanUp)),
       "TProgressoDisponibilidade"},
      {"Result, then the one out value",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The out value is scripted under its own parameter name, next to the list the message
         // creates for Result.
         m.texts["IntegracaoErro"] = "sem motoristas";
         // A starting text that differs from the scripted one proves that the call overwrites the
         // variable. The failure test further down starts from the same text to prove the
         // opposite.
         std::string error = "antes";
         const auto drivers = ct::TServidorRelatorio_Proxy(m, ch).GetMotoristasIntegracao(46000, 46001, error);
         return std::string(drivers->ClassName()) + " " + error;
       },
       Join(Join(Begin("ServidorRelatorio", "GetMotoristasIntegracao"),
                 {"write Data_Ini TDateTime 46000 1", "write Data_Fim TDateTime 46001 1"}),
            Join(kSend, Join({"read Result ListaMotoristasIntegracao 0", "read IntegracaoErro String 0"}, kCleanUp))),
       "ListaMotoristasIntegracao sem motoristas"},
      {"a binary result",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The length is given because the data has a zero byte in it: built from the literal
         // alone, the string would stop after "PK". The expected size of 4 shows that the zero and
         // the byte after it survive the read.
         m.binaries["Result"] = std::string("PK\0\x03", 4);
         const auto file = ct::TServidorDB_Proxy(m, ch).AbrirArquivo("C:\\dados\\a.zip");
         return std::to_string(file->Bytes().size()) + (file.get() == m.readObjects["Result"] ? " read" : "");
       },
       Join(Join(Begin("ServidorDB", "AbrirArquivo"), {"write NomeArquivo String \"C:\\dados\\a.zip\" 0"}),
            Join(kSend, Join({"read Result TROBinaryMemoryStream 0"}, kCleanUp))),
       "4 read"},
      {"a wide text result of the password operation",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The answer again passes through Narrow, which is enough for this ASCII text. The two
         // inputs are logged as String although the result is a WideString, so the kinds of inputs
         // and result are independent.
         m.wideTexts["Result"] = u"token";
         return Narrow(ct::TServidorMapLink_Proxy(m, ch).Autenticar("ana", "segredo"));
       },
       Join(Join(Begin("ServidorMapLink", "Autenticar"),
                 {"write Usuario String \"ana\" 0", "write Senha String \"segredo\" 0"}),
            Join(kSend, Join({"read Result WideString 0"}, kCleanUp))),
       "token"},
      {"a date-time result of the trip-plan service",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // 2.75 has an exact binary form, so the text "2.750000" can be compared without a
         // tolerance.
         m.doubles["Result"] = 2.75;
         return std::to_string(ct::TServidorPlanoViagem_Proxy(m, ch).IniciarEnvioPV(false, 4, 5, "T", "N"));
       },
       Join(Join(Begin("ServidorPlanoViagem", "IniciarEnvioPV"),
                 {"write Inicio Boolean False 0", "write CodigoDispositivo Integer 4 0",
                  "write CodigoPlanoViagem Integer 5 0", "write IdentificadorTecnologia String \"T\" 0",
                  "write NumeroSerie String \"N\" 0"}),
            Join(kSend, Join({"read Result TDateTime 1"}, kCleanUp))),
       "2.750000"},
      {"the data-access list of texts",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The list type belongs to the data-access contract, but it is written like any other
         // object: declared type, then the object's class. It lives on the stack and is lent by
         // address, so it must last until the call returns.
         norvex::contracts::dataabstract::StringArray items;
         items.Add("Rotas");
         m.booleans["Result"] = true;
         return std::string(ct::TServidorDB_Proxy(m, ch).ClonarOperacao(1, 2, "Nova", &items) ? "True" : "False");
       },
       Join(Join(Begin("ServidorDB", "ClonarOperacao"),
                 {"write CodigoOperacaoOriginal Integer 1 0", "write CodigoEmpresa Integer 2 0",
                  "write NovaOperacao String \"Nova\" 0", "write ItensAClonar StringArray StringArray 0"}),
            Join(kSend, Join({"read Result Boolean 0"}, kCleanUp))),
       "True"},
      {"a device contract list",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // An operation without a result still runs both clean-up steps when it has a parameter.
         // One value in either direction is enough for the channel to be unset.
         const d::ListaStatusComando states;
         ct::TServidorAlarme_Proxy(m, ch).AtualizarStatusComando(&states);
         return std::string();
       },
       Join(Join(Begin("ServidorAlarme", "AtualizarStatusComando"),
                 {"write ListaStatus ListaStatusComando ListaStatusComando 0"}),
            Join(kSend, kCleanUp)),
       ""},
      {"the bus service's one operation",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // This service has no data-access part, yet its caller goes through the same steps as the
         // others.
         const ct::ListaComandoBus commands;
         ct::TServicoTrambel_Proxy(m, ch).EnviarComandoBus(&commands);
         return std::string();
       },
       Join(Join(Begin("ServicoTrambel", "EnviarComandoBus"), {"write LComandos ListaComandoBus ListaComandoBus 0"}),
            Join(kSend, kCleanUp)),
       ""},
  };
  // Message, channel and log are new for each row, so scripted answers and recorded calls cannot
  // carry over from one row to the next.
  for (const CallCase& cc : cases) {
    // One log serves both the message and the channel, which is what makes the order between their
    // steps visible. It is declared first and so outlives the two that write to it.
    CallLog log;
    RecordingMessage message(log);
    RecordingChannel channel(log);
    // The call runs inside this expectation, so it has to stand before the comparison of the log.
    EXPECT_EQ(cc.call(message, channel), cc.result) << cc.name;
    EXPECT_EQ(log.calls, cc.calls) << cc.name;
  }
}

// Sends and reads back the same type of list, the case where handing the sent object back as the
// answer would be easiest to miss.
TEST(CentralCallerTest, AListSentStaysTheCallersAndUnchanged) {
  CallLog log;
  RecordingMessage message(log);
  RecordingChannel channel(log);
  ct::ListaPedidoSocorro sent;
  // The pointer is kept to check later that the list still holds this very item, and not an equal
  // replacement.
  ct::TPedidoSocorroListagem* request = sent.Add();
  request->SetCodigoVeiculo(42);
  request->SetDescricao("socorro");
  const auto answer = ct::TServidorRelatorio_Proxy(message, channel).MontarRelatorioPedidoSocorro(&sent);
  EXPECT_EQ(message.writtenObjects["Listagem"], &sent);
  // The answer has to be a separate object. If it were the sent list, two owners would end up
  // destroying it.
  EXPECT_NE(answer.get(), &sent);
  EXPECT_EQ(answer.get(), message.readObjects["Result"]);
  // The recording message fills nothing into the list it creates, so any item found here would
  // have come from the list that was sent.
  EXPECT_EQ(answer->GetCount(), 0);
  // This one has to stop the test on failure, because the next line reads the item at index 0.
  ASSERT_EQ(sent.GetCount(), 1);
  EXPECT_EQ(sent.GetItems(0), request);
  EXPECT_EQ(request->CodigoVeiculo(), 42);
  EXPECT_EQ(request->Descricao(), "socorro");
}

// One row of the failure table: which steps are made to fail, which of their errors must come out,
// and how the log must end.
struct FailureCase {
  const char* name;
  // Several steps may fail in one call. A name without its value is enough, as with "write
  // Data_Fim", so the row need not repeat what is written.
  std::set<std::string> failing;
  // The first error wins. A clean-up that fails while an earlier error is on its way must not
  // replace it, since that would hide the cause.
  const char* error;
  // The calls after the one that failed, or after the call's last read.
  std::vector<std::string> tail;
};

// GetMotoristasIntegracao reads a list and then a text: every way it can
// fail leaves no list alive and the out value untouched.
TEST(CentralCallerTest, AFailedCallReturnsNothingAndFreesWhatItRead) {
  // The rows go through the call in order, then combine failures. With "dispatch" and "unset" both
  // failing, "dispatch failed" comes out and "free stream" is still attempted. With just the two
  // clean-ups failing, "unset failed" comes out, again with the release attempted.
  const std::vector<FailureCase> cases = {
      {"initialising", {"initialize"}, "initialize failed", kCleanUp},
      {"writing the second input", {"write Data_Fim"}, "write Data_Fim failed", kCleanUp},
      {"finalising", {"finalize"}, "finalize failed", kCleanUp},
      {"dispatching", {"dispatch"}, "dispatch failed", kCleanUp},
      {"reading the result", {"read Result"}, "read Result failed", kCleanUp},
      {"reading the out value after the list", {"read IntegracaoErro"}, "read IntegracaoErro failed", kCleanUp},
      {"dispatching, and clearing as well", {"dispatch", "unset"}, "dispatch failed", kCleanUp},
      {"dispatching, and releasing as well", {"dispatch", "free stream"}, "dispatch failed", kCleanUp},
      {"dispatching, and both clean-ups as well", {"dispatch", "unset", "free stream"}, "dispatch failed", kCleanUp},
      {"clearing after a successful call", {"unset"}, "unset failed", kCleanUp},
      {"releasing after a successful call", {"free stream"}, "free stream failed", kCleanUp},
      {"both clean-ups after a successful call", {"unset", "free stream"}, "unset failed", kCleanUp},
  };
  for (const FailureCase& fc : cases) {
    // The counter is static and shared between rows and tests, so it is set back before each call;
    // otherwise a list left by one row would be blamed on the next.
    ListaMotoristasContada::live = 0;
    CallLog log;
    log.failing = fc.failing;
    RecordingMessage message(log);
    // The message is told to create the counted class, derived from the declared list, so that a
    // leaked result shows up as a number above zero.
    message.classes["Result"] = &ListaMotoristasContada::StaticClass();
    RecordingChannel channel(log);
    ct::TServidorRelatorio_Proxy caller(message, channel);
    std::string error = "antes";
    try {
      (void)caller.GetMotoristasIntegracao(1, 2, error);
      // Reached when the call returns normally. Without this line a row whose failure never
      // surfaced could pass, as the catch block would simply be skipped.
      ADD_FAILURE() << fc.name << ": no error";
    } catch (const RecordedFailure& e) {
      // Errors of any other type are not caught here and end the test, so the failure has to come
      // through with its type as well as its text.
      EXPECT_STREQ(e.what(), fc.error) << fc.name;
    }
    // This matters most for the rows failing after the list was read, such as "read
    // IntegracaoErro": the list exists by then, but the caller never receives it.
    EXPECT_EQ(ListaMotoristasContada::live, 0) << fc.name;
    // The out value may be assigned only once the clean-up has succeeded too. In the "unset" row
    // the text has already been read, and still the variable must hold its old content.
    EXPECT_EQ(error, "antes") << fc.name;
    // Guards the next line, where stepping back further than the log is long would be undefined
    // behaviour.
    ASSERT_GE(log.calls.size(), fc.tail.size()) << fc.name;
    // Compares just the end of the log. When dispatching fails, the log has seven entries:
    // initialize, two writes, finalize, dispatch and the two clean-ups; the last two must equal
    // the tail.
    EXPECT_EQ(std::vector<std::string>(log.calls.end() - static_cast<long>(fc.tail.size()), log.calls.end()), fc.tail)
        << fc.name;
  }
}

// Shows that the choice of clean-up steps follows from the operation's description and not from
// how far the call got: Logout fails at the same step as getZelvio, but just the latter unsets the
// channel.
TEST(CentralCallerTest, CleanUpAfterAFailureDependsOnTheOperationsValues) {
  const struct {
    const char* name;
    std::function<void(RecordingMessage&, RecordingChannel&)> call;
    std::vector<std::string> calls;
  } cases[] = {
      {"no parameter, no result: only the release",
       [](RecordingMessage& m, RecordingChannel& ch) { ct::TServiceLogin_Proxy(m, ch).Logout(); },
       Join(Begin("ServiceLogin", "Logout"), {"finalize", "dispatch", "free stream"})},
      {"a result without parameters: both",
       [](RecordingMessage& m, RecordingChannel& ch) { (void)ct::TServicoPelmora_Proxy(m, ch).getZelvio(); },
       Join(Join(Begin("ServicoPelmora", "getZelvio"), kSend), kCleanUp)},
      {"a failing write stops the writes",
       [](RecordingMessage& m, RecordingChannel& ch) {
         // The fourth write fails. It is logged before it throws, so it appears in the expected
         // calls, while the three later values, the finalizing and the dispatch do not.
         ct::TServidorDB_Proxy(m, ch).AbrirSetorManual(1, 2, 3, "X", 4, 5, 6);
       },
       Join(Begin("ServidorDB", "AbrirSetorManual"),
            Join({"write CodigoEmpresa Integer 1 0", "write Setor Integer 2 0", "write Veiculo Integer 3 0",
                  "write Controle String \"X\" 0"},
                 kCleanUp))},
  };
  for (const auto& cc : cases) {
    CallLog log;
    // One set serves all rows. The first two have no parameter Controle and fail at the dispatch;
    // the third fails at that write and does not get as far as dispatching.
    log.failing = {"dispatch", "write Controle"};
    RecordingMessage message(log);
    RecordingChannel channel(log);
    EXPECT_THROW(cc.call(message, channel), RecordedFailure) << cc.name;
    // The log is still complete after the exception, because the clean-up has run by the time the
    // error reaches the caller.
    EXPECT_EQ(log.calls, cc.calls) << cc.name;
  }
}

// The message decides which object it creates, so the caller has to check its class before handing
// it out as the declared type. The first half covers an unrelated class, the second a derived one.
TEST(CentralCallerTest, AnObjectOfAnotherClassIsRefusedAndFreed) {
  ListaDriversContada::live = 0;
  CallLog log;
  RecordingMessage message(log);
  // GetUsuarios declares ListaAdmUsuarios, and this list descends from ListaDrivers instead.
  message.classes["Result"] = &ListaDriversContada::StaticClass();
  RecordingChannel channel(log);
  // The error is the platform's cast error and not a RecordedFailure: each step succeeded, and it
  // is the caller that turns the object down.
  EXPECT_THROW((void)ct::TServidorDB_Proxy(message, channel).GetUsuarios(), norvex::EInvalidCast);
  EXPECT_EQ(ListaDriversContada::live, 0);
  // The read line names the declared class and not the one created, and both clean-up steps follow
  // it, as after any other failure.
  EXPECT_EQ(log.calls, Join(Join(Begin("ServidorDB", "GetUsuarios"), kSend),
                            Join({"read Result ListaAdmUsuarios 0"}, kCleanUp)));

  // One of a class derived from the declared one is taken.
  ListaMotoristasContada::live = 0;
  // The same message is used again with another class to create. The log is not emptied, as the
  // rest of the test looks at the object and the counter alone.
  message.classes["Result"] = &ListaMotoristasContada::StaticClass();
  std::string error;
  {
    const auto drivers = ct::TServidorRelatorio_Proxy(message, channel).GetMotoristasIntegracao(1, 2, error);
    EXPECT_EQ(drivers->ClassName(), "ListaMotoristasContada");
    // Exactly one live object while the caller holds it: the list was not copied. The closing
    // brace then ends its life, and the count goes back to zero.
    EXPECT_EQ(ListaMotoristasContada::live, 1);
  }
  EXPECT_EQ(ListaMotoristasContada::live, 0);
}

// The data-access entry: every one of its operations by name, the values
// handed over written and read as for any operation.
TEST(CentralCallerTest, TheDataAccessEntryRunsTheSameStepsUnderItsOwnLibrary) {
  // The descriptions are written by hand here, since this entry takes its values from outside and
  // not from the central contract's tables. The null stands where an object type has its class
  // function.
  const c::TROValueDescription name{"ParamName", c::TypeKind::Text, "String", nullptr, c::kParamAttributeNone};
  const c::TROValueDescription when{"When", c::TypeKind::DateTime, "TDateTime", nullptr, c::kParamAttributeDateTime};
  const c::TROValueDescription result{"Result", c::TypeKind::Object, "StringArray",
                                      &norvex::contracts::dataabstract::StringArray::StaticClass,
                                      c::kParamAttributeNone};
  // The inputs hold addresses of these variables, typed by the kind in the description, so text
  // must be a std::string, time a double, and both must outlive the call.
  const std::string text = "Veiculos";
  const double time = 3.5;
  // Receives the object read. The read value points at this owner, so after a successful call the
  // object belongs to the test.
  std::unique_ptr<c::TROComplexType> answer;
  const c::TROInputValue inputs[] = {{name, &text}, {when, &time}};
  const c::TROReadValue reads[] = {{result, &answer}};

  CallLog log;
  RecordingMessage message(log);
  RecordingChannel channel(log);
  ct::TServidorDB_Proxy caller(message, channel);
  // The caller writes the inputs in array order and performs the reads after the dispatch, with no
  // knowledge of what SQLGetData itself expects.
  caller.CallDataAbstract(c::TDataAbstractOperation::SQLGetData, inputs, reads);
  // The library is DataAbstract4, but the interface is still ServidorDB: the request addresses the
  // data-access part of this particular service.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"initialize request channel DataAbstract4 ServidorDB SQLGetData",
                                                 "write ParamName String \"Veiculos\" 0",
                                                 "write When TDateTime 3.5 1", "finalize", "dispatch",
                                                 "read Result StringArray 0", "unset channel", "free stream"}));
  // Stops the test if nothing was handed over, so that the address comparison below cannot succeed
  // on two null pointers.
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer.get(), message.readObjects["Result"]);

  // Without values only the release follows the dispatch; each operation
  // goes by its own name.
  for (std::size_t i = 0; i < c::kDataAbstractOperationNames.size(); ++i) {
    // Emptied on each pass because the comparison is against the whole log. The caller itself is
    // reused, which also shows that it keeps nothing from one call to the next.
    log.calls.clear();
    // The index is turned into the enum, which holds only while the enum and the table of names
    // have the same order and start at zero. An entry added to one has to be added at the same
    // place in the other.
    caller.CallDataAbstract(static_cast<c::TDataAbstractOperation>(i), {}, {});
    EXPECT_EQ(log.calls, (std::vector<std::string>{"initialize request channel DataAbstract4 ServidorDB " +
                                                       std::string(c::kDataAbstractOperationNames[i]),
                                                   "finalize", "dispatch", "free stream"}));
  }
  // The loop takes its expected names from the table itself and could not notice a table that was
  // wrong. These two lines pin its ends to literal names.
  EXPECT_EQ(c::kDataAbstractOperationNames.front(), "GetSchema");
  EXPECT_EQ(c::kDataAbstractOperationNames.back(), "UnregisterForDataChangeNotification");

  // A failure there frees what was read, as anywhere.
  ListaDriversContada::live = 0;
  // The created list derives from ListaDrivers, which the description below declares, so the class
  // check passes and the failure comes later.
  message.classes["Result"] = &ListaDriversContada::StaticClass();
  // Unsetting comes after the reads, so by the time it fails the list has already been created and
  // has to be freed.
  log.failing = {"unset"};
  answer.reset();
  const c::TROValueDescription drivers{"Result", c::TypeKind::Object, "ListaDrivers", &ct::ListaDrivers::StaticClass,
                                       c::kParamAttributeNone};
  const c::TROReadValue driverReads[] = {{drivers, &answer}};
  EXPECT_THROW(caller.CallDataAbstract(c::TDataAbstractOperation::GetData, {}, driverReads), RecordedFailure);
  // With this owner emptied, a list that is still counted would be one that nobody holds.
  answer.reset();
  EXPECT_EQ(ListaDriversContada::live, 0);
}

// Asks at compile time whether the call would be valid for a caller type; nothing is run. This
// allows a test that an operation is absent, which an ordinary call could not express.
template <class Caller>
concept HasDataAccessEntry = requires(Caller& caller) {
  caller.CallDataAbstract(c::TDataAbstractOperation::GetSchema, std::span<const c::TROInputValue>{},
                          std::span<const c::TROReadValue>{});
};

// Two names are involved: the service's own, which is the same for all callers of that type, and
// the one sent, which the creator may replace.
TEST(CentralCallerTest, ACallerSendsTheNameItWasCreatedWithElseItsServicesName) {
  const struct {
    const char* given;
    const char* sent;
  } cases[] = {{"", "ServidorDB"}, {"X", "X"}};
  for (const auto& cc : cases) {
    CallLog log;
    RecordingMessage message(log);
    RecordingChannel channel(log);
    // A row whose given name is empty takes the constructor without a name argument, so both
    // constructors are covered by one loop. Both branches must yield the same pointer type.
    const auto caller = *cc.given ? std::make_unique<ct::TServidorDB_Proxy>(cc.given, message, channel)
                                  : std::make_unique<ct::TServidorDB_Proxy>(message, channel);
    // Stays ServidorDB even for the caller created with "X": a given name changes what is sent,
    // not what the service calls itself.
    EXPECT_EQ(caller->GetInterfaceName(), "ServidorDB");
    EXPECT_EQ(caller->InterfaceName(), cc.sent);
    // The caller refers to the message and channel it was given and does not own them, so they
    // must outlive it. Here they are declared before it.
    EXPECT_EQ(&caller->Message(), &message);
    EXPECT_EQ(&caller->Channel(), &channel);
    caller->TestarConexaoDB();
    caller->CallDataAbstract(c::TDataAbstractOperation::GetSchema, {}, {});
    // TestarConexaoDB has neither parameter nor result and logs four steps, at 0 to 3: initialize,
    // finalize, dispatch and free stream. The data-access call therefore begins at index 4, and
    // at() throws if the log is shorter.
    EXPECT_EQ(log.calls.at(0), std::string("initialize request channel ServidorDataBase ") + cc.sent +
                                   " TestarConexaoDB");
    // The given name applies to the data-access entry as well, so both kinds of request reach the
    // same service.
    EXPECT_EQ(log.calls.at(4), std::string("initialize request channel DataAbstract4 ") + cc.sent + " GetSchema");
  }
  // The data-access base's own answer, which each caller replaces.
  CallLog log;
  RecordingMessage message(log);
  RecordingChannel channel(log);
  const ct::TServiceLogin_Proxy login(message, channel);
  // Naming the base class in the call bypasses the virtual dispatch, the one way to see its answer
  // on an object whose class overrides it.
  EXPECT_EQ(login.c::TDataAbstractService_Proxy::GetInterfaceName(), "DataAbstractService");
  EXPECT_EQ(login.GetInterfaceName(), "ServiceLogin");

  // The bus service's caller has only its one operation.
  static_assert(HasDataAccessEntry<ct::TServidorDB_Proxy>);
  static_assert(HasDataAccessEntry<ct::TServidorRelatorio2_Proxy>);
  // A static_assert fails the build and not the run, so giving this caller the data-access entry
  // would already be noticed when compiling.
  static_assert(!HasDataAccessEntry<ct::TServicoTrambel_Proxy>);
  static_assert(!std::is_base_of_v<c::IDataAbstractService, ct::IServicoTrambel>);
  static_assert(std::is_base_of_v<c::IDataAbstractService, ct::IServidorMapLink>);
  // The description agrees with the types: one operation, and none added for data access.
  EXPECT_EQ(ct::TServicoTrambel_Proxy::Description().operations.size(), 1u);
}

}  // namespace
