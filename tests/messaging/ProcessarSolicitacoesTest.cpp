/*
 * Runs request threads made from TProcessarSolicitacoes and small subclasses of it, and checks the
 * log lines, the end callback and the state they leave behind. Tests that need a whole run build a
 * thread over a captured log, start it through one helper that waits for Finalizado(), and then
 * compare everything after the log's three header lines. The others never start the thread: they
 * call EhFuncao, ObterJSON, Situacao or the class factory directly, some with no logger at all.
 * Anything the thread needs, such as an action or an end callback, is set before the start.
 */
#include "messaging/uProcessarSolicitacoes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "messaging/StompThreadsTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;
// Turns an _ansi literal into an owned string, so the expected text holds the log's single-byte
// characters and can be compared with the lines read back.
std::string A(std::string_view ansi) { return std::string(ansi); }

// A handler that raises the error the test gives it.
class SolicitacaoQueFalha : public TProcessarSolicitacoes {
 public:
  using TProcessarSolicitacoes::TProcessarSolicitacoes;
  // Set this before Start(): calling an empty std::function throws std::bad_function_call, which
  // would take the place of the error under test.
  std::function<void()> acao;

 protected:
  void ProcessarRespostaComando() override { acao(); }
};

// Reads the body as the dispatcher does: not an object is an error.
class SolicitacaoJSON : public TProcessarSolicitacoes {
 public:
  using TProcessarSolicitacoes::TProcessarSolicitacoes;

 protected:
  // A list such as [1,2] never reaches the EConvertError check, because ObterJSON itself raises
  // EInvalidCast. {"NumeroSerie":12} passes that check and fails in ReadString, since the member
  // is a number.
  void ProcessarRespostaComando() override {
    std::optional<json::Value> corpo = ObterJSON();
    if (!corpo) throw EConvertError("no JSON object");
    json::ReadString(*corpo, "NumeroSerie");
  }
};

// Starts the thread and polls until it reports its end. The failure is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; the thread is handed back even after a
// time-out.
std::shared_ptr<TProcessarSolicitacoes> Rodar(std::shared_ptr<TProcessarSolicitacoes> thread) {
  thread->Start();
  EXPECT_TRUE(test::Eventually([&] { return thread->Finalizado(); }));
  return thread;
}

