// The central contract's two event sinks against the recording message and
// repository: each event's writer call and invoker method, in interface
// order, with its wire name and type; the writer's session texts and its
// failures; the invoker's handler, its failures and what it frees.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SampleClasses.h"
#include "contracts/central/Contract.h"
#include "contracts/dataabstract/Contract.h"
#include "contracts/device/Contract.h"
#include "platform/Exceptions.h"
#include "support/RecordingMessage.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;
namespace d = norvex::contracts::device;
namespace da = norvex::contracts::dataabstract;
using norvex::test::CallLog;
using norvex::test::RecordedFailure;
using norvex::test::RecordingMessage;
using norvex::test::RecordingRepository;

// Stands in for ListaAlarmesPendentes when the message reads the alarm parameter. It has a class
// name of its own, which shows up in the handler's record, and a count of live objects, which
// shows whether the invoker freed what it read.
class ListaAlarmesContada
    : public c::ContractSubclass<ListaAlarmesContada, ct::ListaAlarmesPendentes, "ListaAlarmesContada">,
      public c::test::LiveCount<ListaAlarmesContada> {};

// Both handler interfaces: each call as its event name and what it got.
class RecordingHandler : public ct::IEventosRastreamento, public ct::IEventoLogin {
 public:
  // One entry per call, in call order. A null object leaves just the event name, as if the event
  // had no parameter, so a lost parameter shows up as a shorter entry.
  std::vector<std::string> calls;
  // When set, every handler method throws RecordedFailure, but only after its call has been
  // recorded.
  bool fail = false;

  void AoAlterarDadosOperacao() override { Got("AoAlterarDadosOperacao"); }
  void AoAlterarStatusAlarme(ct::ListaAlarmesNovos* v) override { Got("AoAlterarStatusAlarme", v); }
  void AoAlterarVeiculoOperacao() override { Got("AoAlterarVeiculoOperacao"); }
  void AoAtualizarComandos(ct::ListaNovasPendencias* v) override { Got("AoAtualizarComandos", v); }
  void AoAtualizarListaStatusVeiculo(ct::ListaStatusVeiculo* v) override { Got("AoAtualizarListaStatusVeiculo", v); }
  void AoAtualizarPlanos() override { Got("AoAtualizarPlanos"); }
  void AoAtualizarSetor(ct::TListaSetores* v) override { Got("AoAtualizarSetor", v); }
  void AoAtualizarStatusVeiculo(ct::TStatusVeiculo* v) override { Got("AoAtualizarStatusVeiculo", v); }
  void AoFinalizarSetor(ct::TListaSetores* v) override { Got("AoFinalizarSetor", v); }
  void AoIniciarSetor(ct::TListaSetores* v) override { Got("AoIniciarSetor", v); }
  void AoReceberAlarmes(ct::ListaAlarmesPendentes* v) override { Got("AoReceberAlarmes", v); }
  void AoReceberListaPeriodicos(d::ListaPontoPeriodico* v) override { Got("AoReceberListaPeriodicos", v); }
  void AoReceberMensagem(ct::ListaMensagens* v) override { Got("AoReceberMensagem", v); }
  void AoReceberPeriodicos(d::TPontoPeriodico* v) override { Got("AoReceberPeriodicos", v); }
  void AoTratarMsg(da::StringArray* v) override { Got("AoTratarMsg", v); }
  void AoAbrirSetor(ct::TListaSetores* v) override { Got("AoAbrirSetor", v); }
  void AoReceberNovaExportacao() override { Got("AoReceberNovaExportacao"); }
  void AoAtualizarCumprimentoSetores(ct::TListaSetoresCumprimentoVorrik* v) override {
    Got("AoAtualizarCumprimentoSetores", v);
  }
  void AoAtualizarParciaisSetores(ct::TListaParciais* v) override { Got("AoAtualizarParciaisSetores", v); }

  void AoDesconectar() override { Got("AoDesconectar"); }
  // The quotes keep an empty text visible: it is recorded as AoDestruirSessao "" and not as the
  // bare event name.
  void AoDestruirSessao(const std::string& v) override { Got("AoDestruirSessao \"" + v + "\""); }
  void AoVerificarTimeOutSessao() override { Got("AoVerificarTimeOutSessao"); }
  void AoSalvarInformativo(ct::TInformativos* v) override { Got("AoSalvarInformativo", v); }

 private:
  // The name comes from the object's own class, not from the parameter's declared type, so a
  // substituted subclass is recorded under its own name.
  void Got(std::string call, const c::TROComplexType* value = nullptr) {
    if (value != nullptr) call += " " + std::string(value->ClassName());
    // Recording must come before the throw, because the raising-handler case still expects to find
    // its call in the list.
    calls.push_back(std::move(call));
    if (fail) throw RecordedFailure("handler failed");
  }
};

// A receiving object that keeps nothing and counts the disposer's queries.
class CountingReceiver : public c::IROObjectRetainer {
 public:
  // Goes up by one for each object about to be disposed of, so it tells a read object from a text
  // or from an event that read nothing.
  int queries = 0;
  // The answer false says that the receiver does not keep the object, which leaves the freeing to
  // the side that asked.
  bool IsRetained(const c::TROComplexType&) override {
    ++queries;
    return false;
  }
};

// One row drives three tests: what the writer sends, which invoker method exists at which place,
// and which handler method is reached. A new event needs a row at its interface position.
struct EventCase {
  // Written on the wire by the initialize call, and also used to choose the invoker that belongs
  // to the row.
  const char* sink;
  // The same name serves as the wire name, as the invoker method's name after "Invoke_", and as
  // the start of the handler's recorded call.
  const char* event;
  // The parameter's write line without its leading "write ", or none.
  const char* parameter;
  // Hides which writer class the row uses, so that rows of both sinks fit in one table.
  std::function<void(RecordingMessage&, RecordingRepository&)> send;
};

// Turns an event call on one writer class into the signature that the table stores. Writer has to
// be named at each use, since a lambda does not let the compiler deduce it through std::function.
template <class Writer>
std::function<void(RecordingMessage&, RecordingRepository&)> Send(std::function<void(Writer&)> event) {
  // The event is captured by value because the returned function outlives this call's parameter.
  // The writer is built anew for each send, so its options and session list start at their
  // defaults every time.
  return [event](RecordingMessage& m, RecordingRepository& r) {
    Writer writer(m, r);
    event(writer);
  };
}

using Tracking = ct::TEventosRastreamento_Writer;
using Login = ct::TEventoLogin_Writer;