TEST(ProcessarSolicitacoes, HandlerOutcomesGiveTheirLinesAndAlwaysFinish) {
  struct Caso {
    const char* nome;
    std::function<std::shared_ptr<TProcessarSolicitacoes>(const std::shared_ptr<TNorvexLogger>&)> criar;
    std::vector<std::string> linhasDeErro;  // the stError lines, exactly
  };
  // Builds a maker for one table row. The action is captured by value because the maker outlives
  // this call, and it is assigned while the pointer still has the derived type, before the
  // conversion to the base.
  auto falha = [](std::function<void()> acao) {
    return [acao](const std::shared_ptr<TNorvexLogger>& logger) {
      auto t = MakeThread<SolicitacaoQueFalha>("Srv", "ID1", "Resp", "Gravar", "{}", logger);
      t->acao = acao;
      return std::shared_ptr<TProcessarSolicitacoes>(t);
    };
  };
  const std::vector<Caso> casos = {
      {"unknown function",
       [](const std::shared_ptr<TNorvexLogger>& logger) {
         return MakeThread<TProcessarSolicitacoes>("Tunel", "ID1", "Resp", "Desconhecida", "{\"a\":1}", logger);
       },
       {A("[ID1] WARNING Função [Desconhecida] vinda de [Tunel] no Tópico [Resp] não foi identificada! Mensagem "
          "[{\"a\":1}]"_ansi)}},
      {"unknown function, a body beyond ASCII: written in the log's code page",
       [](const std::shared_ptr<TNorvexLogger>& logger) {
         // The body is UTF-8: C3 87 is Ç and C3 83 is Ã, which Windows-1252 has, while C5 82 is ł,
         // which it lacks and which is therefore expected as "?".
         return MakeThread<TProcessarSolicitacoes>("Tunel", "ID1", "Resp", "Desconhecida",
                                                   "{\"a\":\"ESTA\xC3\x87\xC3\x83O \xC5\x82\"}", logger);
       },
       {A("[ID1] WARNING Função [Desconhecida] vinda de [Tunel] no Tópico [Resp] não foi identificada! Mensagem "
          "[{\"a\":\"ESTAÇÃO ?\"}]"_ansi)}},
      {"our exception",
       falha([] { throw EInvalidOperation("falhou"); }),
       {A("Erro em ([ID1] [SolicitacaoQueFalha.Execute]Processando Função[Gravar] Sender[Srv] TopicoOrigem[Resp]) = "
          "(EInvalidOperation) : falhou"_ansi)}},
      {"foreign exception",
       falha([] { throw std::runtime_error("quebrou"); }),
       {A("Erro em ([ID1] [SolicitacaoQueFalha.Execute]Processando Função[Gravar] Sender[Srv] TopicoOrigem[Resp]) = "
          "(std::runtime_error) : quebrou"_ansi)}},
      {"JSON list body",
       [](const std::shared_ptr<TNorvexLogger>& logger) {
         return MakeThread<SolicitacaoJSON>("Srv", "ID1", "Resp", "Solicitar", "[1,2]", logger);
       },
       {A("Erro em ([ID1] [SolicitacaoJSON.Execute]Processando Função[Solicitar] Sender[Srv] TopicoOrigem[Resp]) = "
          "(EInvalidCast) : Invalid class typecast"_ansi)}},
      {"member of another type",
       [](const std::shared_ptr<TNorvexLogger>& logger) {
         return MakeThread<SolicitacaoJSON>("Srv", "ID1", "Resp", "Solicitar", "{\"NumeroSerie\":12}", logger);
       },
       {A("Erro em ([ID1] [SolicitacaoJSON.Execute]Processando Função[Solicitar] Sender[Srv] TopicoOrigem[Resp]) = "
          "(EInvalidCast) : Invalid class typecast"_ansi)}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    test::LoggerCapturado log("solicitacao");
    // Drops the trace lines a run writes at lower levels, so only the stError lines follow the
    // header.
    log.Logger()->SetLogLevel(stError);
    // The end of the body is told once, whatever the handler did.
    std::shared_ptr<std::atomic<int>> fins = std::make_shared<std::atomic<int>>(0);
    auto thread = c.criar(log.Logger());
    // Must be set before Rodar starts the thread. The lambda holds its own share of the counter,
    // so the counter lives as long as the callback. The count is read as soon as Finalizado() is
    // seen, so the callback has to run before that flag turns true.
    thread->DefinirFimExecucao([fins] { ++*fins; });
    Rodar(thread);
    EXPECT_TRUE(thread->Terminated());
    EXPECT_EQ(1, fins->load());
    std::vector<std::string> linhas = log.Linhas();
    // The three header lines, then exactly the expected ones.
    ASSERT_GE(linhas.size(), 3u);
    // Compares the whole tail, so an extra line fails as surely as a missing one.
    EXPECT_EQ(c.linhasDeErro, std::vector<std::string>(linhas.begin() + 3, linhas.end()));
  }
}

TEST(ProcessarSolicitacoes, TracesTheLifeAtDebugAndClearsTheMessageWhenFinished) {
  test::LoggerCapturado log("vida");
  auto thread = Rodar(MakeThread<TProcessarSolicitacoes>("Tunel", "ID7", "Resp", "X", "corpo", log.Logger()));
  const std::string naoIdentificada =
      A("[ID7] WARNING Função [X] vinda de [Tunel] no Tópico [Resp] não foi identificada! Mensagem [corpo]"_ansi);
  const std::string posTerminate = A("* * * * * AVISO[ID7]: Pós Terminate"_ansi);
  const std::vector<std::string> esperadas = {
      "[ID7] IN ProcessarRespostaComando [Terminate=False]",
      naoIdentificada,
      "[ID7] POS TERMINATE ProcessarRespostaComando [Terminate=False]",
      "* * * * * AVISO[ID7]: Antes Terminate",
      posTerminate,
      "[ID7] Finalizando Thread [Terminate=True]",
      "[ID7] Finalizado Thread [Terminate=True]",
  };
  // Finalizado() turns true just before the last line is written.
  std::vector<std::string> linhas;
  // Each poll refreshes the outer vector, so the comparison below uses the same snapshot that
  // ended the wait.
  EXPECT_TRUE(test::Eventually([&] {
    linhas = log.Linhas();
    return !linhas.empty() && linhas.back() == esperadas.back();
  }));
  ASSERT_GE(linhas.size(), 3u);
  EXPECT_EQ(esperadas, std::vector<std::string>(linhas.begin() + 3, linhas.end()));
  // The last text given to RegistrarLog, after its time, and no message left.
  const std::string ultimo = thread->UltimoLog();
  // The time takes 8 characters and " - " another 3. Checking the length first also keeps
  // substr(8) within the string, as it throws when the start lies past the end.
  ASSERT_EQ(ultimo.size(), std::string("hh:nn:ss - ").size() + esperadas.back().size());
  EXPECT_EQ(" - " + esperadas.back(), ultimo.substr(8));
  EXPECT_EQ("TopicoOrigem[] Funcao[] UltimoLog[" + ultimo + "] - Texto []", thread->Situacao());
}

TEST(ProcessarSolicitacoes, UltimoLogNamesTheLastStepAlsoWhereItsLineIsDropped) {
  test::LoggerCapturado log("vida-erro");
  log.Logger()->SetLogLevel(stError);
  auto thread = Rodar(MakeThread<TProcessarSolicitacoes>("Tunel", "ID8", "Resp", "X", "corpo", log.Logger()));
  const std::string fim = " - [ID8] Finalizado Thread [Terminate=True]";
  // Rodar may return before the final step is recorded, hence the second wait, here on UltimoLog()
  // because the log file never gets this line.
  EXPECT_TRUE(test::Eventually([&] { return thread->UltimoLog().substr(8) == fim; }));
  EXPECT_EQ(std::string("hh:nn:ss").size() + fim.size(), thread->UltimoLog().size());
  // Only the stError line reached the file.
  const std::vector<std::string> linhas = log.Linhas();
  ASSERT_GE(linhas.size(), 3u);
  const std::string naoIdentificada =
      A("[ID8] WARNING Função [X] vinda de [Tunel] no Tópico [Resp] não foi identificada! Mensagem [corpo]"_ansi);
  EXPECT_EQ(std::vector<std::string>{naoIdentificada}, std::vector<std::string>(linhas.begin() + 3, linhas.end()));
  // A line given as text afterwards takes its place.
  thread->RegistrarLog("passo 2");
  EXPECT_EQ(" - passo 2", thread->UltimoLog().substr(8));
}

TEST(ProcessarSolicitacoes, SituacaoShowsTheMessageWhileItRuns) {
  test::LoggerCapturado log("situacao");
  // Never started, so the message is still held and Situacao() can show it in full.
  auto thread = MakeThread<TProcessarSolicitacoes>("Tunel", "ID2", "Resp", "Gravar", "{}", log.Logger());
  thread->RegistrarLog("passo 1");
  EXPECT_EQ("TopicoOrigem[Resp] Funcao[Gravar] UltimoLog[" + thread->UltimoLog() + "] - Texto [{}]",
            thread->Situacao());
  EXPECT_EQ(" - passo 1", thread->UltimoLog().substr(8));
  EXPECT_FALSE(thread->Finalizado());
}

// A request thread whose making runs out of memory once, after its body
// would have been taken.
class SolicitacaoSemMemoria : public TProcessarSolicitacoes {
 public:
  SolicitacaoSemMemoria(std::string s, std::string id, std::string t, std::string f, std::string x,
                        std::shared_ptr<TNorvexLogger> l)
      : TProcessarSolicitacoes(std::move(s), std::move(id), std::move(t), std::move(f), std::move(x), std::move(l)) {
    // The base is already built here and has taken the strings, so a factory that moved the
    // caller's body in too early would lose it. The count drops before the throw, letting the next
    // making succeed.
    if (falhas > 0) {
      --falhas;
      throw std::bad_alloc();
    }
  }
  // Static because the factory creates the object, leaving the test no instance to configure
  // beforehand.
  static inline int falhas = 0;
};

// The factory takes the body only once the thread is made: a making that
// fails leaves it with the caller, whose next try hands it on whole.
TEST(ProcessarSolicitacoes, AFactoryThatFailsLeavesTheBodyWithTheCaller) {
  const TClasseSolicitacoes classe = ClasseSolicitacoes<SolicitacaoSemMemoria>();
  test::LoggerCapturado log("fabrica");
  const std::string mensagem = "{\"Mensagem\":\"[\\u00eeh78\"}";
  std::string corpo = mensagem;
  SolicitacaoSemMemoria::falhas = 1;
  // std::move only permits the taking; the body must still be intact after the throw, which the
  // next line checks.
  EXPECT_THROW(classe("S", "I", "T", "Processar", std::move(corpo), log.Logger()), std::bad_alloc);
  EXPECT_EQ(mensagem, corpo);
  std::shared_ptr<TProcessarSolicitacoes> thread = classe("S", "I", "T", "Processar", std::move(corpo), log.Logger());
  ASSERT_TRUE(thread);
  EXPECT_EQ("TopicoOrigem[T] Funcao[Processar] UltimoLog[] - Texto [" + mensagem + "]",
            thread->Situacao());
}

TEST(ProcessarSolicitacoes, EhFuncaoIgnoresCase) {
  struct Caso {
    std::string funcao, nome;
    bool igual;
  };
  // In Windows-1252 í is ED and Í is CD, so this pair matches only if case folding reaches beyond
  // ASCII.
  const std::string inicio = A("Início"_ansi), inicioMaiusculo = A("INÍCIO"_ansi);
  const std::vector<Caso> casos = {
      {"Processar", "PROCESSAR", true},
      {"Processar", "processar", true},
      {"Processar", "Processa", false},
      {inicio, inicioMaiusculo, true},
      {"", "", true},
  };
  for (const Caso& c : casos) {
    // Comparing names needs neither a logger nor a started thread.
    auto thread = MakeThread<TProcessarSolicitacoes>("S", "I", "T", c.funcao, "", nullptr);
    EXPECT_EQ(c.igual, thread->EhFuncao(c.nome)) << c.funcao << " / " << c.nome;
  }
}

TEST(ProcessarSolicitacoes, ObterJSONGivesAnObjectNothingOrRaises) {
  enum Resultado { Objeto, Nada, Erro };
  struct Caso {
    std::string corpo;
    Resultado resultado;
  };
  // Text that does not parse gives nothing, while valid JSON other than an object raises. The
  // hundred nested lists are well formed, yet they count as unparsed rather than as a list like
  // [1,2], which pins a limit on depth.
  const std::vector<Caso> casos = {
      {"{\"a\":1}", Objeto},  {"", Nada},      {"not json", Nada},
      {"{\"a\":", Nada},       {"[1,2]", Erro}, {"5", Erro},
      {"\"texto\"", Erro},     {std::string(100, '[') + std::string(100, ']'), Nada},
  };
  for (const Caso& c : casos) {
    auto thread = MakeThread<TProcessarSolicitacoes>("S", "I", "T", "F", c.corpo, nullptr);
    switch (c.resultado) {
      case Objeto: {
        std::optional<json::Value> valor = thread->ObterJSON();
        ASSERT_TRUE(valor) << c.corpo;
        EXPECT_EQ(1, json::ReadInteger(*valor, "a"));
        break;
      }
      case Nada:
        EXPECT_FALSE(thread->ObterJSON()) << c.corpo;
        break;
      case Erro:
        EXPECT_THROW(thread->ObterJSON(), EInvalidCast) << c.corpo;
        break;
    }
  }
}

}  // namespace
}  // namespace norvex