// Both sinks' events in interface order, each sent with an empty parameter.
const std::vector<EventCase>& Events() {
  // Built once, on first use, and shared by the tests. The row order is part of what is tested:
  // the invoker's methods are compared with it one by one.
  static const std::vector<EventCase> events = {
      {"EventosRastreamento", "AoAlterarDadosOperacao", nullptr,
       Send<Tracking>([](Tracking& w) { w.AoAlterarDadosOperacao("{S}"); })},
      {"EventosRastreamento", "AoAlterarStatusAlarme", "ListaAlarmes ListaAlarmesNovos",
       Send<Tracking>([](Tracking& w) {
         // The object lives only until the lambda returns. That is enough, since the tests look
         // only at the texts in the log afterwards.
         const ct::ListaAlarmesNovos v;
         w.AoAlterarStatusAlarme("{S}", &v);
       })},
      {"EventosRastreamento", "AoAlterarVeiculoOperacao", nullptr,
       Send<Tracking>([](Tracking& w) { w.AoAlterarVeiculoOperacao("{S}"); })},
      {"EventosRastreamento", "AoAtualizarComandos", "ListaPendencias ListaNovasPendencias",
       Send<Tracking>([](Tracking& w) {
         const ct::ListaNovasPendencias v;
         w.AoAtualizarComandos("{S}", &v);
       })},
      {"EventosRastreamento", "AoAtualizarListaStatusVeiculo", "ListaStatus ListaStatusVeiculo",
       Send<Tracking>([](Tracking& w) {
         const ct::ListaStatusVeiculo v;
         w.AoAtualizarListaStatusVeiculo("{S}", &v);
       })},
      {"EventosRastreamento", "AoAtualizarPlanos", nullptr,
       Send<Tracking>([](Tracking& w) { w.AoAtualizarPlanos("{S}"); })},
      {"EventosRastreamento", "AoAtualizarSetor", "Setores TListaSetores", Send<Tracking>([](Tracking& w) {
         // Four events carry this same parameter name and class, so only the event name tells them
         // apart on the wire.
         const ct::TListaSetores v;
         w.AoAtualizarSetor("{S}", &v);
       })},
      {"EventosRastreamento", "AoAtualizarStatusVeiculo", "ListaStatus TStatusVeiculo",
       Send<Tracking>([](Tracking& w) {
         // The parameter is called ListaStatus here too, as in the list event above, although its
         // class is the single TStatusVeiculo.
         const ct::TStatusVeiculo v;
         w.AoAtualizarStatusVeiculo("{S}", &v);
       })},
      {"EventosRastreamento", "AoFinalizarSetor", "Setores TListaSetores", Send<Tracking>([](Tracking& w) {
         const ct::TListaSetores v;
         w.AoFinalizarSetor("{S}", &v);
       })},
      {"EventosRastreamento", "AoIniciarSetor", "Setores TListaSetores", Send<Tracking>([](Tracking& w) {
         const ct::TListaSetores v;
         w.AoIniciarSetor("{S}", &v);
       })},
      {"EventosRastreamento", "AoReceberAlarmes", "ListaAlarmes ListaAlarmesPendentes",
       Send<Tracking>([](Tracking& w) {
         const ct::ListaAlarmesPendentes v;
         w.AoReceberAlarmes("{S}", &v);
       })},
      {"EventosRastreamento", "AoReceberListaPeriodicos", "Lista ListaPontoPeriodico", Send<Tracking>([](Tracking& w) {
         // The parameter's class comes from the device contract, but it is written with its bare
         // class name like the central ones.
         const d::ListaPontoPeriodico v;
         w.AoReceberListaPeriodicos("{S}", &v);
       })},
      {"EventosRastreamento", "AoReceberMensagem", "Mensagens ListaMensagens", Send<Tracking>([](Tracking& w) {
         const ct::ListaMensagens v;
         w.AoReceberMensagem("{S}", &v);
       })},
      {"EventosRastreamento", "AoReceberPeriodicos", "Periodico TPontoPeriodico", Send<Tracking>([](Tracking& w) {
         const d::TPontoPeriodico v;
         w.AoReceberPeriodicos("{S}", &v);
       })},
      {"EventosRastreamento", "AoTratarMsg", "ListaMsgTratada StringArray", Send<Tracking>([](Tracking& w) {
         const da::StringArray v;
         w.AoTratarMsg("{S}", &v);
       })},
      {"EventosRastreamento", "AoAbrirSetor", "Setores TListaSetores", Send<Tracking>([](Tracking& w) {
         const ct::TListaSetores v;
         w.AoAbrirSetor("{S}", &v);
       })},
      {"EventosRastreamento", "AoReceberNovaExportacao", nullptr,
       Send<Tracking>([](Tracking& w) { w.AoReceberNovaExportacao("{S}"); })},
      {"EventosRastreamento", "AoAtualizarCumprimentoSetores",
       "ListaCumprimentoSetores TListaSetoresCumprimentoVorrik", Send<Tracking>([](Tracking& w) {
         const ct::TListaSetoresCumprimentoVorrik v;
         w.AoAtualizarCumprimentoSetores("{S}", &v);
       })},
      {"EventosRastreamento", "AoAtualizarParciaisSetores", "ListaParciais TListaParciais",
       Send<Tracking>([](Tracking& w) {
         const ct::TListaParciais v;
         w.AoAtualizarParciaisSetores("{S}", &v);
       })},
      {"EventoLogin", "AoDesconectar", nullptr, Send<Login>([](Login& w) { w.AoDesconectar("{S}"); })},
      {"EventoLogin", "AoDestruirSessao", "Mensagem String",
       Send<Login>([](Login& w) { w.AoDestruirSessao("{S}", ""); })},
      {"EventoLogin", "AoVerificarTimeOutSessao", nullptr,
       Send<Login>([](Login& w) { w.AoVerificarTimeOutSessao("{S}"); })},
      {"EventoLogin", "AoSalvarInformativo", "Informativo TInformativos", Send<Login>([](Login& w) {
         const ct::TInformativos v;
         w.AoSalvarInformativo("{S}", &v);
       })},
  };
  return events;
}

// "Mensagem String" is written as an empty text, an object as its class.
std::string WriteLine(const EventCase& e) {
  // Needs a row with a parameter, since a std::string must not be built from a null pointer. The
  // caller checks this first.
  const std::string parameter = e.parameter;
  // Takes what follows the first space: in "Setores TListaSetores" the space is at 7, so the type
  // starts at 8 and is "TListaSetores".
  const std::string type = parameter.substr(parameter.find(' ') + 1);
  // Gives "write Setores TListaSetores TListaSetores 0" for an object, and "write Mensagem String
  // "" 0" for the text.
  return "write " + parameter + " " + (type == "String" ? std::string("\"\"") : type) + " 0";
}

TEST(CentralEventSinkTest, EveryEventIsOneStoredEventMessage) {
  // The loops only visit the rows that are there, so a dropped row would pass unnoticed without
  // this count: 19 tracking events and 4 login events.
  ASSERT_EQ(Events().size(), 23u);
  for (const EventCase& e : Events()) {
    // A fresh log for each event lets the whole call list be compared, so an extra call fails the
    // test as well as a missing one.
    CallLog log;
    RecordingMessage message(log);
    RecordingRepository repository(log);
    e.send(message, repository);
    std::vector<std::string> expected = {std::string("initialize event no channel ServidorDataBase ") + e.sink + " " +
                                         e.event};
    // An event without a parameter makes four calls, one with a parameter makes five, with the
    // write between initialize and finalize.
    if (e.parameter != nullptr) expected.push_back(WriteLine(e));
    // The writer is left at its defaults, so both option digits are 0 and the session text is
    // empty.
    expected.insert(expected.end(), {"finalize", "to stream", std::string("store {S} ") + e.event + " 00 \"\""});
    EXPECT_EQ(log.calls, expected) << e.event;
  }
}

TEST(CentralEventSinkTest, EachInvokerHasOneMethodPerEventInInterfaceOrder) {
  const struct {
    // A reference to the class's own description, so its method table is read without creating an
    // invoker.
    const c::TROEventInvokerClass& invoker;
    const char* sink;
  } sinks[] = {{ct::TEventosRastreamento_Invoker::StaticClass(), "EventosRastreamento"},
               {ct::TEventoLogin_Invoker::StaticClass(), "EventoLogin"}};
  for (const auto& s : sinks) {
    std::vector<std::string> expected;
    // The table holds both sinks one after the other. Filtering by sink keeps the row order, which
    // the comparison below depends on.
    for (const EventCase& e : Events())
      if (std::string(e.sink) == s.sink) expected.push_back(std::string("Invoke_") + e.event);
    std::vector<std::string> methods;
    for (const c::TROInvokeMethod& m : s.invoker.methods) methods.emplace_back(m.name);
    EXPECT_EQ(methods, expected) << s.sink;
  }
  // These counts do not come from the table, so they also fail when a method disappears from the
  // class and its row disappears with it.
  EXPECT_EQ(ct::TEventosRastreamento_Invoker::StaticClass().methods.size(), 19u);
  EXPECT_EQ(ct::TEventoLogin_Invoker::StaticClass().methods.size(), 4u);
}

TEST(CentralEventSinkTest, TheWriterPassesItsOptionsAndJoinsItsSessionTexts) {
  const struct {
    std::vector<std::string> sessions;
    bool excludeSender;
    bool excludeSessionList;
    // The first digit is excludeSender and the second excludeSessionList, so true and false give
    // 10. The joined session texts follow in quotes.
    const char* stored;
  } cases[] = {
      {{}, false, false, "store {S} AoDesconectar 00 \"\""},
      {{"a", "b"}, true, false, "store {S} AoDesconectar 10 \"a,b\""},
      // A text holding a comma is joined as it is.
      {{"a,b", "c"}, false, true, "store {S} AoDesconectar 01 \"a,b,c\""},
  };
  for (const auto& cc : cases) {
    CallLog log;
    RecordingMessage message(log);
    RecordingRepository repository(log);
    // AoDesconectar has no parameter, which leaves the options and the session texts as the only
    // things that differ between the cases.
    ct::TEventoLogin_Writer writer(message, repository);
    // The getter gives access to the writer's own list, so the assignment replaces its contents.
    // The list and both options must be set before the event is sent, because they go out with its
    // store call.
    writer.GetSessionList() = cc.sessions;
    writer.SetExcludeSender(cc.excludeSender);
    writer.SetExcludeSessionList(cc.excludeSessionList);
    writer.AoDesconectar("{S}");
    // Only the last call is compared, since the store comes last and the calls before it do not
    // depend on these options.
    EXPECT_EQ(log.calls.back(), cc.stored);
  }
}

TEST(CentralEventSinkTest, AWriterErrorBeforeTheStoreStoresNothing) {
  const struct {
    // The call that is made to fail. The error's message is this text followed by " failed".
    const char* failing;
    // The failing call is itself recorded: a failure in finalize leaves initialize, write and
    // finalize, which is 3.
    std::size_t calls;  // recorded up to the failing one
  } cases[] = {{"initialize", 1}, {"write ListaStatus", 2}, {"finalize", 3}, {"to stream", 4}, {"store", 5}};
  for (const auto& cc : cases) {
    CallLog log;
    log.failing = {cc.failing};
    RecordingMessage message(log);
    RecordingRepository repository(log);
    ct::TEventosRastreamento_Writer writer(message, repository);
    // This event is used because it has a parameter, so all five steps take place and each can be
    // made to fail.
    const ct::TStatusVeiculo status;
    try {
      writer.AoAtualizarStatusVeiculo("{S}", &status);
      // Reports the missing error without throwing, so the catch below does not swallow it and the
      // remaining cases still run.
      ADD_FAILURE() << cc.failing << ": no error";
    } catch (const RecordedFailure& e) {
      EXPECT_EQ(e.what(), std::string(cc.failing) + " failed");
    }
    EXPECT_EQ(log.calls.size(), cc.calls) << cc.failing;
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // last call begins with "store ".
    const bool stored = log.calls.back().rfind("store ", 0) == 0;
    // Only the failing store may appear as the last call. After any earlier failure the writer
    // must not have reached the repository.
    EXPECT_EQ(stored, cc.failing == std::string("store")) << cc.failing;
  }
}

TEST(CentralEventSinkTest, EveryEventReachesItsHandlerWithWhatWasRead) {
  for (const EventCase& e : Events()) {
    CallLog log;
    RecordingMessage message(log);
    RecordingHandler handler;
    // The table has just two sinks, so whatever is not tracking belongs to the login invoker.
    const bool tracking = std::string(e.sink) == "EventosRastreamento";
    const std::unique_ptr<c::TROEventInvoker> invoker =
        tracking ? ct::TEventosRastreamento_Invoker::StaticClass().create(nullptr)
                 : ct::TEventoLogin_Invoker::StaticClass().create(nullptr);
    c::TROBinaryMemoryStream stream;
    // The stream holds nothing but the event's name, and that name decides which handler method is
    // called.
    stream.Bytes() = e.event;
    // Set for every event, though only AoDestruirSessao has a parameter of this name. The text
    // differs from an empty one, so a value lost on the way would be noticed.
    message.texts["Mensagem"] = "sessao encerrada";
    // The handler implements both interfaces, so one object can be the target of either invoker.
    invoker->Execute(message, stream, &handler);

    std::vector<std::string> expected = {"from stream"};
    std::string call = e.event;
    if (e.parameter != nullptr) {
      const std::string parameter = e.parameter;
      const std::string type = parameter.substr(parameter.find(' ') + 1);
      // The parameter has to be read under the same name and type that the writer used, as both
      // expectations come from the same row.
      expected.push_back("read " + parameter + " 0");
      call += type == "String" ? std::string(" \"sessao encerrada\"") : " " + type;
    }
    EXPECT_EQ(log.calls, expected) << e.event;
    // Comparing the whole list also rules out a second call or a call to a neighbouring method.
    EXPECT_EQ(handler.calls, std::vector<std::string>{call}) << e.event;
  }
}

TEST(CentralEventSinkTest, TheInvokerFreesTheListItReadOnEveryPath) {
  const struct {
    const char* name;
    const char* event;
    // The handler records its call and then throws, so the list must be freed while the error
    // passes through.
    bool handlerFails;
    // The target is an object that does not implement the event interface.
    bool stranger;
    std::vector<std::string> calls;
    // One query per object read, and none when only a text or nothing was read. The stranger's
    // case expects 1 without any handler call, so the list has already been read when the
    // interface turns out to be missing.
    int queries;
  } cases[] = {
      {"a handled event", "AoReceberAlarmes", false, false, {"AoReceberAlarmes ListaAlarmesContada"}, 1},
      {"a raising handler", "AoReceberAlarmes", true, false, {"AoReceberAlarmes ListaAlarmesContada"}, 1},
      {"a target without the interface", "AoReceberAlarmes", false, true, {}, 1},
      {"a name of no event", "AoReceberAlarmesX", false, false, {}, 0},
      {"a text handed over, nothing disposed", "AoDestruirSessao", false, false, {"AoDestruirSessao \"\""}, 0},
  };
  for (const auto& cc : cases) {
    // The count is static and shared by all cases, so it is reset to keep one case's result out of
    // the next.
    ListaAlarmesContada::live = 0;
    CallLog log;
    RecordingMessage message(log);
    // Makes the message create the counted subclass for this parameter, so that the count follows
    // the very object that the invoker has to free.
    message.classes["ListaAlarmes"] = &ListaAlarmesContada::StaticClass();
    RecordingHandler handler;
    handler.fail = cc.handlerFails;
    CountingReceiver receiver;
    // AoReceberAlarmesX has the prefix as well and goes to the tracking invoker, which has no such
    // event. AoDestruirSessao goes to the login invoker.
    const bool tracking = std::string(cc.event).rfind("AoReceber", 0) == 0;
    const std::unique_ptr<c::TROEventInvoker> invoker =
        tracking ? ct::TEventosRastreamento_Invoker::StaticClass().create(&receiver)
                 : ct::TEventoLogin_Invoker::StaticClass().create(&receiver);
    c::TROBinaryMemoryStream stream;
    stream.Bytes() = cc.event;
    c::IInterface* target = &handler;
    // Implements only IROObjectRetainer, so asking it for the event interface raises
    // EIntfCastError.
    CountingReceiver notAHandler;
    if (cc.stranger) target = &notAHandler;
    try {
      invoker->Execute(message, stream, target);
      // A normal return is right only when neither flag is set. This includes the unknown event
      // name, which is passed over without an error.
      EXPECT_FALSE(cc.handlerFails || cc.stranger) << cc.name << ": no error";
    } catch (const RecordedFailure& e) {
      EXPECT_TRUE(cc.handlerFails) << cc.name;
      EXPECT_STREQ(e.what(), "handler failed");
    } catch (const norvex::EIntfCastError& e) {
      EXPECT_TRUE(cc.stranger) << cc.name;
      EXPECT_EQ(e.Message(), "Interface not supported");
    }
    EXPECT_EQ(handler.calls, cc.calls) << cc.name;
    EXPECT_EQ(receiver.queries, cc.queries) << cc.name;
    // Checked after a normal return and after both kinds of error, so a list freed only on the
    // normal path would fail here.
    EXPECT_EQ(ListaAlarmesContada::live, 0) << cc.name;
  }
}

}  // namespace
